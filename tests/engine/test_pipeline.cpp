// The pipeline's own building blocks against OpenCV's: the warp's maps, the
// multi-band blend (whole and in strips), the tiled file, the progress figure
// and the choice between the whole canvas and strips.

#include "imageio/tiffpages.h"
#include "imageio/tiledimage.h"
#include "stitch/blending.h"
#include "stitch/messages.h"
#include "stitch/progress.h"
#include "stitch/registration.h"
#include "stitch/stripcomposition.h"
#include "stitch/warping.h"
#include "stitch/weakestlink.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A camera looking `yaw` to the side and `pitch` up, focal length `f`.
cv::detail::CameraParams camera(double f, cv::Size size, double yaw, double pitch) {
    cv::detail::CameraParams c;
    c.focal = f;
    c.ppx = size.width / 2.0;
    c.ppy = size.height / 2.0;
    const cv::Matx33d turn(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
    const cv::Matx33d tilt(1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch), std::cos(pitch));
    cv::Mat(turn * tilt).convertTo(c.R, CV_32F);
    return c;
}

TEST(PhotoWarp, MapsAreTheWarpersOwnInAnyBandOfRows) {
    cv::RNG rng(3);
    for (int i = 0; i < 6; ++i) {
        const cv::Size size(rng.uniform(50, 400), rng.uniform(40, 300));
        Canvas canvas;
        canvas.warpScale = float(rng.uniform(200.0, 900.0));
        canvas.cameras.push_back(camera(canvas.warpScale * rng.uniform(0.8, 1.2), size, rng.uniform(-1.0, 1.0),
                                        rng.uniform(-0.5, 0.5)));
        cv::Mat K;
        canvas.cameras[0].K().convertTo(K, CV_32F);
        cv::detail::SphericalWarper warper(canvas.warpScale);
        cv::Mat xmap, ymap;
        const cv::Rect roi = warper.buildMaps(size, K, canvas.cameras[0].R, xmap, ymap);
        canvas.corners.push_back(roi.tl());
        canvas.sizes.push_back(cv::Size(roi.width + 1, roi.height + 1));
        const PhotoWarp warp(canvas, 0, canvas.cameras[0].R);
        ASSERT_EQ(warp.roi().size(), xmap.size());
        for (const auto& [y0, y1] : {std::pair{0, xmap.rows}, std::pair{xmap.rows / 3, xmap.rows / 2}}) {
            cv::Mat bx, by;
            warp.buildMaps(y0, y1, bx, by);
            EXPECT_EQ(cv::norm(bx, xmap.rowRange(y0, y1), cv::NORM_INF), 0) << "photo " << i;
            EXPECT_EQ(cv::norm(by, ymap.rowRange(y0, y1), cv::NORM_INF), 0) << "photo " << i;
        }
    }
}

