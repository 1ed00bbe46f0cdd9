#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// Marks data handed from one thread to another through Qt's thread pool or
// event queue. Qt synchronises those inside itself, which ThreadSanitizer
// cannot see (Qt is not built with it), so without the marks every such
// hand-over reads as a race and real ones would drown. `token` is any address
// both sides agree on. No code outside ThreadSanitizer builds.
namespace threadhandoff {

// Everything this thread wrote before is visible to whoever receives `token`.
inline void sent([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void received([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace threadhandoff
