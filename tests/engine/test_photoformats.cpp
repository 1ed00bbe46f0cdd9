// The readers of HEIF (libheif) and camera raw (LibRaw): photos made by the
// tests themselves, read good, read deep, and refused with their reason when
// damaged or unknown.

#include "imageio/photoreader.h"
#include "support/formatfixtures.h"
#include "support/metadatafixtures.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <optional>
#include <set>

namespace {

using Reason = PhotoReadError::Reason;
using namespace formatfixtures;

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<Reason> failureOf(const std::string& path, PhotoDepth depth = PhotoDepth::Eight, Photo* read = nullptr) {
    try {
        Photo photo = readPhotoFile(path);
        describePhoto(photo);
        decodePhoto(photo, true, depth);
        if (read) *read = std::move(photo);
        return std::nullopt;
    } catch (const PhotoReadError& e) {
        EXPECT_EQ(e.path(), path);
        return e.reason();
    }
}

// A scene with colour and detail: blocks of colour over a soft ramp.
cv::Mat colourScene(cv::Size size) {
    cv::Mat scene(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x)
            scene.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(40 + 150 * x / size.width), uchar(200 - 120 * y / size.height),
                                                  uchar(x < size.width / 2 ? 180 : 60));
    }
    return scene;
}

int distinctLevels(const cv::Mat& row16) {
    std::set<uint16_t> levels;
    for (int x = 0; x < row16.cols; ++x) levels.insert(row16.at<cv::Vec3w>(0, x)[1]);
    return int(levels.size());
}

// A copy of `bytes` cut to `keep` of its length.
std::string cut(const std::string& bytes, double keep) {
    return bytes.substr(0, size_t(double(bytes.size()) * keep));
}

TEST(HeifReader, ReadsColoursProfileAndExif) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    testsupport::TempDir dir;
    const cv::Mat scene = colourScene({96, 64});
    const std::vector<uint8_t> p3 = metadatafixtures::displayP3Profile();
    struct Case { const char* name; bool avif; };
    for (const Case& c : {Case{"phone.heic", false}, Case{"still.avif", true}}) {
        SCOPED_TRACE(c.name);
        if (c.avif && !canEncodeAvif()) continue;
        writeBytes(dir.file(c.name), heifBytes({.bgr = scene, .avif = c.avif, .icc = p3, .make = "Phonemaker"}));
        Photo photo;
        ASSERT_EQ(failureOf(dir.file(c.name), PhotoDepth::Eight, &photo), std::nullopt);
        EXPECT_EQ(photo.pixels.size(), scene.size());
        EXPECT_EQ(photo.pixels.type(), CV_8UC3);
        EXPECT_LT(cv::norm(photo.pixels, scene, cv::NORM_L1) / double(scene.total() * 3), 4.0);   // lossy, but the scene
        EXPECT_EQ(photo.profile, p3);
        EXPECT_TRUE(photo.metadata.hasTags());
        EXPECT_TRUE(photo.note.empty()) << photo.note;
    }
}

TEST(HeifReader, KeepsTenBitsDeep) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    testsupport::TempDir dir;
    const cv::Mat ramp = greyRamp16({1024, 32});
    const std::string bytes = heifBytes({.bgr = ramp, .bits = 10, .quality = 100});
    if (bytes.empty()) GTEST_SKIP() << "the HEVC encoder here writes no 10-bit images";
    writeBytes(dir.file("deep.heic"), bytes);
    Photo deep, shallow;
    ASSERT_EQ(failureOf(dir.file("deep.heic"), PhotoDepth::Native, &deep), std::nullopt);
    ASSERT_EQ(failureOf(dir.file("deep.heic"), PhotoDepth::Eight, &shallow), std::nullopt);
    ASSERT_EQ(deep.pixels.type(), CV_16UC3);
    EXPECT_EQ(shallow.pixels.type(), CV_8UC3);
    // Ten bits make about 1,024 levels over the ramp; eight would make 256 at most.
    EXPECT_GT(distinctLevels(deep.pixels.row(16)), 600);
    // Stretched to the full 16-bit range, not left at 0..1023.
    double high = 0;
    cv::minMaxLoc(deep.pixels.reshape(1), nullptr, &high);
    EXPECT_GT(high, 60000);
}

TEST(HeifReader, NamesDamagedFiles) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    testsupport::TempDir dir;
    const std::string good = heifBytes({.bgr = colourScene({128, 96})});
    ASSERT_FALSE(good.empty());
    // The boxes that say where the image is and how it is coded, overwritten.
    // (Scrambled coded data itself decodes to noise without a word from the
    // HEVC decoder, as a JPEG's can.)
    std::string scrambled = good;
    for (size_t i = 32; i < 240 && i < scrambled.size(); ++i) scrambled[i] = char(i * 37);
    std::string noImage = good.substr(0, 40);
    const std::pair<const char*, std::string> cases[] = {
        {"cut.heic", cut(good, 0.6)},
        {"scrambled.heic", scrambled},
        {"header-only.heic", noImage},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeBytes(dir.file(name), bytes);
        EXPECT_EQ(failureOf(dir.file(name)), Reason::Damaged);
    }
}

TEST(HeifReader, GivesAThumbnail) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const cv::Mat scene = colourScene({160, 96});
    const std::optional<cv::Mat> preview = photoPreview(heifBytes({.bgr = scene}), {40, 40});
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->size(), cv::Size(40, 24));
    cv::Mat small;
    cv::resize(scene, small, preview->size(), 0, 0, cv::INTER_AREA);
    EXPECT_LT(cv::norm(*preview, small, cv::NORM_L1) / double(small.total() * 3), 6.0);
    // The common formats are left to the caller's reader.
    std::vector<uchar> png;
    cv::imencode(".png", scene, png);
    EXPECT_FALSE(photoPreview(std::string(png.begin(), png.end()), {40, 40}));
}

