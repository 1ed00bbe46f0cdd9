// What the engine tells of each panorama besides its pixels.

#include "cli/samplescene.h"
#include "stitch/panoramaengine.h"
#include "support/testobserver.h"
#include "support/testsupport.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Gathers what one stitch hands back: the cropped result, the whole composed canvas as the
// observer saw it, and the engine's info about the result.
struct Stitched {
    cv::Mat image;
    cv::Mat uncropped;
    PanoramaInfo info;
};

Stitched stitch(const std::vector<std::string>& paths) {
    Stitched s;
    // The callback reads engine.outcome().info at the moment the image arrives, so the info and
    // the image belong to the same stitch.
    PanoramaEngine engine([&](cv::Mat image) {
        s.image = image;
        s.info = engine.outcome().info;
    });
    testsupport::TestObserver observer;
    // The clone gives s its own pixels, apart from the buffer the observer was handed.
    observer.onUncropped = [&](const cv::Mat& panorama) { s.uncropped = panorama.clone(); };
    engine.setObserver(&observer);
    // The uncropped option is set so that the canvas comparisons in the tests have a composed
    // panorama to check against.
    engine.setOptions({.uncropped = true});
    // A null return is the engine's sign of success.
    EXPECT_EQ(engine.stitchImages(paths), nullptr);
    return s;
}

TEST(PanoramaInfo, SampleStitchDescribesItsPhotosCanvasAndCrop) {
    testsupport::TempDir dir;
    const std::vector<std::string> paths = samplescene::write(dir.file("sample"));
    const Stitched s = stitch(paths);
    ASSERT_FALSE(s.image.empty());

    EXPECT_EQ(s.info.keptPaths, paths);
    EXPECT_TRUE(s.info.leftOutPaths.empty());
    EXPECT_TRUE(s.info.iccProfile.empty()) << "photos without a profile are sRGB";
    // The sample's camera: 800 pixels across 50 degrees.
    const double focal = 400 / std::tan(25 * CV_PI / 180);
    EXPECT_NEAR(s.info.warpScale, focal, focal * 0.002);
    EXPECT_EQ(s.info.canvas.size(), s.uncropped.size()) << "the canvas is the composed panorama";
    ASSERT_EQ(s.info.crop.size(), s.image.size());
    // The intersection equals the crop only when the crop lies wholly inside the canvas.
    ASSERT_EQ(s.info.crop & cv::Rect(cv::Point(), s.uncropped.size()), s.info.crop);
    cv::Mat expected;
    // The canvas is 3-channel and the result 4-channel, so the canvas is converted before the
    // exact comparison.
    cv::cvtColor(s.uncropped(s.info.crop), expected, cv::COLOR_BGR2BGRA);
    EXPECT_EQ(cv::norm(expected, s.image, cv::NORM_INF), 0) << "the crop rectangle is where the pixels came from";
}

TEST(PanoramaInfo, PhotoThatJoinsNothingIsLeftOut) {
    SKIP_WITHOUT_SHARED("photos/weir_noise.jpg");
    std::vector<std::string> paths = testsupport::photoSet("weir");
    ASSERT_EQ(paths.size(), 3u);
    // The noise photo goes in at index 1, so the kept paths are those at 0, 2 and 3.
    paths.insert(paths.begin() + 1, testsupport::sharedPath("photos/weir_noise.jpg").string());
    const Stitched s = stitch(paths);
    EXPECT_EQ(s.info.keptPaths, (std::vector<std::string>{paths[0], paths[2], paths[3]}));
    EXPECT_EQ(s.info.leftOutPaths, std::vector<std::string>{paths[1]});
}

}  // namespace
