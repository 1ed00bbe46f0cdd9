#include "platform/mainthread.h"
#include "platform/notificationcenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Each test uses its own names so that leftovers of one cannot reach another.
TEST(NotificationCenter, DeliversToEveryObserverOfTheNameInOrder) {
    auto& center = NotificationCenter::defaultCenter();
    int a = 0, b = 0;
    std::vector<std::string> order;
    center.addObserver(&a, "nc.order", [&](const Notification& n) {
        order.push_back("a");
        EXPECT_EQ(n.name, "nc.order");
        EXPECT_EQ(n.object.toStringList(), QStringList({"x", "y"}));
        EXPECT_EQ(n.userInfo.value("minScale").toFloat(), 0.5f);
    });
    center.addObserver(&b, "nc.order", [&](const Notification&) { order.push_back("b"); });
    center.addObserver(&b, "nc.other", [&](const Notification&) { order.push_back("other"); });

    center.post("nc.order", QStringList{"x", "y"}, {{"minScale", 0.5f}});
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));   // synchronous: done when post returns

    center.removeObserver(&a, "nc.order");
    center.post("nc.order", QStringList{"x", "y"}, {{"minScale", 0.5f}});
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "b"}));

    center.removeObserver(&b);   // every name
    center.post("nc.order");
    center.post("nc.other");
    EXPECT_EQ(order.size(), 3u);
}

TEST(NotificationCenter, ObserversMayPostAndRemoveWhileCalled) {
    auto& center = NotificationCenter::defaultCenter();
    int first = 0, second = 0, nested = 0;
    std::vector<std::string> calls;
    center.addObserver(&first, "nc.reentry", [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(&second);          // not yet called in this post: skipped
        center.removeObserver(&first);           // itself
        center.post("nc.nested");                // posting from inside a delivery
    });
    center.addObserver(&second, "nc.reentry", [&](const Notification&) { calls.push_back("second"); });
    center.addObserver(&nested, "nc.nested", [&](const Notification&) { calls.push_back("nested"); });

    center.post("nc.reentry");
    center.post("nc.reentry");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "nested"}));
    center.removeObserver(&nested);
}

TEST(NotificationCenter, DeliversOnThePostingThreadAndRegistersFromAny) {
    auto& center = NotificationCenter::defaultCenter();
    int observer = 0;
    std::thread::id deliveredOn;
    center.addObserver(&observer, "nc.thread", [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        center.post("nc.thread");
    });
    worker.join();
    EXPECT_EQ(deliveredOn, workerId);
    center.removeObserver(&observer);

    // Registrations, removals and posts racing on three threads; an observer
    // registered throughout keeps receiving.
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    int keep = 0;
    std::atomic<int> kept{0};
    center.addObserver(&keep, "nc.race", [&](const Notification&) { ++kept; });
    std::thread poster([&] { while (!stop) center.post("nc.race"); });
    std::thread registrar([&] {
        for (int i = 0; i < 2000; ++i) {
            center.addObserver(&delivered, "nc.race", [&](const Notification&) { ++delivered; });
            center.removeObserver(&delivered);
        }
    });
    registrar.join();
    // Still delivering after the churn: within a deadline, so that a broken
    // delivery fails instead of hanging.
    const int before = kept.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kept.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    stop = true;
    poster.join();
    center.removeObserver(&keep);
    EXPECT_GT(kept.load(), before) << "no delivery after the registrations stopped";
}

// Once removeObserver returns, the handler runs no more: a delivery under way
// on another thread is waited for, so the observer may be destroyed then.
TEST(NotificationCenter, RemovalWaitsForDeliveriesOnOtherThreads) {
    auto& center = NotificationCenter::defaultCenter();
    int observer = 0;
    std::atomic<bool> inHandler{false}, removing{false}, removed{false}, removedDuringDelivery{false};
    center.addObserver(&observer, "nc.removal", [&](const Notification&) {
        inHandler = true;
        while (!removing) std::this_thread::yield();
        // Long enough for a removal that does not wait to have returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (removed) removedDuringDelivery = true;
    });
    std::thread poster([&] { center.post("nc.removal"); });
    while (!inHandler) std::this_thread::yield();
    std::thread remover([&] {
        removing = true;
        center.removeObserver(&observer);
        removed = true;
    });
    remover.join();
    poster.join();
    EXPECT_FALSE(removedDuringDelivery) << "removeObserver returned while the handler still ran";

    // Removing oneself from inside a delivery is not waited for (it would never end).
    int self = 0;
    center.addObserver(&self, "nc.removal.self", [&](const Notification&) { center.removeObserver(&self); });
    std::thread selfPoster([&] { center.post("nc.removal.self"); });
    selfPoster.join();
}

// On the main thread the wait keeps serving work handed to it: a handler that
// waits for the main thread finishes, and removal returns.
TEST(NotificationCenter, RemovalOnTheMainThreadServesHandOvers) {
    auto& center = NotificationCenter::defaultCenter();
    int observer = 0;
    std::atomic<bool> inHandler{false};
    bool ranOnMain = false;
    center.addObserver(&observer, "nc.removal.main", [&](const Notification&) {
        inHandler = true;
        mainthread::run([&] { ranOnMain = true; }, mainthread::Wait::Yes);
    });
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        center.post("nc.removal.main");
        posted = true;
    });
    while (!inHandler) std::this_thread::yield();
    center.removeObserver(&observer);
    EXPECT_TRUE(ranOnMain) << "removal returned before the handler had finished";
    mainthread::waitUntil([&] { return posted.load(); });
    poster.join();
}

}  // namespace
