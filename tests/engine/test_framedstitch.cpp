// Framings on real stitches: every projection from the shared sets, a
// recomposition against a stitch made with the framing from the start,
// straightening a rolled set, and filled edges against what was cut away.

#include "stitch/filledges.h"
#include "stitch/framing.h"
#include "cli/samplescene.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"
#include "support/testobserver.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>

namespace {

constexpr double kDeg = CV_PI / 180.0;

// An engine that keeps its last result, its uncropped canvas and what
// composing needs for another layout.
struct KeepingEngine {
    cv::Mat result, uncropped;
    testsupport::TestObserver observer;
    PanoramaEngine engine{[this](cv::Mat m) { result = m; }};
    explicit KeepingEngine(StitchOptions options = {}) {
        options.keepForRecompose = true;
        options.uncropped = true;
        engine.setOptions(std::move(options));
        observer.onUncropped = [this](const cv::Mat& m) { uncropped = m.clone(); };
        engine.setObserver(&observer);
    }
};

// The largest step from one row to the next, per channel, at the 95th percentile.
double gradient95(const cv::Mat& bgr, const cv::Mat& within) {
    std::vector<int> steps;
    for (int y = 0; y + 1 < bgr.rows; ++y) {
        for (int x = 0; x + 1 < bgr.cols; ++x) {
            if (!within.at<uchar>(y, x) || !within.at<uchar>(y + 1, x) || !within.at<uchar>(y, x + 1)) continue;
            const cv::Vec3b a = bgr.at<cv::Vec3b>(y, x), b = bgr.at<cv::Vec3b>(y + 1, x), c = bgr.at<cv::Vec3b>(y, x + 1);
            int down = 0, across = 0;
            for (int k = 0; k < 3; ++k) {
                down = std::max(down, std::abs(a[k] - b[k]));
                across = std::max(across, std::abs(a[k] - c[k]));
            }
            steps.push_back(down);
            steps.push_back(across);
        }
    }
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() * 95 / 100), steps.end());
    return steps[steps.size() * 95 / 100];
}

double meanError(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar m = cv::mean(diff, mask);
    return (m[0] + m[1] + m[2]) / 3;
}

// Bands cut off a real panorama (sky, the field's edge, a corner) and filled:
// the fill comes far closer to what was there than the known part's mean
// colour does, and meets the rest without a step larger than the picture's
// own usual ones.
TEST(FilledEdges, BandCutOffARealPanoramaComesBackClose) {
    SKIP_WITHOUT_SHARED("photos/myself");
    KeepingEngine k;
    ASSERT_EQ(k.engine.stitchImages(testsupport::photoSet("myself")), nullptr);
    cv::Mat original;
    cv::cvtColor(k.result, original, cv::COLOR_BGRA2BGR);
    const int w = original.cols, h = original.rows;
    struct Band {
        const char* where;
        cv::Rect rect;
    };
    for (const Band& band : {Band{"top", {0, 0, w, h / 8}}, Band{"right", {w - w / 12, 0, w / 12, h}},
                             Band{"corner", {0, h - h / 4, w / 6, h / 4}}}) {
        SCOPED_TRACE(band.where);
        cv::Mat uncovered = cv::Mat::zeros(original.size(), CV_8U);
        uncovered(band.rect).setTo(255);
        cv::Mat filled = original.clone();
        filled.setTo(cv::Scalar::all(0), uncovered);
        inventUncovered(filled, uncovered);

        const cv::Scalar flatColour = cv::mean(original, uncovered == 0);
        const cv::Mat flat(original.size(), original.type(), flatColour);
        const double ours = meanError(filled, original, uncovered), plain = meanError(flat, original, uncovered);
        EXPECT_LT(ours, 0.5 * plain) << "fill " << ours << ", flat mean colour " << plain;

        // Across the fill's seam: each filled pixel against its known neighbour.
        const double usual = gradient95(original, uncovered == 0);
        double largest = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (!uncovered.at<uchar>(y, x)) continue;
                for (const cv::Point q : {cv::Point(x + 1, y), cv::Point(x - 1, y), cv::Point(x, y + 1), cv::Point(x, y - 1)}) {
                    if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h || uncovered.at<uchar>(q)) continue;
                    const cv::Vec3b a = filled.at<cv::Vec3b>(y, x), b = filled.at<cv::Vec3b>(q);
                    for (int c = 0; c < 3; ++c) largest = std::max(largest, double(std::abs(a[c] - b[c])));
                }
            }
        }
        EXPECT_LE(largest, usual) << "the picture's own 95th percentile step is " << usual;
        EXPECT_EQ(cv::norm(filled, original, cv::NORM_INF, uncovered == 0), 0) << "known pixels untouched";
    }
    // Nothing uncovered: nothing changes.
    cv::Mat same = original.clone();
    inventUncovered(same, cv::Mat::zeros(original.size(), CV_8U));
    EXPECT_EQ(cv::norm(same, original, cv::NORM_INF), 0);
}

