// What seamline-cli's panoramas carry besides their pixels: the photos'
// tags, the sphere geometry, and what --strip-metadata leaves.

#include "support/metadatafixtures.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mf = metadatafixtures;

namespace {

using CliRun = testsupport::ChildProcess::Finished;

CliRun runCli(const std::vector<std::string>& args) {
    return testsupport::ChildProcess::run(SEAMLINE_CLI, args);
}

// The built-in sample with a camera's tags on every photo. The middle photo,
// the reference, is stored turned a quarter anticlockwise with orientation 6,
// as a camera held upright writes it; the last was taken first.
std::vector<std::string> taggedSample(const testsupport::TempDir& dir) {
    const CliRun made = runCli({"--make-sample", dir.file("sample")});
    EXPECT_EQ(made.status, 0) << made.output();
    std::vector<std::string> paths;
    std::istringstream lines(made.out);
    for (std::string line; std::getline(lines, line);) paths.push_back(line);
    EXPECT_EQ(paths.size(), 5u);
    for (size_t i = 0; i < paths.size(); ++i) {
        mf::Tags tags = mf::cameraTags("Cam" + std::to_string(i + 1), "2024:06:0" + std::to_string(9 - i) + " 12:00:00");
        if (i == 2) {
            cv::Mat turned;
            cv::rotate(cv::imread(paths[i]), turned, cv::ROTATE_90_COUNTERCLOCKWISE);
            cv::imwrite(paths[i], turned, {cv::IMWRITE_JPEG_QUALITY, 95});
            tags["Exif.Image.Orientation"] = "6";
        }
        mf::writeTags(paths[i], tags);
    }
    return paths;
}

int intTag(const mf::ReadBack& r, const char* key) {
    EXPECT_TRUE(r.has(key)) << key;
    return std::atoi(r[key].c_str());
}

TEST(CliMetadata, KeepsTheCamerasTagsAndDescribesTheSphere) {
    testsupport::TempDir dir;
    auto args = taggedSample(dir);
    const std::string out = dir.file("pano.jpg");
    args.insert(args.begin(), {"--uncropped", "-o", out});
    const CliRun r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.output();
    const mf::ReadBack pano = mf::readBack(out);

    EXPECT_EQ(pano["Exif.Image.Make"], "Cam3");
    EXPECT_EQ(pano["Exif.Image.Model"], "Cam3 Model 7");
    EXPECT_EQ(pano["Exif.Photo.DateTimeOriginal"], "2024:06:05 12:00:00") << "the earliest photo's";
    EXPECT_EQ(pano["Exif.GPSInfo.GPSLatitude"], "47/1 29/1 3000/100");
    EXPECT_EQ(pano["Exif.Image.Copyright"], "(c) 2024 Ada Photographer");
    EXPECT_EQ(pano["Exif.Image.Orientation"], "1");
    const cv::Mat pixels = cv::imread(out, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(intTag(pano, "Exif.Photo.PixelXDimension"), pixels.cols);

    // The sample's camera (focal length f) turns 20 degrees between five
    // 50-degree shots: the uncropped panorama spans 130 degrees across and
    // 2 * atan(300 / f) up and down, centred on the middle shot and the horizon.
    const double focal = 400 / std::tan(25 * CV_PI / 180);
    const int fullWidth = intTag(pano, "Xmp.GPano.FullPanoWidthPixels");
    const int fullHeight = intTag(pano, "Xmp.GPano.FullPanoHeightPixels");
    const int left = intTag(pano, "Xmp.GPano.CroppedAreaLeftPixels");
    const int top = intTag(pano, "Xmp.GPano.CroppedAreaTopPixels");
    const int width = intTag(pano, "Xmp.GPano.CroppedAreaImageWidthPixels");
    const int height = intTag(pano, "Xmp.GPano.CroppedAreaImageHeightPixels");
    EXPECT_EQ(pano["Xmp.GPano.ProjectionType"], "equirectangular");
    EXPECT_EQ(width, pixels.cols);
    EXPECT_EQ(height, pixels.rows);
    // The full turn follows the stitcher's estimate of f, good to a few pixels in 5400.
    EXPECT_NEAR(fullWidth, 2 * CV_PI * focal, 0.002 * 2 * CV_PI * focal);
    EXPECT_NEAR(fullHeight, fullWidth / 2.0, 0.5);
    // The stitcher bounds each photo by whole pixels at its edge pixels'
    // centres, which may take up to a pixel off either end.
    EXPECT_NEAR(width, focal * 130 * CV_PI / 180, 1.5);
    EXPECT_NEAR(height, 2 * focal * std::atan(300 / focal), 1.5);
    EXPECT_NEAR(left + width / 2.0, fullWidth / 2.0, 1.0);
    EXPECT_NEAR(top + height / 2.0, fullHeight / 2.0, 1.0);
}

TEST(CliMetadata, StripMetadataKeepsOnlyWhatShowingItNeeds) {
    testsupport::TempDir dir;
    auto args = taggedSample(dir);
    const std::string out = dir.file("pano.png");
    args.insert(args.begin(), {"--strip-metadata", "-o", out});
    const CliRun r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.output();
    const mf::ReadBack pano = mf::readBack(out);
    for (const char* key : {"Exif.Image.Make", "Exif.Image.Copyright", "Exif.Photo.DateTimeOriginal",
                            "Exif.GPSInfo.GPSLatitude", "Xmp.dc.creator", "Iptc.Application2.Keywords"})
        EXPECT_FALSE(pano.has(key)) << key;
    EXPECT_EQ(pano["Xmp.GPano.ProjectionType"], "equirectangular");
}

// Only a spherical panorama is a sphere for viewers: the whole sphere
// (2:1 with the edges filled) is the full equirectangular image, an uncropped
// one describes its part; other projections carry no sphere at all.
TEST(CliMetadata, OnlySphericalPanoramasDescribeASphere) {
    testsupport::TempDir dir;
    const CliRun made = runCli({"--make-sample", dir.file("sample")});
    ASSERT_EQ(made.status, 0) << made.output();
    std::vector<std::string> photos;
    std::istringstream lines(made.out);
    for (std::string line; std::getline(lines, line);) photos.push_back(line);
    auto stitch = [&](const std::string& out, std::vector<std::string> options) {
        options.insert(options.begin(), {"-o", dir.file(out)});
        options.insert(options.end(), photos.begin(), photos.end());
        const CliRun r = runCli(options);
        EXPECT_EQ(r.status, 0) << r.output();
        return mf::readBack(dir.file(out));
    };
    const mf::ReadBack plane = stitch("plane.jpg", {"--projection", "cylindrical"});
    EXPECT_FALSE(plane.has("Xmp.GPano.ProjectionType"));
    EXPECT_FALSE(plane.has("Xmp.GPano.FullPanoWidthPixels"));

    const mf::ReadBack sphere = stitch("sphere.jpg", {"--crop", "2:1", "--fill-edges"});
    const cv::Mat whole = cv::imread(dir.file("sphere.jpg"));
    EXPECT_EQ(intTag(sphere, "Xmp.GPano.FullPanoWidthPixels"), whole.cols);
    EXPECT_EQ(intTag(sphere, "Xmp.GPano.FullPanoHeightPixels"), whole.rows);
    EXPECT_NEAR(whole.cols, 2 * whole.rows, 1);
    EXPECT_EQ(intTag(sphere, "Xmp.GPano.CroppedAreaLeftPixels") % whole.cols, 0);
    EXPECT_EQ(intTag(sphere, "Xmp.GPano.CroppedAreaTopPixels"), 0);

    const mf::ReadBack part = stitch("part.png", {"--crop", "none", "--yaw", "10"});
    const cv::Mat partPixels = cv::imread(dir.file("part.png"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(partPixels.channels(), 4);
    EXPECT_EQ(intTag(part, "Xmp.GPano.CroppedAreaImageWidthPixels"), partPixels.cols);
    EXPECT_EQ(intTag(part, "Xmp.GPano.CroppedAreaImageHeightPixels"), partPixels.rows);
    EXPECT_LT(partPixels.cols, intTag(part, "Xmp.GPano.FullPanoWidthPixels"));
}

// The middle photo's EXIF claims 65535 entries: the set still stitches, the
// note names it, and the tags come from the first photo that has sound ones.
TEST(CliMetadata, DamagedMetadataStillStitches) {
    SKIP_WITHOUT_SHARED("photos/flower");
    testsupport::TempDir dir;
    std::vector<std::string> photos = testsupport::photoSet("flower");
    photos.resize(3);
    for (std::string& photo : photos) {
        const std::string copy = dir.file(std::filesystem::path(photo).filename());
        std::filesystem::copy_file(photo, copy);
        photo = copy;
    }
    {
        std::fstream f(photos[1], std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(f), {}};
        const size_t tiff = bytes.find(std::string("Exif\0\0", 6)) + 6;
        ASSERT_EQ(bytes.compare(tiff, 4, "MM\0*", 4), 0) << "the camera wrote big-endian EXIF";
        const size_t ifd0 = tiff + uint8_t(bytes[tiff + 7]);
        f.seekp(std::streamoff(ifd0));
        f.write("\xFF\xFF", 2);
    }
    const std::string out = dir.file("pano.tif");
    std::vector<std::string> args{"-o", out};
    args.insert(args.end(), photos.begin(), photos.end());
    const CliRun r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.output();
    EXPECT_NE(r.output().find("note: " + photos[1] + ": damaged metadata, left out\n"), std::string::npos) << r.output();
    const mf::ReadBack pano = mf::readBack(out);
    EXPECT_EQ(pano["Exif.Image.Make"], "NIKON CORPORATION");
    EXPECT_EQ(pano["Exif.Image.Orientation"], "1");
    EXPECT_FALSE(pano.hasGroup("Exif.Nikon")) << "no maker notes";
}

}  // namespace
