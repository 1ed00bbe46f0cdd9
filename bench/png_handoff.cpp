// png-handoff-bench: times writing the intermediate PNG and decoding it again
// (what the hand-off to the view costs) for OpenCV's PNG settings, on a real
// panorama. Prints one line per setting with medians over the runs.
//
//   png-handoff-bench PANORAMA [RUNS] [DIR]

#include "base/atomicfile.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One row of the table: the label printed for it and the key/value pairs handed to cv::imencode;
// an empty list leaves every PNG option at OpenCV's own defaults.
struct Setting {
    const char* name;
    std::vector<int> params;
};

// Wall time in seconds since t0, on the steady clock so clock adjustments cannot skew a figure.
double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Picks the upper middle for even counts, e.g. {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives 3; the
// vector must not be empty, which holds here because runs is at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: png-handoff-bench PANORAMA [RUNS] [DIR]\n");
        return 2;
    }
    cv::Mat image = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (image.empty()) {
        std::fprintf(stderr, "png-handoff-bench: cannot read %s\n", argv[1]);
        return 2;
    }
    // The image gets four channels, so the read-back check below expects CV_8UC4.
    cv::cvtColor(image, image, cv::COLOR_BGR2BGRA);   // the hand-off is RGBA
    // A missing, zero or non-numeric RUNS argument still gives at least one round.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string path = std::string(argc > 3 ? argv[3] : ".") + "/png-handoff-bench.png";

    using P = std::vector<int>;
    const Setting settings[] = {
        {"default (level 1, SUB filter, RLE)", {}},
        {"level 0 (stored)", P{cv::IMWRITE_PNG_COMPRESSION, 0}},
        {"level 1", P{cv::IMWRITE_PNG_COMPRESSION, 1}},
        {"level 1, RLE", P{cv::IMWRITE_PNG_COMPRESSION, 1, cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE}},
        {"level 1, Huffman only",
         P{cv::IMWRITE_PNG_COMPRESSION, 1, cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY}},
        {"level 3", P{cv::IMWRITE_PNG_COMPRESSION, 3}},
        {"SUB filter, level 1, Huffman only", P{cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY}},
        {"SUB filter, level 1, filtered", P{cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_FILTERED}},
        {"SUB filter, level 1, fixed codes", P{cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_FIXED}},
    };

    std::printf("%d x %d BGRA, %d runs, file %s\n", image.cols, image.rows, runs, path.c_str());
    // Rounds go over every setting in turn, so a busy spell of the machine
    // hits all settings alike; each figure is the median over the rounds.
    const size_t n = std::size(settings);
    std::vector<std::vector<double>> writes(n), reads(n);
    std::vector<size_t> bytes(n);
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < n; ++i) {
            // The write time covers both encoding and the atomic file write.
            auto t0 = std::chrono::steady_clock::now();
            std::vector<uchar> png;
            if (!cv::imencode(".png", image, png, settings[i].params) ||
                !writeFileAtomically(path, png.data(), png.size())) {
                std::fprintf(stderr, "png-handoff-bench: cannot write %s\n", path.c_str());
                return 1;
            }
            writes[i].push_back(seconds(t0));
            // Overwritten each round, so the size printed is that of the last round.
            bytes[i] = png.size();
            // Frees the encoded buffer before the read is timed.
            png = {};
            t0 = std::chrono::steady_clock::now();
            // IMREAD_UNCHANGED keeps the alpha channel; with IMREAD_COLOR the type test below
            // would fail.
            const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
            reads[i].push_back(seconds(t0));
            // A zero infinity norm means every byte came back equal; any setting that alters
            // pixels ends the run with status 1.
            if (back.size() != image.size() || back.type() != CV_8UC4 || cv::norm(back, image, cv::NORM_INF) != 0) {
                std::fprintf(stderr, "png-handoff-bench: %s does not read back unchanged\n", settings[i].name);
                return 1;
            }
        }
    }
    std::printf("%-36s %9s %8s %8s %8s\n", "setting", "MB", "write s", "read s", "total s");
    for (size_t i = 0; i < n; ++i) {
        const double w = median(writes[i]), rd = median(reads[i]);
        std::printf("%-36s %9.1f %8.3f %8.3f %8.3f\n", settings[i].name, double(bytes[i]) / 1e6, w, rd, w + rd);
    }
    ::unlink(path.c_str());
    return 0;
}