const Projection kAll[] = {Projection::Spherical,          Projection::Cylindrical,   Projection::Rectilinear,
                           Projection::Mercator,           Projection::TransverseMercator,
                           Projection::Stereographic,      Projection::Fisheye,       Projection::Panini};

// Every projection, from the colour set and from the greyscale set in two
// rows: the crop is found, holds a good part of the canvas, and leaves no
// black corner. Only the spherical one is a sphere for viewers.
TEST(FramedStitch, EveryProjectionOfTheSharedSetsIsCroppedClean) {
    SKIP_WITHOUT_SHARED("photos/weir");
    for (const char* set : {"weir", "budapest"}) {
        SCOPED_TRACE(set);
        KeepingEngine k;
        ASSERT_EQ(k.engine.stitchImages(testsupport::photoSet(set)), nullptr);
        for (Projection p : kAll) {
            SCOPED_TRACE(projectionName(p));
            k.uncropped.release();
            ASSERT_EQ(k.engine.recompose(Framing{.projection = p}), nullptr) << failureReason(k.engine.outcome());
            const PanoramaInfo& info = k.engine.outcome().info;
            ASSERT_FALSE(k.uncropped.empty());
            EXPECT_EQ(k.result.size(), info.crop.size());
            EXPECT_GT(double(info.crop.area()), 0.3 * double(k.uncropped.total()));
            EXPECT_EQ(info.equirectangular, p == Projection::Spherical);
            // No black wedge in a corner (a stray pixel of the crop's edge may be).
            cv::Mat grey;
            cv::cvtColor(k.result, grey, cv::COLOR_BGRA2GRAY);
            const int w = std::max(1, grey.cols / 20), h = std::max(1, grey.rows / 20);
            for (const cv::Rect corner : {cv::Rect(0, 0, w, h), cv::Rect(grey.cols - w, 0, w, h),
                                          cv::Rect(0, grey.rows - h, w, h), cv::Rect(grey.cols - w, grey.rows - h, w, h)})
                EXPECT_LT(cv::countNonZero(grey(corner) == 0), int(corner.area() / 200)) << "black corner " << corner;
        }
    }
}

// What the app exports after a framing change is what a stitch made with
// that framing from the start gives, pixel for pixel; and the stitcher's own
// layout recomposed is the stitch itself.
TEST(FramedStitch, RecomposingGivesWhatAFramedStitchGives) {
    SKIP_WITHOUT_SHARED("photos/weir");
    const auto photos = testsupport::photoSet("weir");
    KeepingEngine first;
    ASSERT_EQ(first.engine.stitchImages(photos), nullptr);
    const cv::Mat plain = first.result.clone();
    ASSERT_EQ(first.engine.recompose(Framing{}), nullptr);
    EXPECT_EQ(cv::norm(first.result, plain, cv::NORM_INF), 0);

    const Framing framing{.projection = Projection::Cylindrical, .yaw = 6, .pitch = -4, .roll = 3,
                          .crop = CropMode::Aspect, .aspectWidth = 16, .aspectHeight = 9, .fillEdges = true};
    ASSERT_EQ(first.engine.recompose(framing), nullptr);
    KeepingEngine direct({.framing = framing});
    ASSERT_EQ(direct.engine.stitchImages(photos), nullptr);
    ASSERT_EQ(first.result.size(), direct.result.size());
    EXPECT_EQ(cv::norm(first.result, direct.result, cv::NORM_INF), 0);
    EXPECT_EQ(first.engine.outcome().info.crop, direct.engine.outcome().info.crop);
    EXPECT_NEAR(double(first.result.cols) / first.result.rows, 16.0 / 9.0, 0.01);
    EXPECT_FALSE(direct.engine.outcome().info.invented.empty()) << "16:9 of a wide panorama reaches past the photos";
}

