/*
 * Checks the main-thread hand-over helpers: run calls a function on the main thread, and with
 * Wait::Yes blocks the caller until it has run. waitUntil serves hand-overs while it waits, and
 * runAfterDelay drops calls whose context object is gone. runLoop drives the event loop and turns
 * a hang into a failure after ten seconds.
 */
#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Runs the event loop until `loop` is quit, failing after `seconds`.
void runLoop(QEventLoop& loop, int seconds = 10) {
    // The timer's context is the loop, so the timer goes away with the loop instead of firing into
    // a later test.
    QTimer::singleShot(seconds * 1000, &loop, [&] {
        ADD_FAILURE() << "timed out";
        loop.quit();
    });
    loop.exec();
}

TEST(MainThread, WaitingCallOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    // On the main thread, a waiting call must run before run returns, with no event loop turning.
    mainthread::run([&] { ran = true; }, mainthread::Wait::Yes);
    EXPECT_TRUE(ran);
}

TEST(MainThread, HandOversFromAWorkerRunOnTheMainThreadInOrder) {
    QEventLoop loop;
    std::vector<int> order;
    bool allOnMain = true;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            mainthread::run([&, i] {
                allOnMain = allOnMain && mainthread::isMainThread();
                order.push_back(i);
            }, i % 2 ? mainthread::Wait::Yes : mainthread::Wait::No);
        }
        // This final call is queued after the five, so the loop quits only once they have all run.
        mainthread::run([&] { loop.quit(); }, mainthread::Wait::No);
    });
    runLoop(loop);
    worker.join();
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainThread, WaitingHandOverBlocksTheWorkerUntilDone) {
    QEventLoop loop;
    std::atomic<bool> workerSawResult{false};
    int value = 0;
    std::thread worker([&] {
        mainthread::run([&] { value = 42; }, mainthread::Wait::Yes);
        // The worker reads value after its waiting call has returned, so it sees the main thread's
        // write.
        workerSawResult = value == 42;
        mainthread::run([&] { loop.quit(); }, mainthread::Wait::No);
    });
    runLoop(loop);
    worker.join();
    EXPECT_TRUE(workerSawResult);
}

// The main thread waits for a worker that itself waits for the main thread.
TEST(MainThread, WaitUntilServesHandOversInsteadOfDeadlocking) {
    std::atomic<bool> finished{false};
    bool servedOnMain = false;
    std::thread worker([&] {
        mainthread::run([&] { servedOnMain = mainthread::isMainThread(); }, mainthread::Wait::Yes);
        finished = true;
        mainthread::wake();
    });
    // No event loop runs here. waitUntil must itself serve the worker's waiting call, or both
    // threads would block forever; wake makes it check the predicate again.
    mainthread::waitUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_TRUE(servedOnMain);
}

TEST(MainThread, DelayedCallRunsOnceUnlessItsContextIsGone) {
    QEventLoop loop;
    int runs = 0;
    auto gone = std::make_unique<QObject>();
    // The context is destroyed before its 20 ms pass, so this call must never run.
    mainthread::runAfterDelay(0.02, gone.get(), [&] { ADD_FAILURE() << "context was destroyed"; });
    gone.reset();
    mainthread::runAfterDelay(0.05, &loop, [&] { ++runs; });
    // The quit comes at 150 ms, after the 50 ms call, so runs counts that call exactly once.
    mainthread::runAfterDelay(0.15, &loop, [&] { loop.quit(); });
    runLoop(loop);
    EXPECT_EQ(runs, 1);
}

}  // namespace
