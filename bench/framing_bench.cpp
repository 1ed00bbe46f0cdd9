// framing-bench: what a framing change costs, measured on the engine itself.
//
//   framing-bench [--looks N] PHOTO...
//
// Stitches the photos cold (keeping what recomposing needs), then:
//   look_median, look_worst  a quick look (at most 2 MP) after a framing
//                change, over N changes: yaw and pitch steps, the roll, every
//                projection, a crop and filled edges
//   recompose    the full panorama with another framing (cylindrical, turned)
//   fill         a crop that leaves about 5 % uncovered (the border crop grown
//                above and below, past the photos if need be), filled, less
//                the same crop left transparent:
//                what filling costs; uncovered the share it filled
// Prints one line of name=value figures (seconds), with each one's share of
// the cold stitch.

#include "base/processtuning.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void require(const char* failure, const PanoramaEngine& engine) {
    if (!failure) return;
    std::fprintf(stderr, "framing-bench: %s %s\n", failure, failureReason(engine.outcome()).c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    tuneProcessForStitching();
    int looks = 24;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--looks") == 0 && i + 1 < argc) looks = std::atoi(argv[++i]);
        else photos.emplace_back(argv[i]);
    }
    if (photos.size() < 2) {
        std::fprintf(stderr, "usage: framing-bench [--looks N] PHOTO...\n");
        return 2;
    }
    cv::Mat result;
    PanoramaEngine engine([&](cv::Mat m) { result = m; });
    engine.setOptions({.keepForRecompose = true});
    auto t0 = Clock::now();
    require(engine.stitchImages(photos), engine);
    const double cold = since(t0);
    const cv::Size plain = result.size();
    std::fprintf(stderr, "cold stitch %.1f s\n", cold);

    // What a person does in the panel: slider steps, then other projections.
    std::vector<Framing> changes;
    for (int i = 0; int(changes.size()) < looks; ++i) {
        Framing f;
        switch (i % 6) {
        case 0: f.yaw = 2.0 * (i + 1); break;
        case 1: f.pitch = -1.5 * (i % 12); break;
        case 2: f.roll = 0.5 * i; break;
        case 3: f.projection = Projection(i / 6 % kProjectionCount); break;
        case 4: f.crop = CropMode::Aspect; f.aspectWidth = 16; f.aspectHeight = 9; f.fillEdges = true; break;
        case 5: f.projection = Projection::Stereographic; f.pitch = -90; break;
        }
        changes.push_back(f);
    }
    std::vector<double> times;
    for (const Framing& f : changes) {
        t0 = Clock::now();
        PanoramaInfo info;
        const cv::Mat look = engine.previewFraming(f, PanoramaEngine::kPreviewPixels, &info);
        times.push_back(since(t0));
        if (look.empty() || double(look.total()) > PanoramaEngine::kPreviewPixels * 1.01) {
            std::fprintf(stderr, "framing-bench: a look of %d x %d\n", look.cols, look.rows);
            return 1;
        }
    }

    std::fprintf(stderr, "looks done\n");
    const Framing turned{.projection = Projection::Cylindrical, .yaw = 10, .pitch = -4, .roll = 1.5};
    t0 = Clock::now();
    require(engine.recompose(turned), engine);
    const double recompose = since(t0);

    std::fprintf(stderr, "recompose %.1f s\n", recompose);
    // The border crop, grown above and below until about 5 % of it is uncovered.
    require(engine.recompose(Framing{}), engine);
    const cv::Rect clean = engine.outcome().info.crop;
    require(engine.recompose(Framing{.crop = CropMode::None}), engine);
    cv::Mat alpha;
    cv::extractChannel(result, alpha, 3);
    cv::Rect grown = clean;
    auto share = [&](cv::Rect r) {
        const cv::Rect inside = r & cv::Rect(0, 0, alpha.cols, alpha.rows);
        return 1.0 - double(cv::countNonZero(alpha(inside))) / double(r.area());
    };
    // Past the photos' edge too (a crop may reach into the projection's field).
    while (share(grown) < 0.05 && grown.height < 3 * alpha.rows) {
        grown.y -= 1;
        grown.height += 2;
    }
    Framing crop{.crop = CropMode::Rect, .cropRect = grown};
    t0 = Clock::now();
    require(engine.recompose(crop), engine);
    const double unfilled = since(t0);
    // What the crop really left uncovered: it stops at the projection's field.
    cv::extractChannel(result, alpha, 3);
    const double uncovered = 1.0 - double(cv::countNonZero(alpha)) / double(alpha.total());
    crop.fillEdges = true;
    t0 = Clock::now();
    require(engine.recompose(crop), engine);
    const double fill = std::max(0.0, since(t0) - unfilled);

    std::printf("photos=%zu panorama=%dx%d cold=%.2f look_median=%.3f look_worst=%.3f look_share=%.2f%% "
                "recompose=%.2f recompose_share=%.0f%% fill=%.2f fill_share=%.1f%% uncovered=%.1f%%\n",
                photos.size(), plain.width, plain.height, cold, median(times),
                *std::max_element(times.begin(), times.end()), 100 * median(times) / cold, recompose,
                100 * recompose / cold, fill, 100 * fill / cold, 100 * uncovered);
    return 0;
}