// A scene round the whole circle, equirectangular, 8 pixels a degree from
// 60 degrees up to 60 down: blobs for the features, and a red stripe along
// the horizon.
cv::Mat horizonScene() {
    constexpr int ppd = 8;
    cv::Mat scene(120 * ppd, 360 * ppd, CV_8UC3, cv::Scalar(110, 130, 100));
    cv::RNG rng(11);
    for (int i = 0; i < 6000; ++i) {
        const cv::Point c(rng.uniform(0, scene.cols), rng.uniform(0, scene.rows));
        const cv::Scalar colour(rng.uniform(0, 200), rng.uniform(40, 255), rng.uniform(0, 120));
        cv::circle(scene, c, rng.uniform(3, 22), colour, cv::FILLED, cv::LINE_AA);
    }
    cv::GaussianBlur(scene, scene, cv::Size(3, 3), 0);
    scene.rowRange(60 * ppd - 4, 60 * ppd + 4).setTo(cv::Scalar(0, 0, 255));
    return scene;
}

// A 60-degree shot of the scene by a camera turned `yaw` to the right and
// rolled `roll` degrees about its axis.
cv::Mat shot(const cv::Mat& scene, double yaw, double roll) {
    constexpr int ppd = 8;
    const cv::Size size(640, 480);
    const double f = size.width / (2 * std::tan(30 * kDeg));
    const cv::Matx33d turn(std::cos(yaw * kDeg), 0, std::sin(yaw * kDeg), 0, 1, 0, -std::sin(yaw * kDeg), 0,
                           std::cos(yaw * kDeg));
    const cv::Matx33d tilt(std::cos(roll * kDeg), -std::sin(roll * kDeg), 0, std::sin(roll * kDeg),
                           std::cos(roll * kDeg), 0, 0, 0, 1);
    cv::Mat xmap(size, CV_32F), ymap(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec3d w = turn * (tilt * cv::Vec3d((x - size.width / 2.0) / f, (y - size.height / 2.0) / f, 1));
            const double lon = std::atan2(w[0], w[2]), lat = std::asin(w[1] / cv::norm(w));
            xmap.at<float>(y, x) = float((lon / kDeg + 180) * ppd);
            ymap.at<float>(y, x) = float((lat / kDeg + 60) * ppd);
        }
    }
    cv::Mat out;
    cv::remap(scene, out, xmap, ymap, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

// The red stripe's middle in each column that shows it.
std::vector<cv::Point2d> stripe(const cv::Mat& bgra) {
    std::vector<cv::Point2d> points;
    for (int x = 0; x < bgra.cols; ++x) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < bgra.rows; ++y) {
            const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
            if (p[2] > 170 && p[1] < 70 && p[0] < 70) {
                sum += y;
                ++n;
            }
        }
        if (n >= 3) points.emplace_back(x, sum / n);
    }
    return points;
}

// Degrees the stripe climbs from left to right, fitted over its length.
double stripeAngle(const std::vector<cv::Point2d>& points) {
    cv::Vec4f line;
    std::vector<cv::Point2f> p(points.begin(), points.end());
    cv::fitLine(p, line, cv::DIST_L2, 0, 0.01, 0.01);
    return std::atan2(-line[1], line[0]) / kDeg * (line[0] < 0 ? -1 : 1);
}

