// Saved panoramas carry their photos' metadata, colour profile and sphere in
// every format that can hold them, and the view shows them in the display's
// colours.

#include "export/imagesaver.h"
#include "fakeengine.h"
#include "platform/notificationnames.h"
#include "resultview/imageprocessview.h"
#include "resultview/stitchresult.h"
#include "support/metadatafixtures.h"
#include "support/scripteddialogs.h"
#include "viewtestsupport.h"

#include <QColorSpace>
#include <QColorTransform>

#include <opencv2/imgcodecs.hpp>

namespace mf = metadatafixtures;

namespace {

// Three tagged photos, the middle one the reference and the last the earliest.
PanoramaInfo taggedPanorama(const testsupport::TempDir& dir) {
    // Each photo is a small flat JPEG whose grey level is 40 × i, so the three differ in their
    // pixels as well as in their tags.
    PanoramaInfo info;
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir.file("photo" + std::to_string(i) + ".jpg");
        cv::imwrite(path, cv::Mat(60, 80, CV_8UC3, cv::Scalar::all(40 * i)));
        // The day digit is 5 - i, so photo 0 has the latest day and photo 2 the earliest; the
        // saved DateTimeOriginal must be photo 2's.
        mf::Tags tags = mf::cameraTags("Cam" + std::to_string(i), "2023:10:0" + std::to_string(5 - i) + " 08:00:00");
        // Only the reference photo gets a non-default orientation, so the check that the saved
        // Orientation is 1 shows that it is not copied from that photo.
        if (i == 1) tags["Exif.Image.Orientation"] = "8";
        mf::writeTags(path, tags);
        info.keptPaths.push_back(path);
    }
    // At this scale a full turn is 2π × 1000/π = 2000 pixels wide, the FullPanoWidthPixels that
    // the stripped save must carry.
    info.warpScale = 1000 / CV_PI;
    info.canvas = cv::Rect(-400, 300, 900, 400);
    info.crop = cv::Rect(20, 30, 320, 200);
    // A non-sRGB profile, so a saved profile can only have come from the panorama and not from a
    // default.
    info.iccProfile = mf::displayP3Profile();
    return info;
}

TEST(SaveMetadata, EveryFormatThatCanCarriesTheTagsProfileAndSphere) {
    testsupport::TempDir dir;
    const PanoramaInfo info = taggedPanorama(dir);
    const cv::Mat image = viewtest::texturedImage(info.crop.size());
    struct Case { const char* ext; bool carries; };
    // The first four formats must carry tags, XMP and the profile; GIF and BMP must carry none of
    // them.
    for (const Case& c : {Case{"jpg", true}, Case{"tif", true}, Case{"png", true}, Case{"jpf", true},
                          Case{"gif", false}, Case{"bmp", false}}) {
        SCOPED_TRACE(c.ext);
        const std::string path = dir.file(std::string("pano.") + c.ext);
        std::vector<std::string> notes;
        std::string error;
        // Asks for the photos' metadata and collects notes; an empty notes list means no format
        // fell back or dropped anything silently.
        ASSERT_TRUE(saveImageFile(path, image, SaveMetadata{&info, true, &notes}, &error)) << error;
        EXPECT_TRUE(notes.empty());
        const std::string plain = dir.file(std::string("plain.") + c.ext);
        // The same pixels saved with no metadata give the reference to compare against, so the
        // metadata must not change the image data.
        ASSERT_TRUE(saveImageFile(plain, image));
        if (std::string(c.ext) != "gif") {   // OpenCV reads no GIF
            const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
            const cv::Mat expected = cv::imread(plain, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(back.size(), expected.size());
            EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0) << "the pixels are those of a file without metadata";
        }
        const mf::ReadBack saved = mf::readBack(path);
        // Formats that cannot hold metadata must not have any written into them in some other way.
        if (!c.carries) {
            EXPECT_TRUE(saved.tags.empty());
            EXPECT_TRUE(saved.icc.empty());
            continue;
        }
        // Make and Model come from the reference photo (i = 1), while DateTimeOriginal comes from
        // the earliest photo.
        EXPECT_EQ(saved["Exif.Image.Make"], "Cam1");
        EXPECT_EQ(saved["Exif.Image.Model"], "Cam1 Model 7");
        EXPECT_EQ(saved["Exif.Photo.DateTimeOriginal"], "2023:10:03 08:00:00");
        EXPECT_EQ(saved["Exif.GPSInfo.GPSLatitude"], "47/1 29/1 3000/100");
        EXPECT_EQ(saved["Exif.Image.Copyright"], "(c) 2024 Ada Photographer");
        EXPECT_EQ(saved["Exif.Image.Orientation"], "1");
        // The pixel dimension is the crop's width of 320, not that of any source photo.
        EXPECT_EQ(saved["Exif.Photo.PixelXDimension"], "320");
        EXPECT_EQ(saved["Xmp.dc.creator"], "Ada Photographer");
        EXPECT_EQ(saved["Xmp.GPano.CroppedAreaLeftPixels"], "620");
        EXPECT_EQ(saved.icc, info.iccProfile);
    }
}

