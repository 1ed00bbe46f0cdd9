// stitch-timings: what a person waits for, measured on the engine itself.
//
//   stitch-timings [--cancels N] [--seed S] PHOTO...
//
// Prints one line of name=value figures, in seconds:
//   total        a cold stitch, photos to cropped panorama in memory
//   first_look   from the start until the first look is handed over
//   registration from the start until the cameras are known (cold)
//   restitch_registration  the same when the set is stitched again with the
//                registration cache of the run before
//   restitch     that second stitch, whole
//   cancel_median, cancel_worst  from setting the cancel flag at a random
//                moment of a stitch until stitchImages returns, over N stitches
// and identical=yes when the cached stitch gave the cold stitch's pixels.

#include "base/processtuning.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"
#include "stitch/registrationcache.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Run {
    double total = 0, firstLook = -1, registration = -1;
    cv::Mat result;
};

Run stitch(const std::vector<std::string>& photos, std::shared_ptr<RegistrationCache> cache) {
    Run run;
    const auto t0 = Clock::now();
    // When the first look and the end of registration come.
    struct Timer final : StitchObserver {
        Run& run;
        Clock::time_point t0;
        Timer(Run& r, Clock::time_point t) : run(r), t0(t) {}
        void firstLook(const cv::Mat&) override { run.firstLook = since(t0); }
        void stageDone(Stage stage, double) override {
            if (stage == Stage::Cameras) run.registration = since(t0);
        }
    } timer(run, t0);
    PanoramaEngine engine([&](cv::Mat panorama) { run.result = panorama; });
    engine.setOptions({.firstLook = FirstLook::Always, .cache = std::move(cache)});
    engine.setObserver(&timer);
    if (const char* failure = engine.stitchImages(photos)) {
        std::fprintf(stderr, "stitch-timings: %s %s\n", failure, failureReason(engine.outcome()).c_str());
        std::exit(1);
    }
    run.total = since(t0);
    return run;
}

// Seconds from the cancel to the end of the stitch, or a negative value
// when the stitch ended before the moment came.
double cancelLatency(const std::vector<std::string>& photos, double at) {
    PanoramaEngine engine([](cv::Mat) {});
    std::atomic<bool> done{false};
    Clock::time_point cancelled;
    std::thread canceller([&] {
        const auto deadline = Clock::now() + std::chrono::duration<double>(at);
        while (!done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done) return;
        cancelled = Clock::now();
        engine.setCancelFlag(1);
    });
    engine.stitchImages(photos);
    const auto ended = Clock::now();
    done = true;
    canceller.join();
    if (cancelled == Clock::time_point{}) return -1;
    return std::chrono::duration<double>(ended - cancelled).count();
}

}  // namespace

int main(int argc, char** argv) {
    tuneProcessForStitching();
    int cancels = 0;
    unsigned seed = 1;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cancels" && i + 1 < argc) cancels = std::atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) seed = unsigned(std::atoi(argv[++i]));
        else photos.push_back(a);
    }
    if (photos.size() < 2) {
        std::fprintf(stderr, "Usage: stitch-timings [--cancels N] [--seed S] PHOTO...\n");
        return 2;
    }
    auto cache = std::make_shared<RegistrationCache>();
    const Run cold = stitch(photos, cache);
    const Run warm = stitch(photos, cache);
    const bool identical = cold.result.size() == warm.result.size() &&
                           cv::norm(cold.result, warm.result, cv::NORM_INF) == 0;

    std::vector<double> latencies;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0.0, cold.total);
    for (int k = 0; k < cancels * 3 && int(latencies.size()) < cancels; ++k) {
        const double latency = cancelLatency(photos, moment(random));
        if (latency >= 0) latencies.push_back(latency);
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies.empty() ? -1 : latencies[latencies.size() / 2];
    const double worst = latencies.empty() ? -1 : latencies.back();
    std::printf("total=%.2f first_look=%.2f registration=%.2f restitch_registration=%.2f restitch=%.2f "
                "cancel_median=%.3f cancel_worst=%.3f cancels=%zu identical=%s\n",
                cold.total, cold.firstLook, cold.registration, warm.registration, warm.total, median, worst,
                latencies.size(), identical ? "yes" : "no");
    return 0;
}
