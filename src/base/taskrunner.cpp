/*
 * Hands task indices out from one atomic counter to a pool of threads that includes the caller.
 * After a throw, the failed flag stops further hand-outs, and a mutex guards the exception of the
 * lowest failed index. That exception is rethrown only after every thread has joined.
 */
#include "base/taskrunner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

int coreCount() {
    // hardware_concurrency() returns 0 when it cannot tell, and the max turns that into 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void runTasks(int count, int threads, const std::function<void(int)>& task) {
    if (count <= 0) return;
    if (threads <= 0) threads = coreCount();
    threads = std::min(threads, count);

    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    int firstFailed = count;
    std::exception_ptr error;

    auto work = [&] {
        for (;;) {
            if (failed.load()) return;
            const int i = next.fetch_add(1);
            if (i >= count) return;
            try {
                task(i);
            } catch (...) {
                std::scoped_lock lock(mutex);
                // Failures may arrive out of task order, so the smallest index wins.
                if (i < firstFailed) {
                    firstFailed = i;
                    error = std::current_exception();
                }
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
}
