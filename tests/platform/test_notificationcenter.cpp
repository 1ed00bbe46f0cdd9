#include "platform/notificationcenter.h"

#include <gtest/gtest.h>

#include <atomic>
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
    const int before = kept.load();
    while (kept.load() == before) std::this_thread::yield();   // still delivering after the churn
    stop = true;
    poster.join();
    center.removeObserver(&keep);
    EXPECT_GT(kept.load(), 0);
}

}  // namespace
