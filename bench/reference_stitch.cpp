// reference-stitch: the yardstick for the stitch benchmark. Deliberately
// plain: cv::imread each photo, one cv::Stitcher with the engine's settings,
// stitch(), cv::imwrite with default PNG settings. Nothing else: no crop, no
// tuning, no parallel reading, so that it shows what the stitcher alone costs.

#include "stitch/stitchsettings.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/stitching.hpp>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "Usage: reference-stitch OUT.png PHOTO PHOTO...\n");
        return 2;
    }
    std::vector<cv::Mat> images;
    for (int i = 2; i < argc; ++i) {
        images.push_back(cv::imread(argv[i], cv::IMREAD_COLOR));
        if (images.back().empty()) {
            std::fprintf(stderr, "reference-stitch: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    configureStitcher(*stitcher);
    cv::Mat panorama;
    const cv::Stitcher::Status status = stitcher->stitch(images, panorama);
    if (status != cv::Stitcher::OK) {
        std::fprintf(stderr, "reference-stitch: stitcher status %d\n", int(status));
        return 1;
    }
    if (!cv::imwrite(argv[1], panorama)) {
        std::fprintf(stderr, "reference-stitch: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(stderr, "reference-stitch: wrote %s (%d x %d)\n", argv[1], panorama.cols, panorama.rows);
    return 0;
}
