/*
 * Runs work on the main thread through one process-wide queue of shared tasks. run() appends a
 * task, wakes any waiter and posts drain() to the application's event loop. drain() pops and runs
 * the tasks in order, marking each done under the mutex so that a blocked caller sees it.
 * waitUntil() lets a waiting main thread drain the same queue, woken by a new task or by wake().
 * Without an application, run() calls `fn` on the spot.
 */
#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace mainthread {

namespace {

// Shared so that a caller blocked in run() can still read `done` after drain() has popped the
// task; `done` is only touched under the queue's mutex.
struct Task {
    std::function<void()> fn;
    bool done = false;
};

// Our own queue rather than Qt's event queue alone, so that a waiting main
// thread can serve hand-overs without spinning a nested event loop.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Task>> tasks;
    // A counter rather than a flag: waitUntil() records it and stops waiting once it differs, so
    // wakes need no resetting.
    unsigned wakeups = 0;
};

Queue& queue() {
    static Queue q;
    return q;
}

void drain() {
    Queue& q = queue();
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::scoped_lock lock(q.mutex);
            if (q.tasks.empty()) return;
            task = q.tasks.front();
            q.tasks.pop_front();
        }
        // Outside the lock, so `fn` may itself call run() or wake() on the non-recursive mutex.
        task->fn();
        {
            std::scoped_lock lock(q.mutex);
            task->done = true;
        }
        q.changed.notify_all();
    }
}

}  // namespace

bool isMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void run(std::function<void()> fn, Wait wait) {
    QCoreApplication* app = QCoreApplication::instance();
    // Waiting for the main thread on the main thread would block forever, as drain() could never
    // run.
    if (!app || (wait == Wait::Yes && isMainThread())) {
        fn();
        return;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    Queue& q = queue();
    {
        std::scoped_lock lock(q.mutex);
        q.tasks.push_back(task);
    }
    q.changed.notify_all();
    // One drain per task; a drain that finds the queue already emptied returns at once.
    QMetaObject::invokeMethod(app, &drain, Qt::QueuedConnection);
    if (wait == Wait::No) return;
    std::unique_lock lock(q.mutex);
    q.changed.wait(lock, [&] { return task->done; });
}

void runAfterDelay(double seconds, QObject* context, std::function<void()> fn) {
    QTimer::singleShot(std::chrono::milliseconds(qRound64(seconds * 1000)), context, std::move(fn));
}

void waitUntil(const std::function<bool()>& done, double pollSeconds) {
    Q_ASSERT(!QCoreApplication::instance() || isMainThread());
    Queue& q = queue();
    const auto poll = std::chrono::duration<double>(pollSeconds);
    while (!done()) {
        drain();
        std::unique_lock lock(q.mutex);
        const unsigned seen = q.wakeups;
        // Ends on a new task, a wake(), or after `poll`; `done` is checked again either way.
        q.changed.wait_for(lock, poll, [&] { return !q.tasks.empty() || q.wakeups != seen; });
    }
}

void wake() {
    Queue& q = queue();
    {
        std::scoped_lock lock(q.mutex);
        ++q.wakeups;
    }
    q.changed.notify_all();
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace mainthread