// A set shot with the camera rolled 5 degrees comes out with a tilted
// horizon; a line drawn along it makes it level.
TEST(FramedStitch, StraighteningARolledSetLevelsTheDrawnLine) {
    const cv::Mat scene = horizonScene();
    testsupport::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(dir.file("rolled_" + std::to_string(i) + ".png"));
        ASSERT_TRUE(cv::imwrite(paths.back(), shot(scene, -40 + 20 * i, 5)));
    }
    KeepingEngine k;
    ASSERT_EQ(k.engine.stitchImages(paths), nullptr);
    const std::vector<cv::Point2d> before = stripe(k.result);
    ASSERT_GT(before.size(), size_t(k.result.cols) / 2);
    ASSERT_GT(std::abs(stripeAngle(before)), 2.0) << "the rolled set should come out tilted";

    // The line a person draws: two points on the stripe, a quarter in from each side.
    const cv::Point2d a = before[before.size() / 4], b = before[before.size() * 3 / 4];
    const PanoramaInfo& info = k.engine.outcome().info;
    const ShownPanorama shown{info.warpScale, info.canvas, info.crop};
    const auto level = straightened(k.engine.options().framing, shown, a, b, false);
    ASSERT_TRUE(level);
    EXPECT_NEAR(std::abs(level->roll), 5.0, 1.0);
    ASSERT_EQ(k.engine.recompose(*level), nullptr);
    const std::vector<cv::Point2d> after = stripe(k.result);
    ASSERT_GT(after.size(), size_t(k.result.cols) / 2);
    EXPECT_LT(std::abs(stripeAngle(after)), 0.2);
    double lowest = 1e9, highest = -1e9;
    for (const cv::Point2d& p : after) {
        lowest = std::min(lowest, p.y);
        highest = std::max(highest, p.y);
    }
    EXPECT_LT(highest - lowest, 3.0) << "level along its whole length";
}

// A panorama composed in strips through files (a memory limit too small for
// the whole canvas) is framed as the whole canvas is: its whole canvas
// transparent outside the photos, pixel for pixel, and a crop with filled
// edges opaque, with nothing black left.
TEST(FramedStitch, StripsKeepTransparencyAndFillEdges) {
    testsupport::TempDir dir, work;
    const auto photos = samplescene::write(dir.file("sample"));
    const Framing whole{.projection = Projection::Cylindrical, .crop = CropMode::None};
    KeepingEngine inMemory({.framing = whole});
    ASSERT_EQ(inMemory.engine.stitchImages(photos), nullptr);
    ASSERT_FALSE(inMemory.engine.outcome().plan.inStrips);

    KeepingEngine strips({.memoryLimit = 4e6, .workFolder = work.path().string(), .framing = whole});
    ASSERT_EQ(strips.engine.stitchImages(photos), nullptr);
    ASSERT_TRUE(strips.engine.outcome().plan.inStrips);
    ASSERT_EQ(strips.result.size(), inMemory.result.size());
    EXPECT_EQ(cv::norm(strips.result, inMemory.result, cv::NORM_INF), 0);
    cv::Mat alpha;
    cv::extractChannel(strips.result, alpha, 3);
    EXPECT_GT(cv::countNonZero(alpha == 0), 0) << "transparent outside the photos";

    const Framing filled{.projection = Projection::Cylindrical, .crop = CropMode::Aspect, .aspectWidth = 2,
                         .aspectHeight = 1, .fillEdges = true};
    ASSERT_EQ(strips.engine.recompose(filled), nullptr);
    ASSERT_TRUE(strips.engine.outcome().plan.inStrips);
    EXPECT_NEAR(double(strips.result.cols) / strips.result.rows, 2.0, 0.01);
    cv::extractChannel(strips.result, alpha, 3);
    EXPECT_EQ(cv::countNonZero(alpha != 255), 0);
    cv::Mat grey;
    cv::cvtColor(strips.result, grey, cv::COLOR_BGRA2GRAY);
    EXPECT_LT(cv::countNonZero(grey == 0), int(grey.total() / 1000)) << "the edges are filled, not black";
    EXPECT_FALSE(strips.engine.outcome().info.invented.empty());
    EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "no working file left";
}

}  // namespace
