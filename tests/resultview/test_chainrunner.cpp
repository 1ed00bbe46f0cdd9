#include "adjust/chainrunner.h"
#include "viewtestsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

// Collects what a runner delivers on its thread.
struct Results {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<ChainRunner::Result> all;

    ChainRunner::Callback callback() {
        return [this](ChainRunner::Result r) {
            {
                std::scoped_lock lock(mutex);
                all.push_back(std::move(r));
            }
            arrived.notify_all();
        };
    }
    ChainRunner::Result waitFor(uint64_t generation) {
        std::unique_lock lock(mutex);
        const bool came = arrived.wait_for(lock, std::chrono::seconds(20), [&] {
            return !all.empty() && all.back().generation == generation;
        });
        EXPECT_TRUE(came) << "no result for run " << generation;
        return came ? all.back() : ChainRunner::Result{};
    }
};

// Running out of memory while loading the source (a bad_alloc, or a
// length_error from a file too large to hold) ends that run with a reason;
// the runner's thread lives on and serves the next request.
TEST(ChainRunner, FailuresWhileLoadingAreReportedNotFatal) {
    const cv::Mat image = viewtest::texturedImage({64, 48});
    Results results;
    ChainRunner runner(results.callback(), [&](const std::string& path) -> cv::Mat {
        if (path == "bad_alloc") throw std::bad_alloc();
        if (path == "length_error") throw std::length_error("vector::_M_default_append");
        if (path == "opencv") CV_Error(cv::Error::StsNoMem, "Failed to allocate");
        return image;
    });
    struct Case {
        const char* path;
        const char* failure;
    };
    uint64_t generation = 0;
    for (const Case& c : {Case{"bad_alloc", "out of memory"}, Case{"length_error", "the image could not be adjusted"},
                          Case{"opencv", "the image could not be adjusted"}, Case{"fine", ""}}) {
        SCOPED_TRACE(c.path);
        runner.request({++generation, c.path, {}, paramsFromSliders({.brightness = 10})});
        const ChainRunner::Result result = results.waitFor(generation);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.image.full.empty(), std::string(c.failure) != "");
    }
}

TEST(ChainRunner, ReleaseBuffersLetsGoOfEveryPooledBuffer) {
    const cv::Mat image = viewtest::texturedImage({900, 700});
    Results results;
    ChainRunner runner(results.callback(), [&](const std::string&) { return image; });
    runner.request({1, "x", {}, paramsFromSliders({.saturation = 30})});
    results.waitFor(1);
    runner.request({2, "x", {}, paramsFromSliders({.saturation = 40})});
    results.waitFor(2);
    EXPECT_GT(runner.pooledBytes(), 0u);
    {
        std::scoped_lock lock(results.mutex);
        results.all.clear();   // the caller lets go of what it was given
    }
    runner.releaseBuffers();
    EXPECT_EQ(runner.pooledBytes(), 0u);
    EXPECT_EQ(pooledImageBytes(), 0u);
    // And it still works afterwards.
    runner.request({3, "x", {}, paramsFromSliders({.saturation = 50})});
    EXPECT_FALSE(results.waitFor(3).image.full.empty());
}

}  // namespace
