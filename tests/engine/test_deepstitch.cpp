// Sets with photos of more than 8 bits per channel are stitched in 16 bits:
// against the 8-bit stitch of the same photos brought to 8 bits (the same
// geometry, the same picture), in strips as in memory, framed, laid out
// again, and with the smooth parts' levels kept.

#include "stitch/panoramaengine.h"
#include "stitch/registrationcache.h"
#include "support/deepfixtures.h"
#include "support/testobserver.h"
#include "support/testsupport.h"

#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace {

// An engine that keeps its last result.
struct KeepingEngine {
    cv::Mat result;
    PanoramaEngine engine{[this](cv::Mat m) { result = m; }};
    explicit KeepingEngine(StitchOptions options = {}) {
        options.keepForRecompose = true;
        engine.setOptions(std::move(options));
    }
};

// Mean of |a - b| over the colour channels, in 8-bit levels.
double meanLevels(const cv::Mat& deep, const cv::Mat& eight) {
    cv::Mat a, b;
    deep.convertTo(a, CV_32F, 1.0 / 257.0);
    eight.convertTo(b, CV_32F);
    const cv::Scalar m = cv::mean(cv::abs(a - b));
    return (m[0] + m[1] + m[2]) / 3;
}

// The same photos at 16 and at 8 bits give panoramas of the same geometry,
// the deep one at 16 bits with its smooth sky holding thousands of levels
// where the 8-bit one holds a few dozen, and the same picture: within a
// level of 8 bits of the 16-bit stitch of mostly 8-bit photos (one 16-bit
// photo makes a set deep), and within what the 8-bit blend itself loses of
// the 8-bit stitch.
TEST(DeepStitch, SameGeometryAndPictureAsTheEightBitStitch) {
    testsupport::TempDir dir;
    const std::pair<std::string, std::optional<deepfixtures::PhotoPair>> sets[] = {
        {"sample", deepfixtures::sample(dir.file("sample"))},
        {"weir", deepfixtures::fromSharedSet("weir", dir.file("weir"))},
    };
    for (const auto& [name, photos] : sets) {
        SCOPED_TRACE(name);
        if (!photos) {
            std::printf("../shared/photos/%s is not available: left out\n", name.c_str());
            continue;
        }
        KeepingEngine deep, eight;
        ASSERT_EQ(deep.engine.stitchImages(photos->deep), nullptr);
        ASSERT_EQ(eight.engine.stitchImages(photos->eight), nullptr);
        ASSERT_EQ(deep.result.type(), CV_16UC4);
        ASSERT_EQ(eight.result.type(), CV_8UC4);
        ASSERT_EQ(deep.result.size(), eight.result.size());
        EXPECT_EQ(deep.engine.outcome().info.canvas, eight.engine.outcome().info.canvas);
        EXPECT_EQ(deep.engine.outcome().info.crop, eight.engine.outcome().info.crop);
        cv::Mat alpha;
        cv::extractChannel(deep.result, alpha, 3);
        EXPECT_EQ(cv::countNonZero(alpha != 65535), 0) << "opaque";

        // The middle photo deep, the others at 8 bits: the whole set is
        // stitched in 16 bits, and differs from the deep stitch by the 8-bit
        // photos' rounding alone. (In one folder: photos are taken in the
        // order of their paths.)
        std::vector<std::string> mixed;
        std::filesystem::create_directories(dir.file(name + "-mixed"));
        for (size_t i = 0; i < photos->eight.size(); ++i) {
            const std::string& from = i == photos->eight.size() / 2 ? photos->deep[i] : photos->eight[i];
            mixed.push_back(dir.file(name + "-mixed/" + std::filesystem::path(from).filename().string()));
            std::filesystem::copy_file(from, mixed.back());
        }
        KeepingEngine oneDeep;
        ASSERT_EQ(oneDeep.engine.stitchImages(mixed), nullptr);
        ASSERT_EQ(oneDeep.result.type(), CV_16UC4);
        ASSERT_EQ(oneDeep.engine.outcome().info.canvas, deep.engine.outcome().info.canvas);
        // The border crop follows pixels at the edge of black, which the
        // rounding may tip: compared where both crops hold.
        const cv::Rect crop = deep.engine.outcome().info.crop, otherCrop = oneDeep.engine.outcome().info.crop;
        const cv::Rect common = crop & otherCrop;
        ASSERT_GT(common.area(), crop.area() * 95 / 100);
        cv::Mat oneDeepEight;
        oneDeep.result(common - otherCrop.tl()).convertTo(oneDeepEight, CV_8U, 1.0 / 257.0);
        const double fromRounding = meanLevels(deep.result(common - crop.tl()), oneDeepEight);
        EXPECT_LT(fromRounding, 1.0);

        // OpenCV's 8-bit blend truncates every weighted term and every
        // normalised value toward zero: its panorama comes out darker and
        // noisier than the exact blend by a level or two (the deep blend is
        // exact to 14 bits: BandBlender's deep test).
        const double fromBlend = meanLevels(deep.result, eight.result);
        EXPECT_LT(fromBlend, 3.0);
        std::printf("%s: %d x %d; mean difference from the 16-bit stitch of mostly 8-bit photos %.2f, from the "
                    "8-bit stitch %.2f levels of 8 bits\n",
                    name.c_str(), deep.result.cols, deep.result.rows, fromRounding, fromBlend);

        if (name == "sample") {
            // The sky's top rows, clouds and all.
            const cv::Rect sky(0, 0, deep.result.cols, deep.result.rows / 6);
            EXPECT_GT(deepfixtures::distinctLevels(deep.result, 0, sky), 1000u);
            EXPECT_LT(deepfixtures::distinctLevels(eight.result, 0, sky), 256u);

            // Stitched again from what the registration cache knows (the
            // photos are not decoded until they are composed): still deep.
            KeepingEngine cached({.cache = std::make_shared<RegistrationCache>()});
            ASSERT_EQ(cached.engine.stitchImages(photos->deep), nullptr);
            ASSERT_EQ(cached.engine.stitchImages(photos->deep), nullptr);
            ASSERT_EQ(cached.result.type(), CV_16UC4);
            EXPECT_EQ(cv::norm(cached.result, deep.result, cv::NORM_INF), 0);
        }
    }
}

