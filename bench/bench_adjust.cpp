// One slider move on a 24-megapixel panorama (6000 x 4000), from the request
// to the new displayed image, on the path the result view uses: the chain
// thread re-validates the intermediate file (a stat and a cache hit), runs the
// fused chain, builds the reductions for drawing and hands back images that
// the view wraps without copying. Compared in the same run with the way the
// chain was first described: decode the PNG on every move and run six
// separate passes, each producing a new image.
//
//   build/bench/bench_adjust --benchmark_filter=. [--benchmark_format=console]

#include "resultview/adjustedimage.h"
#include "resultview/chainrunner.h"
#include "resultview/filterchain.h"
#include "resultview/sourcecache.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

const cv::Size kPanorama{6000, 4000};

// A panorama-like picture: smooth sky and ground with fine texture, so the
// PNG has a realistic size and the filters real work.
cv::Mat syntheticPanorama() {
    cv::Mat bgr(kPanorama, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y) {
        auto* row = bgr.ptr<cv::Vec3b>(y);
        const bool sky = y < bgr.rows * 2 / 5;
        for (int x = 0; x < bgr.cols; ++x) {
            const int t = (x * 7 + y * 3) % 256;
            row[x] = sky ? cv::Vec3b(uchar(200 + t % 40), uchar(150 + y % 60), uchar(90 + t % 30))
                         : cv::Vec3b(uchar(40 + t % 50), uchar(90 + (x ^ y) % 70), uchar(60 + (x + 3 * y) % 80));
        }
    }
    cv::Mat noise(bgr.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::add(bgr, noise, bgr);
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

// The panorama written once as the intermediate file would be.
const std::string& panoramaFile() {
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() / "seamline-bench-adjust";
        std::filesystem::create_directories(dir);
        const std::string file = (dir / "Stitcher_Full.png").string();
        cv::imwrite(file, syntheticPanorama());
        return file;
    }();
    return path;
}

// Every slider away from 0, so every stage of the chain runs; alternating
// between two positions as a drag would.
SliderValues sliderMove(int64_t i) {
    const int s = (i % 2) ? 1 : -1;
    return SliderValues{.saturation = 20 + s, .brightness = 5, .contrast = 10, .exposure = 2, .sharpen = 30 + s,
                        .temperature = -15, .tint = 10};
}

QImage wrap(const cv::Mat& bgra) {
    auto* keep = new cv::Mat(bgra);
    return QImage(static_cast<const uchar*>(keep->data), keep->cols, keep->rows, qsizetype(keep->step),
                  QImage::Format_ARGB32, [](void* info) { delete static_cast<cv::Mat*>(info); }, keep);
}

// The view's chain thread with what it keeps between moves (its buffers),
// and the images the view would hold.
struct ViewPath {
    std::mutex mutex;
    std::condition_variable done;
    uint64_t delivered = 0;
    uint64_t generation = 0;
    QImage shown;
    std::vector<QImage> reduced;
    ChainRunner runner{[this](ChainRunner::Result result) {
        QImage full = wrap(result.image.full);
        std::vector<QImage> levels;
        for (const cv::Mat& level : result.image.reduced) levels.push_back(wrap(level));
        std::scoped_lock lock(mutex);
        shown = std::move(full);
        reduced = std::move(levels);
        delivered = result.generation;
        done.notify_all();
    }};

    // One slider move: request on the chain thread, wait for its result.
    void move(const std::string& file, const cv::Mat& loaded, const SliderValues& sliders) {
        runner.request({++generation, file, loaded, paramsFromSliders(sliders)});
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return delivered == generation; });
        benchmark::DoNotOptimize(shown.constBits());
    }
};

const cv::Mat& loadedPanorama() {
    static const cv::Mat loaded = [] {
        SourceCache::shared().clear();
        return SourceCache::shared().load(panoramaFile());   // as when the result was loaded
    }();
    return loaded;
}

// Moves while the slider is dragged: the chain thread's buffers are in use
// already. The view's objects live across repetitions, as they do in the app.
void BM_SliderMove_ViewPath(benchmark::State& state, SliderValues (*move)(int64_t)) {
    static ViewPath view;
    const cv::Mat& loaded = loadedPanorama();
    static const bool dragging = [&] {   // not timed: a drag is under way
        view.move(panoramaFile(), loaded, sliderMove(0));
        view.move(panoramaFile(), loaded, sliderMove(1));
        return true;
    }();
    benchmark::DoNotOptimize(dragging);
    const uint64_t decodesBefore = SourceCache::shared().decodeCount();
    int64_t i = 0;
    for (auto _ : state) view.move(panoramaFile(), loaded, move(++i));
    state.counters["decodes"] = double(SourceCache::shared().decodeCount() - decodesBefore);
}

// The first move after a result was loaded: the chain thread still has to
// allocate its buffers.
void BM_SliderMove_ViewPathFirstMove(benchmark::State& state) {
    const cv::Mat& loaded = loadedPanorama();
    for (auto _ : state) {
        ViewPath view;
        view.move(panoramaFile(), loaded, sliderMove(1));
    }
}

SliderValues brightnessOnly(int64_t i) {
    return SliderValues{.brightness = int(i % 2) + 5};
}

// Decode the file, then six separate passes, then the same reductions.
void BM_SliderMove_DecodeAndSixPasses(benchmark::State& state) {
    const std::string& file = panoramaFile();
    int64_t i = 0;
    for (auto _ : state) {
        const cv::Mat source = toBgra8(cv::imread(file, cv::IMREAD_UNCHANGED));
        const cv::Mat adjusted = filters::applyPassByPass(source, paramsFromSliders(sliderMove(++i)));
        const std::vector<cv::Mat> levels = buildReductions(adjusted);
        benchmark::DoNotOptimize(levels.data());
    }
}

// Each half of the gain on its own: the fused chain without the cache, and
// the six passes with it.
void BM_SliderMove_DecodeAndFused(benchmark::State& state) {
    const std::string& file = panoramaFile();
    int64_t i = 0;
    for (auto _ : state) {
        const AdjustedImage image =
            adjustForDisplay(toBgra8(cv::imread(file, cv::IMREAD_UNCHANGED)), paramsFromSliders(sliderMove(++i)));
        benchmark::DoNotOptimize(image.full.data);
    }
}

void BM_SliderMove_CachedSixPasses(benchmark::State& state) {
    const std::string& file = panoramaFile();
    SourceCache::shared().clear();
    SourceCache::shared().load(file);
    int64_t i = 0;
    for (auto _ : state) {
        const cv::Mat adjusted = filters::applyPassByPass(SourceCache::shared().load(file), paramsFromSliders(sliderMove(++i)));
        const std::vector<cv::Mat> levels = buildReductions(adjusted);
        benchmark::DoNotOptimize(levels.data());
    }
}

// Single moves are timed one by one (one iteration per repetition), so the
// median is the median of moves.
BENCHMARK_CAPTURE(BM_SliderMove_ViewPath, all_sliders, sliderMove)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_SliderMove_ViewPath, brightness_only, brightnessOnly)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true);
BENCHMARK(BM_SliderMove_ViewPathFirstMove)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SliderMove_CachedSixPasses)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SliderMove_DecodeAndFused)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SliderMove_DecodeAndSixPasses)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