// A 16-bit linear scene for the mosaic: a grey ramp over the top half, a
// saturated red block and a green one below.
cv::Mat rawScene(cv::Size size) {
    cv::Mat scene = greyRamp16(size);
    scene(cv::Rect(0, size.height / 2, size.width / 2, size.height / 2)).setTo(cv::Scalar(4000, 4000, 40000));
    scene(cv::Rect(size.width / 2, size.height / 2, size.width / 2, size.height / 2)).setTo(cv::Scalar(4000, 30000, 4000));
    return scene;
}

TEST(RawReader, DevelopsADngWithTheCameraWhiteBalance) {
    testsupport::TempDir dir;
    const cv::Size size(128, 96);
    // Under a warm light the sensor sees grey as orange; the camera's neutral says so.
    writeBytes(dir.file("tinted.dng"), dngBytes({.linear = rawScene(size), .neutral = {1.0f, 0.7f, 0.45f}}));
    Photo photo;
    ASSERT_EQ(failureOf(dir.file("tinted.dng"), PhotoDepth::Native, &photo), std::nullopt);
    ASSERT_EQ(photo.pixels.type(), CV_16UC3);
    ASSERT_EQ(photo.pixels.size(), size);
    // The ramp comes out grey: each channel within a few percent of green.
    const cv::Scalar grey = cv::mean(photo.pixels(cv::Rect(size.width / 2, 8, size.width / 4, size.height / 4)));
    EXPECT_NEAR(grey[0] / grey[1], 1.0, 0.06);
    EXPECT_NEAR(grey[2] / grey[1], 1.0, 0.06);
    // Colours stay where they were: red block red, green block green.
    const cv::Scalar red = cv::mean(photo.pixels(cv::Rect(8, size.height * 3 / 4 - 4, 32, 8)));
    const cv::Scalar green = cv::mean(photo.pixels(cv::Rect(size.width - 40, size.height * 3 / 4 - 4, 32, 8)));
    EXPECT_GT(red[2], 2 * red[1]);
    EXPECT_GT(green[1], 2 * green[2]);
    // Demosaiced in 16 bits: the ramp keeps far more than 256 levels.
    EXPECT_GT(distinctLevels(photo.pixels.row(8)), 100);
    EXPECT_TRUE(photo.metadata.hasTags());   // Make and Model, through exiv2
    EXPECT_TRUE(photo.profile.empty());      // developed into sRGB

    // The 8-bit reading, as stitching takes it, is the same photo.
    Photo eight;
    ASSERT_EQ(failureOf(dir.file("tinted.dng"), PhotoDepth::Eight, &eight), std::nullopt);
    cv::Mat reduced;
    photo.pixels.convertTo(reduced, CV_8U, 1.0 / 257.0);
    EXPECT_LE(cv::norm(eight.pixels, reduced, cv::NORM_INF), 1);
}

TEST(RawReader, TurnsAsTheCameraWasHeld) {
    testsupport::TempDir dir;
    writeBytes(dir.file("portrait.dng"), dngBytes({.linear = rawScene({128, 96}), .orientation = 6}));
    Photo photo;
    ASSERT_EQ(failureOf(dir.file("portrait.dng"), PhotoDepth::Eight, &photo), std::nullopt);
    EXPECT_EQ(photo.pixels.size(), cv::Size(96, 128));
    EXPECT_EQ(probeImageSize(dngBytes({.linear = rawScene({128, 96}), .orientation = 6})), cv::Size(96, 128));
}

TEST(RawReader, ThumbnailComesFromTheEmbeddedPreview) {
    const cv::Mat blue(48, 64, CV_8UC3, cv::Scalar(200, 40, 20));
    const std::string withPreview = dngBytes({.linear = rawScene({128, 96}), .orientation = 6, .preview = blue});
    const std::optional<cv::Mat> thumb = photoPreview(withPreview, {32, 32});
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->size(), cv::Size(24, 32));   // turned upright like the photo
    const cv::Scalar mean = cv::mean(*thumb);
    EXPECT_GT(mean[0], 150);   // the preview's blue, not the developed scene
    EXPECT_LT(mean[2], 60);

    // Without a preview, a quick development stands in.
    const std::optional<cv::Mat> developed = photoPreview(dngBytes({.linear = rawScene({128, 96})}), {32, 32});
    ASSERT_TRUE(developed);
    EXPECT_EQ(developed->size(), cv::Size(32, 24));
}

TEST(RawReader, NamesDamagedAndUnknownRaws) {
    testsupport::TempDir dir;
    const std::string good = dngBytes({.linear = rawScene({128, 96})});
    const std::pair<const char*, std::pair<std::string, Reason>> cases[] = {
        {"samples-cut-short.dng", {dngSamplesCutShort(good), Reason::Damaged}},
        // libtiff writes the directory last: cut before it, nothing says the file is a DNG.
        {"cut.dng", {cut(good, 0.5), Reason::NotAnImage}},
        {"unknown.orf", {std::string("IIRO\x08\0\0\0", 8) + std::string(4096, '\x11'), Reason::UnknownRaw}},
        {"unknown.rw2", {std::string("IIU\0\x08\0\0\0", 8) + std::string(4096, '\x22'), Reason::UnknownRaw}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        writeBytes(dir.file(name), c.first);
        EXPECT_EQ(failureOf(dir.file(name)), c.second);
    }
    EXPECT_STREQ(PhotoReadError::reasonText(Reason::UnknownRaw), "camera raw format not supported");
}

}  // namespace
