#pragma once

#include <functional>

class QObject;

// Hand-over of work to the main (GUI) thread, in the order it was handed over.
namespace mainthread {

enum class Wait { No, Yes };

bool isMainThread();

// Runs `fn` on the main thread. With Wait::Yes the caller blocks until it has
// run; called on the main thread itself, it runs at once instead of
// deadlocking. Without a running application (command-line use), `fn` runs on
// the calling thread.
void run(std::function<void()> fn, Wait wait);

// Runs `fn` once on the main thread after `seconds`, unless `context` has been
// destroyed by then.
void runAfterDelay(double seconds, QObject* context, std::function<void()> fn);

// Blocks the main thread until `done()` holds, while still serving work handed
// over with run(): a worker that waits for the main thread cannot deadlock
// with a main thread that waits for the worker. `done` is polled at least
// every `pollSeconds` and after each hand-over.
void waitUntil(const std::function<bool()>& done, double pollSeconds = 0.005);

// Wakes a waitUntil() early, for instance when a worker changed what `done` reads.
void wake();

void sleepFor(double seconds);

}  // namespace mainthread