TEST(SaveMetadata, WithoutPhotoMetadataOrInfo) {
    testsupport::TempDir dir;
    const PanoramaInfo info = taggedPanorama(dir);
    const cv::Mat image = viewtest::texturedImage(info.crop.size());
    // The false flag leaves out the photos' own tags, but the profile and the sphere description
    // are derived from the panorama and are still written.
    ASSERT_TRUE(saveImageFile(dir.file("stripped.jpg"), image, SaveMetadata{&info, false, nullptr}));
    const mf::ReadBack stripped = mf::readBack(dir.file("stripped.jpg"));
    EXPECT_FALSE(stripped.hasGroup("Exif.")) << "nothing of the camera, date or place";
    EXPECT_FALSE(stripped.has("Xmp.dc.creator"));
    EXPECT_EQ(stripped.icc, info.iccProfile) << "the colours still mean what they meant";
    EXPECT_EQ(stripped["Xmp.GPano.FullPanoWidthPixels"], "2000");

    // The overload without SaveMetadata writes no tags and no profile at all.
    ASSERT_TRUE(saveImageFile(dir.file("bare.jpg"), image));
    const mf::ReadBack bare = mf::readBack(dir.file("bare.jpg"));
    EXPECT_TRUE(bare.tags.empty());
    EXPECT_TRUE(bare.icc.empty());
}

// The view draws a Display P3 panorama converted to the display's colours,
// and exports it with its own values and profile.
TEST(DisplayColours, ViewShowsTheProfiledPanoramaInScreenColours) {
    viewtest::Watchdog watchdog(90);
    viewtest::CacheDirScope cache;
    ScopedScriptedDialogs dialogs;
    // The view and the fake engine share this state, so the test can script what the engine
    // delivers.
    auto shared = std::make_shared<FakeEngine::Shared>();
    ImageProcessView view(std::make_unique<FakeEngine>(shared));
    view.resize(200, 100);
    const cv::Scalar p3Colour(40, 160, 200, 255);   // B, G, R, A
    PanoramaInfo info = taggedPanorama(cache.dir());
    // The crop is made the view's 200 × 100 size, so the pixel sampled at the view's centre lies
    // inside the flat colour.
    info.crop = cv::Rect(0, 0, 200, 100);
    shared->body = [&](int, bool) -> const char* {
        // Delivers a single flat image in the P3 colour, together with the info that carries the
        // P3 profile.
        shared->engine->deliver(cv::Mat(info.crop.size(), CV_8UC4, p3Colour), info);
        return nullptr;
    };
    release(*shared, 1);
    NotificationCenter::defaultCenter().post(notif::kStitch, QStringList{"a", "b"});
    // The check waits for both the thread's end status and a processed image, since either one
    // alone can come first.
    ASSERT_TRUE(viewtest::processUntil([&] { return view.isEndThreadStatus() && !view.getProcessedImg().isNull(); }));
    EXPECT_EQ(view.panoramaInfo().iccProfile, info.iccProfile);

    // The scalar is in B, G, R order, so the QColor is built as R = 200, G = 160, B = 40 and then
    // mapped from Display P3 to sRGB by Qt.
    const QColor expected = QColorSpace(QColorSpace::DisplayP3)
                                .transformationToColorSpace(QColorSpace(QColorSpace::SRgb))
                                .map(QColor(200, 160, 40));
    const QColor shown = view.grab().toImage().pixelColor(100, 50);
    // A tolerance of 2 levels allows for rounding differences between Qt's transform and the
    // view's drawing.
    EXPECT_NEAR(shown.red(), expected.red(), 2);
    EXPECT_NEAR(shown.green(), expected.green(), 2);
    EXPECT_NEAR(shown.blue(), expected.blue(), 2);
    // This guards against the view drawing the raw values, which the closeness checks above could
    // miss if the two colour spaces were nearly equal.
    EXPECT_GT(std::abs(shown.red() - 200) + std::abs(shown.blue() - 40), 10) << "not the raw values";

    // Export keeps the panorama's own values and says what they are.
    const std::string path = cache.dir().file("export.png");
    ASSERT_TRUE(view.saveImage(QString::fromStdString(path)));
    const cv::Mat saved = cv::imread(path, cv::IMREAD_COLOR);   // opaque: written without alpha
    // The saved file holds the delivered P3 values unchanged, in B, G, R order, rather than the
    // converted screen colour.
    EXPECT_EQ(saved.at<cv::Vec3b>(50, 100), cv::Vec3b(40, 160, 200));
    EXPECT_EQ(mf::readBack(path).icc, info.iccProfile);
}

}  // namespace
