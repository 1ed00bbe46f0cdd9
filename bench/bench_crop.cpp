// Border crop on a 40 MP panorama: the morphological reference against the
// engine's crop, for the rectangle search alone and for the whole crop.
// Both must give the same output; the benchmark refuses to run otherwise.

#include "stitch/bordercrop.h"
#include "support/literalcrop.h"

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A 10000 x 4000 panorama shaped like a stitched one: textured content whose
// top and bottom edges are scalloped arcs (one per photo) and whose left and
// right edges lean, on black.
const cv::Mat& panorama() {
    // Built on first use and kept for the process, so every benchmark reads the same pixels.
    static const cv::Mat pano = [] {
        const cv::Size size(10000, 4000);
        // Uniform noise in [30, 255) at an eighth of the size, enlarged bilinearly, gives smooth
        // texture that never reaches black, so black marks only what the outline leaves uncovered.
        cv::Mat small(size.height / 8, size.width / 8, CV_8UC3);
        cv::RNG rng(40);
        rng.fill(small, cv::RNG::UNIFORM, cv::Scalar::all(30), cv::Scalar::all(255));
        cv::Mat img;
        cv::resize(small, img, size, 0, 0, cv::INTER_LINEAR);
        cv::Mat covered(size, CV_8UC1, cv::Scalar(0));
        std::vector<cv::Point> outline;
        const int photos = 8;
        for (int x = 0; x <= size.width; x += 10) {
            const double t = double(x) / size.width * photos;
            // arc is 0 where two photos meet and 1 mid-photo, so the top edge sinks to y 350 at
            // each seam: at x 0, y is 350; at x 625, t is 0.5 and y is 90.
            const double arc = std::pow(std::sin((t - std::floor(t)) * CV_PI), 0.5);
            outline.emplace_back(x, int(90 + 260 * (1 - arc)));
        }
        for (int x = size.width; x >= 0; x -= 10) {
            // The bottom edge is traced right to left with its arcs shifted half a photo, so its
            // seams fall mid-photo of the top edge; y runs from 3920 mid-arc to 3680 at a seam.
            const double t = double(x) / size.width * photos + 0.5;
            const double arc = std::pow(std::sin((t - std::floor(t)) * CV_PI), 0.5);
            outline.emplace_back(x, int(size.height - 80 - 240 * (1 - arc)));
        }
        // The outline's first point is the top-left corner and its last the bottom-left, so moving
        // them to x 120 and 40 makes the left edge lean.
        outline.front().x = 120;
        outline.back().x = 40;
        cv::fillPoly(covered, std::vector<std::vector<cv::Point>>{outline}, 255);
        img.setTo(cv::Scalar::all(0), covered == 0);
        return img;
    }();
    return pano;
}

struct Search {
    cv::Mat mask;
    cv::Rect first;
};

// The mask and the first bounding rectangle are computed once, outside any timed loop, so both
// search benchmarks time only the rectangle search from the same start.
const Search& search() {
    static const Search s = [] {
        Search s;
        s.mask = bordercrop::halfCoverageMask(panorama());
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(s.mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        s.first = cv::boundingRect(contours[size_t(bordercrop::largestContourIndex(contours))]);
        return s;
    }();
    return s;
}

void checkIdentical() {
    cv::Mat expected, actual;
    const int a = literalcrop::cropBorder(panorama(), expected);
    const int b = bordercrop::cropBorder(panorama(), actual);
    const auto r1 = literalcrop::shrinkAndDouble(search().mask, search().first);
    const auto inner = bordercrop::shrinkToCovered(search().mask, search().first);
    // Both crops must return 0 and be pixel-identical, both searches must yield a rectangle, the
    // engine's shrunk rectangle doubled must equal the reference's, and both coverage masks must
    // agree; a NORM_INF of 0 means no element differs.
    const bool same = a == b && a == 0 && expected.size() == actual.size() &&
                      cv::norm(expected, actual, cv::NORM_INF) == 0 && r1 && inner &&
                      *r1 == bordercrop::doubledRect(*inner, search().mask.size()) &&
                      cv::norm(literalcrop::halfCoverageMask(panorama()), search().mask, cv::NORM_INF) == 0;
    if (!same) {
        std::fprintf(stderr, "outputs differ: the benchmark would compare different work\n");
        std::exit(1);
    }
    std::fprintf(stderr, "panorama %dx%d, cropped to %dx%d; outputs identical\n", panorama().cols, panorama().rows,
                 actual.cols, actual.rows);
}

void BM_Search_Reference(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(literalcrop::shrinkAndDouble(search().mask, search().first));
}

void BM_Search_Engine(benchmark::State& state) {
    for (auto _ : state) {
        const auto inner = bordercrop::shrinkToCovered(search().mask, search().first);
        benchmark::DoNotOptimize(bordercrop::doubledRect(*inner, search().mask.size()));
    }
}

void BM_Crop_Reference(benchmark::State& state) {
    for (auto _ : state) {
        cv::Mat out;
        benchmark::DoNotOptimize(literalcrop::cropBorder(panorama(), out));
    }
}

void BM_Crop_Engine(benchmark::State& state) {
    for (auto _ : state) {
        cv::Mat out;
        benchmark::DoNotOptimize(bordercrop::cropBorder(panorama(), out));
    }
}

// The reference runs a fixed 3 iterations per repetition; the engine's iteration count is left to
// the library.
BENCHMARK(BM_Search_Reference)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_Search_Engine)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_Crop_Reference)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_Crop_Engine)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    // Runs before any benchmark: it exits with status 1 on a mismatch, and it builds the panorama
    // and the search state so that no timed loop pays for them.
    checkIdentical();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
