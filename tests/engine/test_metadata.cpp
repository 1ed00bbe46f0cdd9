// A panorama's metadata made from its photos', and photos whose metadata is
// broken or oversized.

#include "imageio/colourprofile.h"
#include "imageio/metadata.h"
#include "support/metadatafixtures.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iterator>

namespace mf = metadatafixtures;

namespace {

// Writes a 160 x 120 JPEG of random noise into the temporary directory and returns its path. It
// checks the write with EXPECT rather than ASSERT because gtest's ASSERT macros only compile in
// functions that return void.
std::string writePhoto(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    cv::Mat photo(120, 160, CV_8UC3);
    cv::randu(photo, 0, 255);
    EXPECT_TRUE(cv::imwrite(path, photo));
    return path;
}

std::string readFile(const std::string& path) {
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const void* data, size_t size) {
    // The unnamed stream is flushed and closed at the end of this statement, so the bytes are on
    // disk before the caller reads them back.
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

// `metadata` in a fresh JPEG of `size`, read back from disk.
mf::ReadBack embedded(const PanoramaMetadata& metadata, cv::Size size, const std::string& path) {
    std::vector<uchar> jpeg;
    // Starts from a flat grey JPEG, so every tag read back can only have come from `metadata`.
    cv::imencode(".jpg", cv::Mat(size, CV_8UC3, cv::Scalar::all(128)), jpeg);
    std::string error;
    EXPECT_TRUE(metadata.embedInto(jpeg, &error)) << error;
    writeFile(path, jpeg.data(), jpeg.size());
    // Decoding the file again at the expected size shows that embedding left the JPEG structure
    // intact.
    EXPECT_EQ(cv::imread(path).size(), size) << "still a sound JPEG";
    return mf::readBack(path);
}

TEST(PanoramaMetadata, TagsComeFromTheMiddlePhotoElseTheFirstThatHasThem) {
    testsupport::TempDir dir;
    const std::string a = writePhoto(dir, "a.jpg"), b = writePhoto(dir, "b.jpg"), c = writePhoto(dir, "c.jpg");

    // a: GPS but no copyright. b, the reference: its own camera, turned,
    // with a thumbnail, no GPS and no copyright. c: the earliest, with
    // copyright and a GPS position of its own.
    mf::Tags tagsA = mf::cameraTags("FirstCam", "2024:05:01 10:00:05");
    tagsA.erase("Exif.Image.Copyright");
    mf::Tags tagsB = mf::cameraTags("MiddleCam", "2024:05:01 10:00:09");
    for (const char* key : {"Exif.Image.Copyright", "Exif.GPSInfo.GPSVersionID", "Exif.GPSInfo.GPSLatitudeRef",
                            "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLongitudeRef", "Exif.GPSInfo.GPSLongitude"})
        tagsB.erase(key);
    // The panorama is expected to read Orientation 1 whatever the reference photo says.
    tagsB["Exif.Image.Orientation"] = "6";
    tagsB["Xmp.dc.creator"] = "Middle Creator";
    // c has the earliest capture time, 09:59:58, so DateTimeOriginal and its sub-second part are
    // expected to come from c even though c is not the reference.
    mf::Tags tagsC = mf::cameraTags("LastCam", "2024:05:01 09:59:58");
    tagsC["Exif.Image.Copyright"] = "(c) Last";
    tagsC["Exif.Photo.SubSecTimeOriginal"] = "42";
    // c's own latitude and longitude differ from the expected output, which shows the GPS fields
    // are not mixed across photos but taken as a whole from one.
    tagsC["Exif.GPSInfo.GPSLatitude"] = "10/1 0/1 0/1";
    tagsC["Exif.GPSInfo.GPSLongitude"] = "20/1 0/1 0/1";
    mf::writeTags(a, tagsA);
    mf::writeTags(b, tagsB, true);
    mf::writeTags(c, tagsC);
    // Proves that b really has a thumbnail, so that its absence in the output means something.
    ASSERT_TRUE(mf::readBack(b).hasGroup("Exif.Thumbnail.")) << "the fixture has a thumbnail";

    PanoramaInfo info;
    info.keptPaths = {a, b, c};
    std::vector<std::string> notes;
    const cv::Size size(640, 200);
    // `fromPhotos` should find nothing to report for these photos, so `notes` must stay empty.
    const mf::ReadBack out = embedded(PanoramaMetadata::fromPhotos(info, size, &notes), size, dir.file("pano.jpg"));
    EXPECT_TRUE(notes.empty());

    EXPECT_EQ(out["Exif.Image.Make"], "MiddleCam");
    EXPECT_EQ(out["Exif.Image.Model"], "MiddleCam Model 7");
    EXPECT_EQ(out["Exif.Photo.LensModel"], "Zoom 24-70mm");
    EXPECT_EQ(out["Exif.Photo.ExposureTime"], "1/250");
    EXPECT_EQ(out["Exif.Image.Copyright"], "(c) Last") << "from the first photo that has one";
    EXPECT_EQ(out["Exif.GPSInfo.GPSLatitude"], "47/1 29/1 3000/100") << "the whole position from one photo";
    EXPECT_EQ(out["Exif.GPSInfo.GPSLongitude"], "19/1 2/1 1500/100");
    EXPECT_EQ(out["Exif.Photo.DateTimeOriginal"], "2024:05:01 09:59:58");
    EXPECT_EQ(out["Exif.Photo.SubSecTimeOriginal"], "42");
    EXPECT_EQ(out["Exif.Image.Orientation"], "1");
    EXPECT_EQ(out["Exif.Photo.PixelXDimension"], "640");
    EXPECT_EQ(out["Exif.Photo.PixelYDimension"], "200");
    EXPECT_EQ(out["Exif.Image.Software"].rfind("Seamline ", 0), 0u);
    EXPECT_FALSE(out.hasGroup("Exif.Thumbnail.")) << "no thumbnail of one photo";
    EXPECT_EQ(out["Xmp.dc.creator"], "Middle Creator");
    EXPECT_EQ(out["Xmp.dc.subject"], "river, weir");
    EXPECT_EQ(out["Xmp.dc.rights"], "lang=\"x-default\" All rights reserved");
    EXPECT_EQ(out["Iptc.Application2.Keywords"], "river");
    // `info.warpScale` is left unset here, so no sphere geometry can be given.
    EXPECT_FALSE(out.hasGroup("Xmp.GPano.")) << "no sphere without a warp scale";
}

TEST(PanoramaMetadata, ForDisplayCarriesOnlyProfileAndSphere) {
    testsupport::TempDir dir;
    const std::string photo = writePhoto(dir, "a.jpg");
    mf::writeTags(photo, mf::cameraTags("Cam", "2024:01:01 00:00:00"));
    PanoramaInfo info;
    info.keptPaths = {photo};
    // With s = 1000 / pi, the full turn is 2 * pi * s = 2000 pixels, which is the
    // FullPanoWidthPixels expected below.
    info.warpScale = 1000 / CV_PI;
    info.canvas = cv::Rect(-300, 200, 700, 300);
    info.crop = cv::Rect(10, 20, 600, 250);
    info.iccProfile = mf::displayP3Profile();
    const mf::ReadBack out = embedded(PanoramaMetadata::forDisplay(info, info.crop.size()), info.crop.size(),
                                      dir.file("pano.jpg"));
    // The source photo carries camera tags, yet the display version keeps only the ICC profile and
    // the GPano fields.
    EXPECT_FALSE(out.hasGroup("Exif.")) << "nothing from the photos";
    EXPECT_EQ(out.icc, info.iccProfile);
    EXPECT_EQ(out["Xmp.GPano.ProjectionType"], "equirectangular");
    EXPECT_EQ(out["Xmp.GPano.FullPanoWidthPixels"], "2000");
}

TEST(SphereGeometry, PlacesTheCropOnTheFullSphere) {
    struct Case {
        const char* what;
        double warpScale;
        cv::Rect canvas, crop;
        cv::Size image;
        std::optional<SphereGeometry> expected;
    };
    const double s = 1000 / CV_PI;   // a full sphere of 2000 x 1000
    // Horizontally, the canvas x plus half the full width gives the left edge, wrapped into
    // 0..2000. Vertically, the canvas y is used as it stands. Partial case: -300 + 10 + 1000 = 710
    // and 200 + 20 = 220. Wrapping case: -1150 + 1000 = -150, which becomes 1850. For more than
    // one turn, -1100 + 1000 = -100 becomes 1900, and the width of 2100 is held to 2000.
    for (const Case& c : {
             Case{"partial", s, {-300, 200, 700, 300}, {10, 20, 600, 250}, {600, 250},
                  SphereGeometry{2000, 1000, 710, 220, 600, 250}},
             Case{"left of longitude -180 wraps", s, {-1150, 400, 500, 200}, {0, 0, 500, 200}, {500, 200},
                  SphereGeometry{2000, 1000, 1850, 400, 500, 200}},
             Case{"more than a turn is one turn", s, {-1100, 300, 2100, 300}, {0, 0, 2100, 300}, {2100, 300},
                  SphereGeometry{2000, 1000, 1900, 300, 2000, 300}},
             Case{"unknown scale", 0, {0, 0, 10, 10}, {0, 0, 10, 10}, {10, 10}, std::nullopt},
             Case{"image is not the crop", s, {0, 0, 100, 100}, {0, 0, 80, 80}, {40, 40}, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        PanoramaInfo info;
        info.warpScale = c.warpScale;
        info.canvas = c.canvas;
        info.crop = c.crop;
        // The result is empty when the scale is zero, or when the image size differs from the crop
        // size.
        const auto g = sphereGeometry(info, c.image);
        ASSERT_EQ(g.has_value(), c.expected.has_value());
        if (!g) continue;
        EXPECT_EQ(g->fullWidth, c.expected->fullWidth);
        EXPECT_EQ(g->fullHeight, c.expected->fullHeight);
        EXPECT_EQ(g->croppedLeft, c.expected->croppedLeft);
        EXPECT_EQ(g->croppedTop, c.expected->croppedTop);
        EXPECT_EQ(g->croppedWidth, c.expected->croppedWidth);
        EXPECT_EQ(g->croppedHeight, c.expected->croppedHeight);
    }
}

// A PNG whose XMP packet is `xmpBytes` long, with a Display P3 profile.
std::string pngWithXmp(const testsupport::TempDir& dir, size_t xmpBytes) {
    const std::string path = dir.file("xmp.png");
    cv::imwrite(path, cv::Mat(40, 60, CV_8UC3, cv::Scalar(10, 20, 30)));
    mf::writeIccProfile(path, mf::displayP3Profile());
    // The long description fills the XMP packet, and the Make tag gives the photo EXIF that has to
    // survive the oversized XMP.
    mf::writeTags(path, {{"Xmp.dc.description", std::string(xmpBytes, 'a')}, {"Exif.Image.Make", "Cam"}});
    return path;
}

TEST(PhotoMetadata, DamagedOrHugeMetadataIsLeftOutWithANote) {
    testsupport::TempDir dir;
    const std::string good = writePhoto(dir, "good.jpg");
    mf::writeTags(good, mf::cameraTags("Cam", "2024:01:01 00:00:00"));
    // The same photo cut inside its EXIF block: every offset points past the end.
    const std::string cut = dir.file("cut.jpg");
    {
        const std::string bytes = readFile(good);
        // Keeps only the first 300 bytes of the good JPEG.
        writeFile(cut, bytes.data(), 300);
    }
    // IFD0 claims 65535 entries.
    const std::string lying = dir.file("lying.jpg");
    {
        std::string bytes = readFile(good);
        // The needle is given with an explicit length of 6 because it contains NUL bytes. The TIFF
        // header begins right after it.
        const size_t tiff = bytes.find("Exif\0\0", 0, 6) + 6;
        // A TIFF header starts with 'II' for little-endian or 'MM' for big-endian.
        const bool little = bytes[tiff] == 'I';
        // Takes only the low byte of the 4-byte IFD0 offset: at tiff + 4 when little-endian, tiff
        // + 7 when big-endian. This holds only while the fixture's IFD0 lies within the first 256
        // bytes of the TIFF data.
        const size_t ifd0 = tiff + (little ? uint8_t(bytes[tiff + 4]) : uint8_t(bytes[tiff + 7]));
        // The first two bytes of an IFD hold its entry count, and 0xFFFF reads as 65535 in either
        // byte order.
        bytes[ifd0] = bytes[ifd0 + 1] = char(0xFF);
        writeFile(lying, bytes.data(), bytes.size());
    }

    struct Case { std::string path; const char* note; bool tags; bool profile; };
    std::vector<Case> cases{
        {good, "", true, false},
        {cut, "damaged metadata", false, false},
        {lying, "damaged metadata", false, false},
        {pngWithXmp(dir, 2 << 20), "XMP too large", true, true},
        {dir.file("missing.jpg"), "", false, false},
    };
    // The shared broken sample is tested only where the shared data path resolves to something
    // non-empty.
    if (!testsupport::sharedPath("badinputs/single/exif-broken.jpg").empty())
        cases.push_back({testsupport::sharedPath("badinputs/single/exif-broken.jpg"), "damaged metadata", false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const PhotoMetadata m = PhotoMetadata::read(c.path);
        // A non-empty note is expected in the form "<path>: <note>, left out".
        if (*c.note) {
            EXPECT_EQ(m.note(), c.path + ": " + c.note + ", left out");
        } else {
            EXPECT_EQ(m.note(), "");
        }
        EXPECT_EQ(m.hasTags(), c.tags);
        // A huge XMP packet costs the photo neither its EXIF nor its colour profile.
        EXPECT_EQ(m.iccProfile() == mf::displayP3Profile(), c.profile);
    }
}

}  // namespace
