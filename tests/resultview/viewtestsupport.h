#pragma once

// Helpers shared by the result view's tests: a private temporary directory,
// waiting on the event loop with a time limit, recording notifications from
// any thread, and a watchdog that turns a deadlock into a failure.

#include "adjust/sourcecache.h"
#include "base/tempdir.h"
#include "platform/notificationcenter.h"
#include "resultview/stitchresult.h"
#include "support/scopedcachehome.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace viewtest {

// A fresh temporary directory, and an empty source cache, for the life of
// the object.
class CacheDirScope {
public:
    CacheDirScope() { SourceCache::shared().clear(); }
    ~CacheDirScope() { SourceCache::shared().clear(); }
    const testsupport::TempDir& dir() const { return m_home.dir(); }

private:
    testsupport::ScopedCacheHome m_home;
};

// Runs the event loop until `done()` holds, looking every few milliseconds;
// false when `seconds` pass first.
inline bool processUntil(const std::function<bool()>& done, double seconds = 20.0) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    limit.start(int(seconds * 1000));
    loop.exec();
    return done();
}

// Records the notifications of some names, posted on any thread.
class Recorder {
public:
    explicit Recorder(std::vector<const char*> names) {
        for (const char* name : names) {
            NotificationCenter::defaultCenter().addObserver(this, name, [this](const Notification& n) {
                std::scoped_lock lock(m_mutex);
                m_vSeen.push_back(n);
            });
        }
    }
    ~Recorder() { NotificationCenter::defaultCenter().removeObserver(this); }

    std::vector<Notification> seen() const {
        std::scoped_lock lock(m_mutex);
        return m_vSeen;
    }
    std::vector<Notification> named(const QString& name) const {
        std::vector<Notification> out;
        for (const Notification& n : seen())
            if (n.name == name) out.push_back(n);
        return out;
    }
    // The status texts posted so far, in order.
    std::vector<QString> statuses() const {
        std::vector<QString> out;
        for (const Notification& n : named("updateStatusInfo")) out.push_back(n.object.toString());
        return out;
    }
    void clear() {
        std::scoped_lock lock(m_mutex);
        m_vSeen.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Notification> m_vSeen;
};

// Aborts the test program when a test that could deadlock has not finished in
// time, so a hang shows as a failure with its name instead of a stuck run.
class Watchdog {
public:
    explicit Watchdog(double seconds = 60.0) {
        m_thread = std::thread([this, seconds] {
            std::unique_lock lock(m_mutex);
            if (!m_cond.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_bDone; })) {
                const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
                std::fprintf(stderr, "deadlock: %s.%s did not finish in %.0f s\n", test ? test->test_suite_name() : "?",
                             test ? test->name() : "?", seconds);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::scoped_lock lock(m_mutex);
            m_bDone = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bDone = false;
    std::thread m_thread;
};

// A textured, opaque BGRA test image.
inline cv::Mat texturedImage(cv::Size size, int seed = 1) {
    cv::Mat image(size, CV_8UC4);
    cv::RNG rng{uint64(seed)};
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            auto& p = image.at<cv::Vec4b>(y, x);
            // Smooth gradients under the noise, so filters have structure to act on.
            p[0] = uchar((p[0] / 4 + x * 191 / std::max(1, image.cols)) % 256);
            p[1] = uchar((p[1] / 4 + y * 191 / std::max(1, image.rows)) % 256);
            p[2] = uchar((p[2] / 4 + (x + y) * 97 / std::max(1, image.cols + image.rows)) % 256);
            p[3] = 255;
        }
    return image;
}

// Writes `bgra` as the intermediate file, as a finished stitch job would.
inline void writeResultFile(const cv::Mat& bgra) {
    ASSERT_TRUE(cv::imwrite(stitchResultPath(), bgra));
}

}  // namespace viewtest