// A photo over the pole of the sphere is warped round the whole circle,
// wider than remap takes at once: its rows still come, pixel for pixel what
// remap gives with the same maps on narrower pieces.
TEST(PhotoWarp, PhotoOverThePoleWiderThanRemapTakes) {
    const cv::Size size(200, 150);
    Canvas canvas;
    canvas.warpScale = 6000.f;   // the full circle is 2 pi x 6000 = 37,699 pixels wide
    canvas.cameras.push_back(camera(3000, size, 0.3, CV_PI / 2));   // looking straight up
    cv::Mat K;
    canvas.cameras[0].K().convertTo(K, CV_32F);
    cv::detail::SphericalWarper warper(canvas.warpScale);
    const cv::Rect roi = warper.warpRoi(size, K, canvas.cameras[0].R);
    canvas.corners.push_back(roi.tl());
    canvas.sizes.push_back(roi.size());
    const PhotoWarp warp(canvas, 0, canvas.cameras[0].R);
    ASSERT_GT(warp.roi().width, 32767);

    cv::Mat photo(size, CV_8UC3);
    cv::RNG(5).fill(photo, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Mat coverage(size, CV_8U, cv::Scalar(255));
    const int y0 = 10, y1 = 42;
    cv::Mat image, mask, xmap, ymap;
    ASSERT_NO_THROW(warp.warpRows(photo, coverage, y0, y1, image, mask));
    warp.buildMaps(y0, y1, xmap, ymap);
    ASSERT_EQ(image.size(), xmap.size());
    for (const cv::Range columns : {cv::Range(10000, 30000), cv::Range(xmap.cols - 20000, xmap.cols)}) {
        cv::Mat expected, expectedMask;
        cv::remap(photo, expected, xmap.colRange(columns), ymap.colRange(columns), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        cv::remap(coverage, expectedMask, xmap.colRange(columns), ymap.colRange(columns), cv::INTER_NEAREST,
                  cv::BORDER_CONSTANT);
        EXPECT_EQ(cv::norm(image.colRange(columns), expected, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(mask.colRange(columns), expectedMask, cv::NORM_INF), 0);
    }
    EXPECT_GT(cv::countNonZero(mask), 0);
}

struct Feed {
    cv::Mat image, mask;
    cv::Point tl;
};

// Overlapping textured pieces with soft-edged masks, as warped photos are.
std::vector<Feed> randomFeeds(cv::RNG& rng, cv::Rect& roi) {
    std::vector<Feed> feeds;
    roi = {};
    for (int i = 0; i < 4; ++i) {
        Feed f;
        const cv::Size size(rng.uniform(150, 420), rng.uniform(200, 700));
        f.image.create(size, CV_8UC3);
        rng.fill(f.image, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::GaussianBlur(f.image, f.image, cv::Size(5, 5), 0);
        f.mask = cv::Mat::zeros(size, CV_8U);
        cv::ellipse(f.mask, {size.width / 2, size.height / 2}, {size.width / 2, size.height / 2}, 0, 0, 360, 255, cv::FILLED);
        cv::GaussianBlur(f.mask, f.mask, cv::Size(9, 9), 0);
        f.tl = {rng.uniform(-300, 300), rng.uniform(-100, 400)};
        roi = roi.empty() ? cv::Rect(f.tl, size) : roi | cv::Rect(f.tl, size);
        feeds.push_back(f);
    }
    return feeds;
}

// The whole-canvas blend is OpenCV's, value for value; strips blend the
// same values as the whole canvas once their margins are cut off.
TEST(BandBlender, MatchesOpenCVsAndItsStripsMatchTheWhole) {
    cv::RNG rng(5);
    for (int trial = 0; trial < 3; ++trial) {
        cv::Rect roi;
        const std::vector<Feed> feeds = randomFeeds(rng, roi);

        cv::detail::MultiBandBlender reference(false, 5, CV_32F);
        reference.prepare(roi);
        for (const Feed& f : feeds) {
            cv::Mat s;
            f.image.convertTo(s, CV_16S);
            reference.feed(s, f.mask, f.tl);
        }
        cv::Mat expected, expectedMask;
        reference.blend(expected, expectedMask);

        const int bands = BandBlender::bandsFor(roi, 5);
        BandBlender whole;
        whole.prepare(roi, bands);
        for (const Feed& f : feeds) whole.feed(f.image, f.mask, f.tl);
        cv::Mat actual, actualMask;
        whole.blend(actual, actualMask);
        ASSERT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0) << "trial " << trial;
        ASSERT_EQ(cv::norm(actualMask, expectedMask, cv::NORM_INF), 0);

        const int strip = 64, margin = stripMargin(bands);
        for (int top = 0; top < roi.height; top += strip) {
            const int bottom = std::min(roi.height, top + strip);
            const int roiTop = std::max(0, top - margin), roiBottom = std::min(roi.height, bottom + margin);
            BandBlender part;
            part.prepare(cv::Rect(roi.x, roi.y + roiTop, roi.width, roiBottom - roiTop), bands);
            for (const Feed& f : feeds) {
                // Only the rows that reach the strip, as the strip path feeds them.
                const int y0 = std::max(f.tl.y, roi.y + roiTop) - f.tl.y;
                const int y1 = std::min(f.tl.y + f.image.rows, roi.y + roiBottom) - f.tl.y;
                if (y0 >= y1) continue;
                part.feed(f.image.rowRange(y0, y1), f.mask.rowRange(y0, y1), {f.tl.x, f.tl.y + y0});
            }
            cv::Mat rows, rowsMask;
            part.blend(rows, rowsMask);
            ASSERT_EQ(cv::norm(rows.rowRange(top - roiTop, bottom - roiTop), expected.rowRange(top, bottom), cv::NORM_INF), 0)
                << "trial " << trial << " strip at " << top;
        }
    }
}

// A deep blend is OpenCV's multi-band blend of the photos' 14 upper bits
// (fed as CV_16SC3), value for value, with its sums in 32 bits: a smooth
// 16-bit ramp cut into overlapping photos keeps thousands of levels, whole
// or in strips; an even colour stays even; and where four photos cover the
// same pixels at full white, which OpenCV's 16-bit sums wrap round, it stays white.
TEST(BandBlender, DeepBlendIsOpenCVsOnFourteenBitsWithoutWrapping) {
    const cv::Rect roi(-40, 30, 900, 500);
    struct Case {
        const char* what;
        std::function<uint16_t(int x, int y)> value;   // in panorama coordinates
        int hardMasks;                                  // 0: soft-edged photos; n: n photos over all of it
    };
    const Case cases[] = {
        {"ramp", [](int x, int y) { return uint16_t(4000 + 40 * (x + 40) + 20 * (y - 30)); }, 0},
        {"even colour", [](int, int) { return uint16_t(40000); }, 0},
        {"white under four", [](int, int) { return uint16_t(65535); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Feed> feeds;
        const int pieces = c.hardMasks ? c.hardMasks : 4;
        for (int i = 0; i < pieces; ++i) {
            Feed f;
            f.tl = c.hardMasks ? roi.tl() : cv::Point(roi.x + i * 200, roi.y + (i % 2) * 40);
            const cv::Size size = c.hardMasks ? roi.size() : cv::Size(300, roi.height - 40);
            f.image.create(size, CV_16UC3);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) f.image.at<cv::Vec3w>(y, x) = cv::Vec3w::all(c.value(f.tl.x + x, f.tl.y + y));
            f.mask = cv::Mat(size, CV_8U, cv::Scalar(255));
            if (!c.hardMasks) {
                f.mask.setTo(0);
                cv::ellipse(f.mask, {size.width / 2, size.height / 2}, {size.width / 2, size.height / 2}, 0, 0, 360, 255,
                            cv::FILLED);
                cv::GaussianBlur(f.mask, f.mask, cv::Size(31, 31), 0);
            }
            feeds.push_back(f);
        }
        const int bands = BandBlender::bandsFor(roi, 5);
        BandBlender whole;
        whole.prepare(roi, bands, true);
        for (const Feed& f : feeds) whole.feed(f.image, f.mask, f.tl);
        cv::Mat blended, covered, deep;
        whole.blend(blended, covered);
        BandBlender::toPhotoDepth(blended, deep, true);
        ASSERT_EQ(deep.type(), CV_16UC3);
        ASSERT_GT(cv::countNonZero(covered), roi.area() / 2);

        if (c.what == std::string("ramp")) {
            cv::detail::MultiBandBlender reference(false, bands, CV_32F);
            reference.prepare(roi);
            for (const Feed& f : feeds) {
                cv::Mat fourteen;
                f.image.convertTo(fourteen, CV_16S, 1.0 / (1 << BandBlender::kDeepShift));
                reference.feed(fourteen, f.mask, f.tl);
            }
            cv::Mat expected, expectedMask;
            reference.blend(expected, expectedMask);
            EXPECT_EQ(cv::norm(blended, expected, cv::NORM_INF), 0);
            EXPECT_EQ(cv::norm(covered, expectedMask, cv::NORM_INF), 0);
            std::set<uint16_t> levels;
            for (int y = 0; y < deep.rows; ++y)
                for (int x = 0; x < deep.cols; ++x)
                    if (covered.at<uchar>(y, x)) levels.insert(deep.at<cv::Vec3w>(y, x)[0]);
            EXPECT_GT(levels.size(), 5000u);
        } else {
            // Where the photos' weights are more than a trace: a sum of a few
            // truncated terms is off by its share of them near zero weight.
            cv::Mat inside;
            cv::erode(covered, inside, cv::Mat(), cv::Point(-1, -1), 16);
            cv::Mat expected(roi.size(), CV_16UC3, cv::Scalar::all(c.value(0, 0)));
            cv::Mat difference;
            cv::absdiff(deep, expected, difference);
            // A 14-bit step (4 units) of truncation per band at most: a
            // tenth of an 8-bit level.
            EXPECT_LE(cv::norm(difference, cv::NORM_INF, inside), 4 * (bands + 1));
            continue;
        }

        // Strips blend the same values as the whole once their margins are cut off.
        const int strip = 64, margin = stripMargin(bands);
        for (int top = 0; top < roi.height; top += strip) {
            const int bottom = std::min(roi.height, top + strip);
            const int roiTop = std::max(0, top - margin), roiBottom = std::min(roi.height, bottom + margin);
            BandBlender part;
            part.prepare(cv::Rect(roi.x, roi.y + roiTop, roi.width, roiBottom - roiTop), bands, true);
            for (const Feed& f : feeds) {
                const int y0 = std::max(f.tl.y, roi.y + roiTop) - f.tl.y;
                const int y1 = std::min(f.tl.y + f.image.rows, roi.y + roiBottom) - f.tl.y;
                if (y0 >= y1) continue;
                part.feed(f.image.rowRange(y0, y1), f.mask.rowRange(y0, y1), {f.tl.x, f.tl.y + y0});
            }
            cv::Mat rows, rowsMask;
            part.blend(rows, rowsMask);
            ASSERT_EQ(cv::norm(rows.rowRange(top - roiTop, bottom - roiTop), blended.rowRange(top, bottom), cv::NORM_INF), 0)
                << "strip at " << top;
        }
    }
}

TEST(BandBlender, FeedStopsBetweenBandsWhenCancelled) {
    struct CancelAfter final : Progress {
        int reportsLeft;
        explicit CancelAfter(int n) : reportsLeft(n) {}
        void stage(Stage, double) override { --reportsLeft; }
        bool cancelled() const override { return reportsLeft <= 0; }
    } progress(2);
    cv::RNG rng(9);
    cv::Rect roi;
    const std::vector<Feed> feeds = randomFeeds(rng, roi);
    BandBlender blender;
    blender.prepare(roi, 5);
    EXPECT_THROW(blender.feed(feeds[0].image, feeds[0].mask, feeds[0].tl, &progress), StitchCancelled);
}

// 8-bit and deep panoramas alike.
TEST(TiledImage, RowsWrittenInBandsReadBackByRegion) {
  for (const int depth : {CV_8U, CV_16U}) {
    SCOPED_TRACE(depth == CV_8U ? "8 bits" : "16 bits");
    testsupport::TempDir dir;
    cv::RNG rng(2);
    const cv::Size size(700, 530);   // not whole tiles either way
    cv::Mat image(size, CV_MAKETYPE(depth, 3));
    rng.fill(image, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(depth == CV_8U ? 256 : 65536));
    const std::string path = dir.file("panorama.tif");
    {
        TiledImageWriter writer(path, size, 3, depth);
        for (int y = 0; y < size.height;) {
            const int rows = std::min(size.height - y, rng.uniform(1, 300));
            writer.append(image.rowRange(y, y + rows));
            y += rows;
        }
        writer.finish();
    }
    const TiledImageReader reader(path);
    EXPECT_EQ(reader.size(), size);
    EXPECT_EQ(reader.depth(), depth);
    EXPECT_EQ(cv::norm(reader.read({0, 0, size.width, size.height}), image, cv::NORM_INF), 0);
    const cv::Rect part(250, 255, 300, 20);
    EXPECT_EQ(cv::norm(reader.read(part), image(part), cv::NORM_INF), 0);
    // Outside the image: the colour asked for.
    const cv::Mat edge = reader.read({size.width - 2, 0, 4, 2}, cv::Scalar(1, 0, 0));
    EXPECT_EQ(cv::norm(edge(cv::Rect(3, 0, 1, 1)), cv::Mat(1, 1, image.type(), cv::Scalar(1, 0, 0)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(edge(cv::Rect(0, 0, 1, 1)), image(cv::Rect(size.width - 2, 0, 1, 1)), cv::NORM_INF), 0);
    // Reduced: an area average, band by band.
    cv::Mat expected;
    cv::resize(image, expected, {175, 132}, 0, 0, cv::INTER_AREA);
    EXPECT_LE(cv::norm(reader.readReduced({0, 0, size.width, size.height}, {175, 132}), expected, cv::NORM_INF), 1);

    // A panorama on disk owns its file.
    {
        DiskPanorama panorama(path, cv::Rect(10, 20, 100, 50));
        EXPECT_EQ(panorama.depth(), depth);
        EXPECT_EQ(cv::norm(panorama.rows(5, 15), image(cv::Rect(10, 25, 100, 10)), cv::NORM_INF), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// A working file that cannot be written says why, in the system's words:
// a full disk is named as one.
TEST(TiledImage, AFailedWriteSaysWhy) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    std::string message;
    try {
        TiledImageWriter writer("/dev/full", {600, 600});
        writer.append(cv::Mat(600, 600, CV_8UC3, cv::Scalar::all(9)));
        writer.finish();
    } catch (const TiledImageError& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("/dev/full"), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
}

// A TIFF whose first page is a small preview: the photo is the largest page,
// read whole and upright.
TEST(TiffPages, TheLargestPageIsThePhoto) {
    testsupport::TempDir dir;
    cv::Mat large(150, 200, CV_8UC3);
    cv::randu(large, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Mat preview(30, 40, CV_8UC3, cv::Scalar(0, 0, 255));
    auto bytesOf = [&](const std::vector<cv::Mat>& pages) {
        const std::string path = dir.file("pages.tif");
        EXPECT_TRUE(cv::imwritemulti(path, pages));
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string two = bytesOf({preview, large, preview});
    const std::optional<TiffPage> page = largestTiffPage(two);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->index, 1);
    EXPECT_EQ(cv::Size(page->width, page->height), large.size());
    EXPECT_EQ(page->pages, 3);
    cv::Mat bgr, coverage;
    ASSERT_TRUE(readTiffPage(two, page->index, 128, bgr, &coverage));
    EXPECT_EQ(cv::norm(bgr, large, cv::NORM_INF), 0);
    EXPECT_TRUE(coverage.empty()) << "opaque";

    const std::optional<TiffPage> one = largestTiffPage(bytesOf({large}));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->index, 0);
    EXPECT_EQ(one->pages, 1);
    EXPECT_FALSE(largestTiffPage("II*\0 not a directory"));
    EXPECT_FALSE(readTiffPage(two, 7, 128, bgr, nullptr));
}

TEST(WeakestLink, IsTheWeakestPairThatHoldsTheGroupTogether) {
    // Four photos: 0-1 and 2-3 strong, 1-2 the only bridge, weak; 0-3 too weak to join.
    const std::vector<double> four{
        0, 4.0, 0, 0.6,
        4.0, 0, 1.2, 0,
        0, 1.2, 0, 3.5,
        0.6, 0, 3.5, 0,
    };
    const WeakestLink link = weakestLink(four, 4, 1.0);
    EXPECT_EQ(std::minmax(link.a, link.b), std::minmax(1, 2));
    EXPECT_DOUBLE_EQ(link.confidence, 1.2);
    // A stronger second bridge takes over: the tree goes through it.
    std::vector<double> bridged = four;
    bridged[0 * 4 + 3] = bridged[3 * 4 + 0] = 2.0;
    const WeakestLink strong = weakestLink(bridged, 4, 1.0);
    EXPECT_EQ(std::minmax(strong.a, strong.b), std::minmax(0, 3));
    EXPECT_DOUBLE_EQ(strong.confidence, 2.0);
    // Two photos: their one pair; none joined: nothing.
    EXPECT_DOUBLE_EQ(weakestLink({0, 1.1, 0.9, 0}, 2, 1.0).confidence, 1.1);
    EXPECT_EQ(weakestLink({0, 0.5, 0.5, 0}, 2, 1.0).a, -1);
}

// When the cameras cannot be refined, a weak weakest pair is the diagnosis:
// named by the photos' places in the set, in list order, and worded so.
TEST(WeakestLink, AWeakOneSaysThePhotosDoNotBelongTogether) {
    Registration reg;
    reg.kept = {5, 2, 7};   // in processing order
    const double joins[3][3] = {{0, 2.6, 1.2}, {2.6, 0, 0.4}, {1.2, 0.4, 0}};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            reg.matches.emplace_back();
            reg.matches.back().confidence = joins[a][b];
        }
    StitchSettings settings;
    const std::optional<ClosestPair> weak = weakJoin(reg, settings);
    ASSERT_TRUE(weak);
    EXPECT_EQ(weak->first, 5);
    EXPECT_EQ(weak->second, 7);
    EXPECT_DOUBLE_EQ(weak->confidence, 1.2);
    settings.weakMatchConfidence = 1.1;
    EXPECT_FALSE(weakJoin(reg, settings)) << "held together strongly enough: some other fault";

    StitchOutcome outcome{.kind = StitchOutcome::Kind::CameraRefinement};
    EXPECT_EQ(failureReason(outcome), "The directions of the photos could not be refined.");
    outcome.photos = {"/set/weir.jpg", "/set/flat.jpg"};
    outcome.bestConfidence = 1.2;
    EXPECT_EQ(failureReason(outcome), "The photos do not seem to belong together: the weakest pair that joins them, "
                                      "\"weir.jpg\" and \"flat.jpg\", matches only faintly (match confidence 1.20).");
}

TEST(JobProgress, NeverGoesBackAndEndsAtOneThoughThePlanChanges) {
    std::atomic<int32_t> cancel{0};
    std::vector<double> seen;
    JobProgress progress(cancel, [&](const ProgressReport& r) { seen.push_back(r.overall); });
    progress.plan({1, 1, 1, 1, 1, 1, 1, 1});
    for (Stage s : {Stage::Reading, Stage::Features, Stage::Matching, Stage::Cameras})
        for (double f : {0.5, 1.0}) progress.stage(s, f);
    const double before = seen.back();
    // The panorama turns out large: composing now outweighs all the rest.
    progress.plan({1, 1, 1, 1, 1, 100, 1, 1});
    progress.stage(Stage::Seams, 0.0);
    EXPECT_GE(seen.back(), before);
    for (Stage s : {Stage::Seams, Stage::Composing, Stage::Cropping, Stage::Writing})
        for (double f : {0.3, 1.0}) progress.stage(s, f);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_FALSE(progress.cancelled());
    cancel = 1;
    EXPECT_THROW(progress.check(), StitchCancelled);
}

TEST(CompositionPlan, WholeCanvasWhenItFitsElseStripsOnTheTilesGrid) {
    Canvas canvas;
    canvas.roi = cv::Rect(-3000, 100, 30000, 4000);
    for (int i = 0; i < 12; ++i) canvas.sizes.push_back(cv::Size(5200, 4000));
    const CompositionPlan roomy = planComposition(canvas, 5, 16e9, 1e9);
    EXPECT_FALSE(roomy.inStrips);
    const CompositionPlan tight = planComposition(canvas, 5, 1e9, 0);
    ASSERT_TRUE(tight.inStrips);
    EXPECT_GT(tight.stripRows, 0);
    EXPECT_EQ(tight.stripRows % kTileSize, 0);
    EXPECT_EQ(tight.marginRows % 32, 0);
    EXPECT_LE(tight.peakBytes, 1e9);
    // The spilled photos and the tiled panorama.
    EXPECT_NEAR(tight.diskBytes, 4.0 * 12 * 5200 * 4000 + 3.0 * 30000 * 4000, 1e6);
    // Far too little memory still gives one row of tiles, over budget.
    EXPECT_EQ(planComposition(canvas, 5, 1e6, 0).stripRows, kTileSize);

    // A deep canvas counts its wider pixels: what holds the 8-bit canvas
    // whole sends it through strips, twice the bytes on disk.
    Canvas deep = canvas;
    deep.deep = true;
    EXPECT_GT(wholeCanvasBytes(deep), 1.5 * wholeCanvasBytes(canvas));
    EXPECT_TRUE(planComposition(deep, 5, wholeCanvasBytes(canvas), 0).inStrips);
    const CompositionPlan deepTight = planComposition(deep, 5, 1e9, 0);
    ASSERT_TRUE(deepTight.inStrips);
    EXPECT_NEAR(deepTight.diskBytes, 2 * tight.diskBytes, 1e6);
    EXPECT_LT(deepTight.stripRows, tight.stripRows);
    EXPECT_LE(deepTight.peakBytes, 1e9);
}

}  // namespace

