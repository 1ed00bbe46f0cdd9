#include "engine/photoreader.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Reason = PhotoReadError::Reason;

std::optional<Reason> failureOf(const std::string& path, cv::Mat* image = nullptr) {
    try {
        cv::Mat m = readPhoto(path);
        if (image) *image = m;
        return std::nullopt;
    } catch (const PhotoReadError& e) {
        EXPECT_EQ(e.path(), path);
        return e.reason();
    }
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A PNG header claiming 60000 x 60000 pixels and nothing behind it.
std::string pngBomb() {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    b += std::string("\x00\x00\xea\x60\x00\x00\xea\x60\x08\x02\x00\x00\x00", 13);
    return b + std::string(4, '\0');
}

TEST(ReadPhoto, RefusesWhatIsNotAPhotoFile) {
    testsupport::TempDir dir;
    writeBytes(dir.file("text.jpg"), "just some words\n");
    writeBytes(dir.file("empty.png"), "");
    writeBytes(dir.file("bomb.png"), pngBomb());
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    std::filesystem::create_symlink(dir.path() / "nowhere.jpg", dir.path() / "dangling.jpg");

    const std::pair<const char*, Reason> cases[] = {
        {"missing.jpg", Reason::NotFound},   {"text.jpg", Reason::NotAnImage},
        {"empty.png", Reason::NotAnImage},   {"bomb.png", Reason::TooLarge},
        {"pipe.jpg", Reason::NotAFile},      {"folder.jpg", Reason::NotAFile},
        {"dangling.jpg", Reason::NotFound},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf(dir.file(name)), reason);
    }
}

TEST(ReadPhoto, ReadsByContentWithRawBytePaths) {
    testsupport::TempDir dir;
    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(10, 200, 30));
    // Not valid UTF-8, and a PNG behind a .jpg name: bytes and content decide.
    const std::string odd = dir.file("bad-\xff\xfe.jpg");
    ASSERT_TRUE(cv::imwrite(dir.file("tmp.png"), image));
    std::filesystem::rename(dir.file("tmp.png"), odd);
    cv::Mat read;
    EXPECT_EQ(failureOf(odd, &read), std::nullopt);
    EXPECT_EQ(read.size(), image.size());
    EXPECT_EQ(cv::norm(read, image, cv::NORM_INF), 0);
}

TEST(ReadPhoto, PermissionDeniedIsNamedAsSuch) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    testsupport::TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("locked.png"), cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9))));
    ::chmod(dir.file("locked.png").c_str(), 0);
    EXPECT_EQ(failureOf(dir.file("locked.png")), Reason::PermissionDenied);
}

struct BadInput {
    const char* file;
    std::optional<Reason> failure;
    cv::Size size;   // when read
};

TEST(ReadPhoto, HandlesTheSharedBadInputs) {
    SKIP_WITHOUT_SHARED("badinputs/single");
    const BadInput cases[] = {
        {"empty.jpg", Reason::NotAnImage, {}},
        {"not-an-image.jpg", Reason::NotAnImage, {}},
        {"really-a-png.jpg", std::nullopt, {667, 375}},
        {"truncated-scan.jpg", Reason::Damaged, {}},
        {"truncated-idat.png", Reason::NotAnImage, {}},
        {"bad-crc.png", Reason::NotAnImage, {}},
        {"exif-broken.jpg", std::nullopt, {350, 232}},
        {"huge-60000x60000.png", Reason::TooLarge, {}},
        {"huge-60000x60000.jpg", Reason::TooLarge, {}},
        {"huge-2pow31x1.tif", Reason::TooLarge, {}},
        {"bomb-20000x20000-1bit.png", Reason::TooLarge, {}},
        {"tiny-1x1.png", std::nullopt, {1, 1}},
        {"thin-4000x2.png", std::nullopt, {4000, 2}},
        {"deep-16bit.png", std::nullopt, {667, 375}},
        {"deep-16bit.tif", std::nullopt, {667, 375}},
        {"grey-alpha.png", std::nullopt, {667, 375}},
        {"cmyk.jpg", std::nullopt, {667, 375}},
        {"progressive.jpg", std::nullopt, {667, 375}},
        {"exif-orientation-6.jpg", std::nullopt, {700, 464}},   // turned upright
        {"multipage.tif", std::nullopt, {320, 180}},
        {"animated.gif", Reason::NotAnImage, {}},
        {"photo.webp", std::nullopt, {667, 375}},
        {"folder.jpg", Reason::NotAFile, {}},
        {"Ärger 写真.jpg", std::nullopt, {667, 375}},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (testsupport::sharedDir() / "badinputs/single" / c.file).string();
        cv::Mat image;
        ASSERT_EQ(failureOf(path, &image), c.failure);
        if (!c.failure) {
            EXPECT_EQ(image.size(), c.size);
            EXPECT_EQ(image.type(), CV_8UC3);
        }
    }
}