// A deep panorama composed in strips through files is the one composed in
// memory, pixel for pixel, at 16 bits: with the border crop, and framed with
// its whole canvas transparent outside the photos; laid out again with
// filled edges, it stays deep and opaque.
TEST(DeepStitch, StripsFramingsAndRecomposingStayDeep) {
    testsupport::TempDir dir, work;
    const std::vector<std::string> photos = deepfixtures::sample(dir.file("sample")).deep;
    const Framing whole{.projection = Projection::Cylindrical, .crop = CropMode::None};
    for (const Framing& framing : {Framing{}, whole}) {
        SCOPED_TRACE(framing.isDefault() ? "border crop" : "whole canvas");
        KeepingEngine inMemory({.framing = framing});
        ASSERT_EQ(inMemory.engine.stitchImages(photos), nullptr);
        ASSERT_FALSE(inMemory.engine.outcome().plan.inStrips);
        KeepingEngine strips({.memoryLimit = 4e6, .workFolder = work.path().string(), .framing = framing});
        ASSERT_EQ(strips.engine.stitchImages(photos), nullptr);
        ASSERT_TRUE(strips.engine.outcome().plan.inStrips);
        ASSERT_EQ(strips.result.type(), CV_16UC4);
        ASSERT_EQ(strips.result.size(), inMemory.result.size());
        EXPECT_EQ(cv::norm(strips.result, inMemory.result, cv::NORM_INF), 0);
        EXPECT_EQ(strips.engine.outcome().info.crop, inMemory.engine.outcome().info.crop);
        cv::Mat alpha;
        cv::extractChannel(strips.result, alpha, 3);
        if (framing.isDefault()) {
            EXPECT_EQ(cv::countNonZero(alpha != 65535), 0);
            continue;
        }
        EXPECT_GT(cv::countNonZero(alpha == 0), 0) << "transparent outside the photos";
        EXPECT_EQ(cv::countNonZero((alpha != 0) & (alpha != 65535)), 0);

        const Framing filled{.projection = Projection::Cylindrical, .crop = CropMode::Aspect, .aspectWidth = 2,
                             .aspectHeight = 1, .fillEdges = true};
        ASSERT_EQ(strips.engine.recompose(filled), nullptr);
        ASSERT_TRUE(strips.engine.outcome().plan.inStrips);
        ASSERT_EQ(strips.result.type(), CV_16UC4);
        EXPECT_FALSE(strips.engine.outcome().info.invented.empty());
        cv::extractChannel(strips.result, alpha, 3);
        EXPECT_EQ(cv::countNonZero(alpha != 65535), 0);
        cv::Mat eight, grey;
        strips.result.convertTo(eight, CV_8U, 1.0 / 257.0);
        cv::cvtColor(eight, grey, cv::COLOR_BGRA2GRAY);
        EXPECT_LT(cv::countNonZero(grey == 0), int(grey.total() / 1000)) << "the edges are filled, not black";
    }
    EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "no working file left";
}

}  // namespace
