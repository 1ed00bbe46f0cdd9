// One slider move on a 24-megapixel panorama (6000 x 4000), from the slider's
// new value to the new displayed image, through the result view itself: the
// chain thread re-validates the intermediate file (a stat and a cache hit),
// runs the fused chain and builds the reductions for drawing, and the main
// thread swaps the images in. Compared in the same run with the plain way:
// decode the PNG on every move and run six separate passes, each producing a
// new image. Also timed: one repaint of the view, the main thread's share.
//
//   build/bench/bench_adjust

#include "adjust/adjustedimage.h"
#include "adjust/filterchain.h"
#include "adjust/sourcecache.h"
#include "base/tempdir.h"
#include "resultview/imageprocessview.h"
#include "resultview/stitchresult.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <memory>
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

// The panorama as the stitch job leaves it: the intermediate file.
const std::string& panoramaFile() {
    static const std::string path = [] {
        const std::string file = stitchResultPath();
        cv::imwrite(file, syntheticPanorama());
        return file;
    }();
    return path;
}

// Every slider away from 0, so every stage of the chain runs; one of them
// moving back and forth as in a drag.
SliderValues allSliders(int64_t i) {
    return SliderValues{.saturation = 20 + int(i % 2), .brightness = 5, .contrast = 10, .exposure = 2, .sharpen = 30,
                        .temperature = -15, .tint = 10};
}

SliderValues brightnessOnly(int64_t i) {
    return SliderValues{.brightness = int(i % 2) + 5};
}

// The result view with the panorama loaded, as after a stitch; it lives
// across repetitions, as it does in the app.
ImageProcessView& view() {
    static ImageProcessView* v = [] {
        auto* view = new ImageProcessView;
        view->resize(1600, 900);
        panoramaFile();
        view->refreshProcessedImg();
        return view;
    }();
    return *v;
}

// CPU seconds of the whole process, every thread included.
double processCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void move(ImageProcessView& v, const SliderValues& sliders) {
    v.setSliderValues(sliders);
    if (!v.waitForAdjustments()) std::abort();
}

// Moves while a slider is dragged: the chain thread's buffers exist already.
void BM_SliderMove_View(benchmark::State& state, SliderValues (*sliders)(int64_t)) {
    ImageProcessView& v = view();
    static const bool dragging = [&] {   // not timed: the drag has begun
        move(v, allSliders(0));
        move(v, allSliders(1));
        return true;
    }();
    benchmark::DoNotOptimize(dragging);
    const uint64_t decodes = SourceCache::shared().decodeCount();
    static int64_t i = 0;
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) move(v, sliders(++i));
    // The work runs on the chain thread and its helpers, which the CPU
    // column (this thread only) does not see.
    state.counters["cpu_ms_all_threads"] = (processCpuSeconds() - cpu0) * 1e3 / double(state.iterations());
    if (SourceCache::shared().decodeCount() != decodes) state.SkipWithError("the file was decoded again");
}

// The first move after a result was loaded: buffers are still to be made.
void BM_SliderMove_ViewFirstAfterLoad(benchmark::State& state) {
    ImageProcessView& v = view();
    for (auto _ : state) {
        state.PauseTiming();
        v.refreshProcessedImg();   // a new result, sliders at 0
        v.reInitView();
        v.waitForAdjustments();
        state.ResumeTiming();
        move(v, allSliders(1));
    }
}

// The main thread's share of a move: repainting the view at fit and at
// actual size (HiDPI factor 1 here).
void BM_Repaint(benchmark::State& state, bool fit) {
    ImageProcessView& v = view();
    if (fit) v.fitView();
    else v.normalView();
    for (auto _ : state) benchmark::DoNotOptimize(v.grab().cacheKey());
    v.fitView();
}

// The plain way: decode the file, six separate passes, the same reductions.
void BM_SliderMove_DecodeAndSixPasses(benchmark::State& state) {
    const std::string& file = panoramaFile();
    int64_t i = 0;
    for (auto _ : state) {
        const cv::Mat source = toBgra8(cv::imread(file, cv::IMREAD_UNCHANGED));
        const cv::Mat adjusted = filters::applyPassByPass(source, paramsFromSliders(allSliders(++i)));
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
            adjustForDisplay(toBgra8(cv::imread(file, cv::IMREAD_UNCHANGED)), paramsFromSliders(allSliders(++i)));
        benchmark::DoNotOptimize(image.full.data);
    }
}

void BM_SliderMove_CachedSixPasses(benchmark::State& state) {
    const std::string& file = panoramaFile();
    SourceCache::shared().load(file);
    int64_t i = 0;
    for (auto _ : state) {
        const cv::Mat adjusted = filters::applyPassByPass(SourceCache::shared().load(file), paramsFromSliders(allSliders(++i)));
        const std::vector<cv::Mat> levels = buildReductions(adjusted);
        benchmark::DoNotOptimize(levels.data());
    }
}

// Moves are timed one by one (one iteration per repetition), so the median
// reported is the median of single moves.
#define ONE_BY_ONE(n) Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(n)->ReportAggregatesOnly(true)
BENCHMARK_CAPTURE(BM_SliderMove_View, all_sliders, allSliders)->ONE_BY_ONE(41);
BENCHMARK_CAPTURE(BM_SliderMove_View, brightness_only, brightnessOnly)->ONE_BY_ONE(41);
BENCHMARK(BM_SliderMove_ViewFirstAfterLoad)->ONE_BY_ONE(7);
BENCHMARK_CAPTURE(BM_Repaint, fit, true)->ONE_BY_ONE(21);
BENCHMARK_CAPTURE(BM_Repaint, actual_size, false)->ONE_BY_ONE(21);
BENCHMARK(BM_SliderMove_CachedSixPasses)->ONE_BY_ONE(7);
BENCHMARK(BM_SliderMove_DecodeAndFused)->ONE_BY_ONE(7);
BENCHMARK(BM_SliderMove_DecodeAndSixPasses)->ONE_BY_ONE(7);

}  // namespace

int main(int argc, char** argv) {
    // The intermediate file goes to a private folder of the benchmark's own.
    const auto cache = std::filesystem::temp_directory_path() / "seamline-bench-adjust";
    std::filesystem::create_directories(cache);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    resetTemporaryDirectory();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