TEST(ReadPhoto, DeepImagesKeepTheirBrightness) {
    SKIP_WITHOUT_SHARED("badinputs/single/deep-16bit.png");
    const auto dir = testsupport::sharedDir() / "badinputs/single";
    const cv::Mat eight = readPhoto((dir / "progressive.jpg").string());
    const cv::Mat deep = readPhoto((dir / "deep-16bit.png").string());
    EXPECT_NEAR(cv::mean(deep)[0], cv::mean(eight)[0], 3.0);
}

TEST(ProbeImageSize, ReadsHeadersOnly) {
    EXPECT_EQ(probeImageSize(pngBomb()), cv::Size(60000, 60000));
    EXPECT_EQ(probeImageSize("plain text"), std::nullopt);
    std::vector<uchar> jpg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(21, 34, CV_8UC3, cv::Scalar::all(128)), jpg));
    EXPECT_EQ(probeImageSize(std::string(jpg.begin(), jpg.end())), cv::Size(34, 21));
    for (const char* ext : {".bmp", ".tif", ".webp", ".png"}) {
        SCOPED_TRACE(ext);
        std::vector<uchar> bytes;
        ASSERT_TRUE(cv::imencode(ext, cv::Mat(13, 7, CV_8UC3, cv::Scalar::all(128)), bytes));
        EXPECT_EQ(probeImageSize(std::string(bytes.begin(), bytes.end())), cv::Size(7, 13));
    }
}

}  // namespace

namespace {

TEST(ReadPhotos, KeepsOrderAndNamesTheFirstBadPhotoInListOrder) {
    testsupport::TempDir dir;
    std::vector<std::string> good;
    for (int i = 0; i < 5; ++i) {
        const std::string path = dir.file("photo" + std::to_string(i) + ".png");
        ASSERT_TRUE(cv::imwrite(path, cv::Mat(20 + i, 30, CV_8UC3, cv::Scalar(i * 40, 10, 200))));
        good.push_back(path);
    }
    const auto images = readPhotos(good);
    ASSERT_EQ(images.size(), good.size());
    for (size_t i = 0; i < good.size(); ++i) {
        EXPECT_EQ(images[i].rows, 20 + int(i));
        EXPECT_EQ(cv::norm(images[i], readPhoto(good[i]), cv::NORM_INF), 0);
    }

    const std::string missing = dir.file("missing.jpg");
    const std::string text = dir.file("text.jpg");
    writeBytes(text, "no image here");
    struct Case {
        std::vector<std::string> paths;
        std::string firstBad;
    };
    const Case cases[] = {
        {{good[0], missing, good[1], text}, missing},
        {{good[0], good[1], good[2], text, missing}, text},
        {{text, good[0]}, text},
        {{good[0], good[1], good[2], good[3], missing}, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstBad);
        try {
            readPhotos(c.paths);
            ADD_FAILURE() << "expected PhotoReadError";
        } catch (const PhotoReadError& e) {
            EXPECT_EQ(e.path(), c.firstBad);
        }
    }
}

}  // namespace
