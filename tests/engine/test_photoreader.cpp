/*
 * Tests the photo readers from the outside: readPhoto and readPhotos turn paths into 8-bit BGR
 * images or throw PhotoReadError naming the path and a Reason, and probeImageSize reads a size
 * from header bytes alone. A Photo can also be read in steps, readPhotoFile then describePhoto
 * then decodePhoto, or shrunk with decodeSmall. Most inputs are made here from bytes or
 * cv::imwrite inside a TempDir, and the shared bad-input set is used only where present. failureOf
 * turns each read into no value or a reason, so tables of cases can state expected outcomes side
 * by side.
 */
#include "imageio/photoreader.h"
#include "support/metadatafixtures.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <opencv2/imgproc.hpp>

#include <lcms2.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Reason = PhotoReadError::Reason;

// Gives no value on success and the reason on failure, and checks that the error names exactly the
// path that was asked for. Any exception other than PhotoReadError passes through and fails the
// test.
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

// The stream is a temporary, so it is flushed and closed at the end of this statement, before any
// reader opens the file.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A PNG header claiming `side` x `side` pixels and nothing behind it.
std::string pngBomb(uint32_t side = 60000) {
    // Signature, chunk length and chunk type come first; the loop then writes the width and then
    // the height, each big-endian with its high byte first.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (int i = 0; i < 2; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) b += char((side >> shift) & 0xFF);
    }
    // Nothing after these fixed header bytes holds pixel data, so only a reader that trusts the
    // header's size would try to allocate for it.
    b += std::string("\x08\x02\x00\x00\x00", 5);
    return b + std::string(4, '\0');
}

// A little-endian TIFF whose only directory claims `width` x `height` (LONG values).
std::string tiffClaiming(uint32_t width, uint32_t height) {
    // The eight header bytes give the byte order and the offset of the first directory, which
    // follows them directly.
    std::string b("II*\0\x08\0\0\0", 8);
    auto u16 = [&](uint32_t v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    // This is the entry count: two entries follow, for tag 256 (width) and tag 257 (height).
    u16(2);
    for (const auto& [tag, value] : {std::pair{256u, width}, std::pair{257u, height}}) {
        u16(tag);
        u16(4);   // LONG
        u32(1);
        u32(value);
    }
    // A next-directory offset of zero ends the chain, so this directory is the only one.
    u32(0);
    return b + std::string(64, '\0');
}

// A photo-like JPEG: texture everywhere, so the scan data is long and varied.
std::string texturedJpeg(cv::Size size, int seed = 1) {
    cv::Mat image(size, CV_8UC3);
    // Seeding makes the bytes repeatable, so the same seed gives the same file in every run.
    cv::RNG rng{uint64_t(seed)};
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    // Blurring uniform noise leaves texture that varies at every pixel, which keeps the scan data
    // long.
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 90}));
    return std::string(bytes.begin(), bytes.end());
}

// Where the entropy-coded data of the first scan starts.
size_t scanDataStart(const std::string& jpeg) {
    // The search assumes a start-of-scan marker is present, which holds for the encoder output
    // used here.
    const size_t sos = jpeg.find("\xFF\xDA");
    // The two bytes after the marker give the segment length big-endian, counting those two bytes
    // themselves. Entropy-coded data therefore begins at sos + 2 + length.
    return sos + 2 + ((uint8_t(jpeg[sos + 2]) << 8) | uint8_t(jpeg[sos + 3]));
}

TEST(ReadPhoto, RefusesWhatIsNotAPhotoFile) {
    testsupport::TempDir dir;
    writeBytes(dir.file("text.jpg"), "just some words\n");
    writeBytes(dir.file("empty.png"), "");
    writeBytes(dir.file("bomb.png"), pngBomb());
    // A named pipe with a photo name: the reader has to refuse it as NotAFile rather than block
    // reading it.
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    // The link points at a file that never exists, so following it fails and counts as NotFound.
    std::filesystem::create_symlink(dir.path() / "nowhere.jpg", dir.path() / "dangling.jpg");

    // missing.jpg is never created, so it gives the plain NotFound case.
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
    // Writing under a plain name and then renaming keeps the odd bytes out of the encoder and
    // leaves PNG content behind a .jpg name.
    ASSERT_TRUE(cv::imwrite(dir.file("tmp.png"), image));
    std::filesystem::rename(dir.file("tmp.png"), odd);
    cv::Mat read;
    EXPECT_EQ(failureOf(odd, &read), std::nullopt);
    EXPECT_EQ(read.size(), image.size());
    // PNG is lossless, so a correct read matches the original exactly.
    EXPECT_EQ(cv::norm(read, image, cv::NORM_INF), 0);
}

TEST(ReadPhoto, PermissionDeniedIsNamedAsSuch) {
    testsupport::TempDir dir;
    // Setting mode 0 afterwards removes read permission from the file itself.
    ASSERT_TRUE(cv::imwrite(dir.file("locked.png"), cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(9))));
    ::chmod(dir.file("locked.png").c_str(), 0);
    // A photo in a folder that cannot be entered is not "not found" either.
    std::filesystem::create_directory(dir.path() / "closed");
    // The file is written before the folder is closed; after the chmod nothing inside the folder
    // can be reached.
    ASSERT_TRUE(cv::imwrite(dir.file("closed/inside.png"), cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(9))));
    ::chmod(dir.file("closed").c_str(), 0);
    // The guard is created only after all files exist, since closing the folder first would make
    // the setup writes fail.
    testsupport::WithoutFileAccessOverride asUser;
    // When active() is false the permission checks cannot be observed, so the test skips instead
    // of failing.
    if (!asUser.active()) GTEST_SKIP() << "root's file access cannot be dropped here";
    EXPECT_EQ(failureOf(dir.file("locked.png")), Reason::PermissionDenied);
    EXPECT_EQ(failureOf(dir.file("closed/inside.png")), Reason::PermissionDenied);
}

// One entry of the shared table: with no failure the photo must read, and only then is size
// checked.
struct BadInput {
    const char* file;
    std::optional<Reason> failure;
    cv::Size size;   // when read
};

// Each input uses a filename from the shared set, and the table fixes the outcome the reader must
// give for it.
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
        {"tiny-1x1.png", Reason::TooSmall, {}},
        {"thin-4000x2.png", Reason::TooSmall, {}},
        {"bad-huffman.jpg", Reason::Damaged, {}},
        {"rgba-transparent.png", std::nullopt, {667, 375}},
        {"deep-16bit.png", std::nullopt, {667, 375}},
        {"deep-16bit.tif", std::nullopt, {667, 375}},
        {"grey-alpha.png", std::nullopt, {667, 375}},
        {"cmyk.jpg", std::nullopt, {667, 375}},
        {"progressive.jpg", std::nullopt, {667, 375}},
        {"exif-orientation-6.jpg", std::nullopt, {700, 464}},   // turned upright
        {"multipage.tif", std::nullopt, {400, 265}},   // its largest page, the one the thumbnail shows
        {"animated.gif", Reason::NotAnImage, {}},
        {"photo.webp", std::nullopt, {667, 375}},
        {"folder.jpg", Reason::NotAFile, {}},
        {"Ärger 写真.jpg", std::nullopt, {667, 375}},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (testsupport::sharedDir() / "badinputs/single" / c.file).string();
        cv::Mat image;
        // ASSERT stops at the first mismatch, so later rows are not reported until earlier ones
        // pass.
        ASSERT_EQ(failureOf(path, &image), c.failure);
        if (!c.failure) {
            EXPECT_EQ(image.size(), c.size);
            // Every accepted input, whatever its depth, channels or colour model, comes out as
            // 3-channel 8-bit.
            EXPECT_EQ(image.type(), CV_8UC3);
        }
    }
}

TEST(ReadPhoto, DeepImagesKeepTheirBrightness) {
    SKIP_WITHOUT_SHARED("badinputs/single/deep-16bit.png");
    const auto dir = testsupport::sharedDir() / "badinputs/single";
    const cv::Mat eight = readPhoto((dir / "progressive.jpg").string());
    const cv::Mat deep = readPhoto((dir / "deep-16bit.png").string());
    // Both files are 667 by 375 in the table above. The first-channel means agree within 3 levels
    // only if 16-bit values are scaled into 0..255, for example 65535 to 255, rather than clipped.
    EXPECT_NEAR(cv::mean(deep)[0], cv::mean(eight)[0], 3.0);
}

// What the decoder reports decides whether a JPEG is damaged, not a search
// for markers: data after the end of the image (a phone's motion photo
// carries a video there) may hold any bytes at all.
TEST(ReadPhoto, JpegDamageIsWhatTheDecoderReports) {
    testsupport::TempDir dir;
    const std::string sound = texturedJpeg({320, 240});
    // scan is where the entropy-coded data begins for this JPEG.
    const size_t scan = scanDataStart(sound);
    // The last two bytes are the end-of-image marker, so scanLength counts entropy-coded data
    // only.
    const size_t scanLength = sound.size() - 2 - scan;

    std::string corrupt = sound;
    std::mt19937 random(7);
    // The 48 bytes start 40% of the way into the scan, well clear of the ends; with scanLength
    // 50000 they would sit at scan + 20000 to scan + 20047. Taking the value modulo 0xFF gives
    // 0..254, so no byte can start a marker and the damage stays inside the Huffman data.
    for (size_t i = 0; i < 48; ++i) corrupt[scan + scanLength * 2 / 5 + i] = char(random() % 0xFF);   // never 0xFF
    // A trailer that looks like another scan: start-of-scan, data, no end.
    const std::string trailer = std::string("\xFF\xDA\x00\x08", 4) + std::string(200, '\x11') + "ftypmp42";

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Reason> failure;
    };
    // Good JPEGs with or without trailing bytes must read, and damage in the image must be
    // reported even when a trailer follows it.
    const Case cases[] = {
        {"sound.jpg", sound, std::nullopt},
        {"motion-photo.jpg", sound + trailer, std::nullopt},
        {"cut-in-scan.jpg", sound.substr(0, scan + scanLength / 2), Reason::Damaged},
        {"cut-before-scan.jpg", sound.substr(0, scan - 20), Reason::Damaged},
        {"corrupt-huffman.jpg", corrupt, Reason::Damaged},
        {"corrupt-then-trailer.jpg", corrupt + trailer, Reason::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        cv::Mat image;
        EXPECT_EQ(failureOf(dir.file(c.name), &image), c.failure);
        if (!c.failure) {
            EXPECT_EQ(image.size(), cv::Size(320, 240));
        }
    }
}

// Header sizes are 32-bit; their product must not overflow into a small or
// negative number that passes the limit.
TEST(ReadPhoto, HugeHeaderSizesAreRefusedWithoutOverflow) {
    testsupport::TempDir dir;
    // 0xFFFFFFFF squared wraps to a small value in 32 bits, and 0x80000001 is negative as a signed
    // 32-bit number. Each case would slip past a size limit if the width and height were
    // multiplied in 32 bits.
    const std::pair<const char*, std::string> cases[] = {
        {"max.png", pngBomb(0xFFFFFFFFu)},
        {"wide.png", pngBomb(0x80000001u)},
        {"max.tif", tiffClaiming(0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"tall.tif", tiffClaiming(1, 0xFFFFFFFFu)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeBytes(dir.file(name), bytes);
        EXPECT_EQ(failureOf(dir.file(name)), Reason::TooLarge);
    }
}

TEST(ReadPhoto, PhotosTooSmallToStitchAreRefusedAsSuch) {
    testsupport::TempDir dir;
    // Each size is too small in its own way: 1 by 1 in both sides, 4000 by 2 in height only, and
    // 15 by 300 in width only.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(4000, 2), cv::Size(15, 300)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(cv::imwrite(dir.file("small.png"), cv::Mat(size, CV_8UC3, cv::Scalar::all(90))));
        EXPECT_EQ(failureOf(dir.file("small.png")), Reason::TooSmall);
    }
    // A square of exactly kMinPhotoSide passes, so the limit accepts its own value.
    ASSERT_TRUE(cv::imwrite(dir.file("small.png"), cv::Mat(kMinPhotoSide, kMinPhotoSide, CV_8UC3, cv::Scalar::all(90))));
    EXPECT_EQ(failureOf(dir.file("small.png")), std::nullopt);
    EXPECT_STREQ(PhotoReadError::reasonText(Reason::TooSmall), "photo too small");
}

// Transparent pixels are holes, not whatever colour lies under them.
TEST(ReadPhoto, CoverageComesFromAlpha) {
    testsupport::TempDir dir;
    // The photo is opaque except where regions are set below, and expected marks coverage 255
    // everywhere except the two holes.
    cv::Mat bgra(60, 80, CV_8UC4, cv::Scalar(30, 160, 90, 255));
    bgra(cv::Rect(0, 0, 20, 60)).setTo(cv::Scalar(0, 0, 0, 0));          // a transparent strip
    // Alpha 127 versus 128 fixes the cut: 128 and above counts as covered.
    bgra(cv::Rect(40, 20, 10, 10)).setTo(cv::Scalar(200, 0, 0, 127));    // just below half: a hole
    bgra(cv::Rect(60, 20, 10, 10)).setTo(cv::Scalar(200, 0, 0, 128));    // half: covered
    cv::Mat expected(60, 80, CV_8UC1, cv::Scalar(255));
    expected(cv::Rect(0, 0, 20, 60)).setTo(0);
    expected(cv::Rect(40, 20, 10, 10)).setTo(0);

    cv::Mat deep;
    // Scaling by 257 maps 255 to 65535, 127 to 32639 and 128 to 32896, so the 16-bit copy keeps
    // the same split.
    bgra.convertTo(deep, CV_16U, 257.0);
    cv::Mat greyAlpha;   // written as grey + alpha by giving grey colour to BGRA
    cv::cvtColor(bgra, greyAlpha, cv::COLOR_BGRA2GRAY);
    // Grey is copied into all three colour planes and alpha is added as a fourth, giving BGRA with
    // equal colour channels.
    std::vector<cv::Mat> planes(3, greyAlpha);
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    planes.push_back(alpha);
    cv::merge(planes, greyAlpha);

    struct Case {
        const char* name;
        cv::Mat image;
        bool holes;
    };
    const Case cases[] = {
        {"holes.png", bgra, true},
        {"holes-16bit.png", deep, true},
        {"holes-grey.png", greyAlpha, true},
        {"holes.webp", bgra, true},
        {"holes.tif", bgra, true},
        {"opaque-rgba.png", cv::Mat(60, 80, CV_8UC4, cv::Scalar(1, 2, 3, 255)), false},
        {"no-alpha.png", cv::Mat(60, 80, CV_8UC3, cv::Scalar(1, 2, 3)), false},
        {"no-alpha.jpg", cv::Mat(60, 80, CV_8UC3, cv::Scalar(1, 2, 3)), false},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // In OpenCV, a WebP quality above 100 means lossless, so the WebP copy keeps its alpha
        // exact.
        ASSERT_TRUE(cv::imwrite(path, c.image, {cv::IMWRITE_WEBP_QUALITY, 101}));
        paths.push_back(path);
        // The 3 by 3 prefill shows that readPhoto replaces whatever the caller passed, and leaves
        // it empty for opaque images.
        cv::Mat coverage(3, 3, CV_8UC1, cv::Scalar(7));   // whatever was there goes
        const cv::Mat image = readPhoto(path, &coverage);
        EXPECT_EQ(image.type(), CV_8UC3);
        EXPECT_EQ(image.size(), cv::Size(80, 60));
        if (!c.holes) {
            EXPECT_TRUE(coverage.empty());
            continue;
        }
        ASSERT_EQ(coverage.type(), CV_8UC1);
        ASSERT_EQ(coverage.size(), image.size());
        EXPECT_EQ(cv::norm(coverage, expected, cv::NORM_INF), 0);
    }

    // All at once, in order; and without asking, nothing changes for callers.
    std::vector<cv::Mat> coverages;
    // readPhotos fills one coverage per path in input order, empty where the photo has no holes.
    const std::vector<cv::Mat> images = readPhotos(paths, &coverages);
    ASSERT_EQ(coverages.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(coverages[i].empty(), !cases[i].holes);
        // Batch reading must give the same pixels as reading each path on its own.
        EXPECT_EQ(cv::norm(images[i], readPhoto(paths[i]), cv::NORM_INF), 0);
    }
}

TEST(ReadPhoto, SharedTransparentPhotoHasItsHolesInTheMask) {
    SKIP_WITHOUT_SHARED("badinputs/single/rgba-transparent.png");
    const std::string dir = (testsupport::sharedDir() / "badinputs/single").string();
    cv::Mat coverage;
    const cv::Mat image = readPhoto(dir + "/rgba-transparent.png", &coverage);
    // The shared file is used only when present, so this checks the mask against its known layout.
    ASSERT_EQ(coverage.size(), image.size());
    // The left third is transparent, and so is a box; the rest is covered.
    EXPECT_EQ(cv::countNonZero(coverage(cv::Rect(0, 0, image.cols / 3 - 2, image.rows))), 0);
    // With the left third gone at most about 0.667 stays covered, and the extra box brings it
    // lower, so the bounds are 0.4 to 0.67.
    const double covered = double(cv::countNonZero(coverage)) / double(coverage.total());
    EXPECT_GT(covered, 0.4);
    EXPECT_LT(covered, 0.67);
    // Reusing the same Mat shows that an opaque photo clears a mask left from an earlier read.
    readPhoto(dir + "/photo.jpeg", &coverage);
    EXPECT_TRUE(coverage.empty());
}

// What we export as JPEG 2000 we also take in, under both of its names, with
// the size guard reading its header.
TEST(ReadPhoto, ReadsJpeg2000AndNetpbmWithTheirHeadersChecked) {
    testsupport::TempDir dir;
    const cv::Mat image(48, 64, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<uchar> jp2;
    ASSERT_TRUE(cv::imencode(".jp2", image, jp2));
    const std::string jp2Bytes(jp2.begin(), jp2.end());
    // probeImageSize gives width first, so 64 by 48 matches a Mat of 48 rows and 64 columns.
    EXPECT_EQ(probeImageSize(jp2Bytes), cv::Size(64, 48));
    for (const char* name : {"photo.jp2", "photo.jpf"}) {
        SCOPED_TRACE(name);
        writeBytes(dir.file(name), jp2Bytes);
        cv::Mat read;
        ASSERT_EQ(failureOf(dir.file(name), &read), std::nullopt);
        EXPECT_EQ(read.size(), image.size());
        // A difference of up to 4 levels is allowed, since the encoder may not reproduce every
        // value exactly.
        EXPECT_LE(cv::norm(read, image, cv::NORM_INF), 4);
    }
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    for (const char* ext : {".ppm", ".pgm", ".pbm"}) {
        std::vector<uchar> bytes;
        // PPM takes colour while PGM and PBM take grey, so the grey copy is used for the last two.
        ASSERT_TRUE(cv::imencode(ext, std::string(ext) == ".ppm" ? image : grey, bytes));
        EXPECT_EQ(probeImageSize(std::string(bytes.begin(), bytes.end())), cv::Size(64, 48)) << ext;
    }
    // Comments and extra whitespace in the header must not stop the size being read.
    EXPECT_EQ(probeImageSize("P6\n# a comment\n 640 480\n255\n"), cv::Size(640, 480));

    // Headers that lie are refused before decoding.
    std::string bomb = jp2Bytes;
    const size_t ihdr = bomb.find("ihdr");
    ASSERT_NE(ihdr, std::string::npos);
    // The eight bytes after the box type are overwritten, so the header claims a huge size while
    // the coded data stays small.
    bomb.replace(ihdr + 4, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));   // 65536 x 65536
    writeBytes(dir.file("bomb.jp2"), bomb);
    EXPECT_EQ(failureOf(dir.file("bomb.jp2")), Reason::TooLarge);
    // This header alone claims 99999 by 99999 over 64 bytes of data, so it must be refused before
    // any decoding.
    writeBytes(dir.file("bomb.ppm"), "P6 99999 99999 255\n" + std::string(64, '\0'));
    EXPECT_EQ(failureOf(dir.file("bomb.ppm")), Reason::TooLarge);
}

TEST(ProbeImageSize, ReadsHeadersOnly) {
    // The header of a 60000-square bomb is read as a size without any pixels being decoded.
    EXPECT_EQ(probeImageSize(pngBomb()), cv::Size(60000, 60000));
    EXPECT_EQ(probeImageSize("plain text"), std::nullopt);
    std::vector<uchar> jpg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(21, 34, CV_8UC3, cv::Scalar::all(128)), jpg));
    EXPECT_EQ(probeImageSize(std::string(jpg.begin(), jpg.end())), cv::Size(34, 21));
    // A 7 by 13 image shows that width and height are not swapped.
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
        // Each photo is one row taller than the one before, so the row counts show whether order
        // is kept.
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
    // In each list the expected path is the first bad one by position. When missing and unreadable
    // files are mixed, whichever comes first is named, not the other.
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
            // Reaching this line means nothing was thrown, which is itself a failure.
            ADD_FAILURE() << "expected PhotoReadError";
        } catch (const PhotoReadError& e) {
            EXPECT_EQ(e.path(), c.firstBad);
        }
    }
}

}  // namespace

namespace {

// A photo read in steps: one read of its file gives the identity of exactly
// those bytes, and from them the metadata, the checked profile and the
// pixels that reading each on its own gives; the bytes go once decoded.
TEST(PhotoInSteps, OneReadGivesIdentityMetadataProfileAndPixels) {
    namespace mf = metadatafixtures;
    testsupport::TempDir dir;
    const std::string path = dir.file("tagged.jpg");
    cv::Mat scene(120, 160, CV_8UC3);
    cv::randu(scene, 0, 255);
    ASSERT_TRUE(cv::imwrite(path, scene));
    mf::writeTags(path, mf::cameraTags("Cam", "2024:06:01 12:00:00"));
    mf::writeIccProfile(path, mf::displayP3Profile());

    // The steps must run in order: readPhotoFile keeps the bytes and identity, describePhoto reads
    // metadata and profile from them, and decodePhoto makes pixels and then drops the bytes.
    Photo photo = readPhotoFile(path);
    EXPECT_EQ(photo.identity, fileIdentity(path));
    EXPECT_EQ(photo.bytes.size(), size_t(std::filesystem::file_size(path)));
    EXPECT_TRUE(photo.pixels.empty()) << "decoded only when asked";
    describePhoto(photo);
    EXPECT_TRUE(photo.metadata.hasTags());
    // The embedded profile that describePhoto reads must match the one PhotoMetadata reads from
    // the path.
    EXPECT_EQ(photo.metadata.iccProfile(), PhotoMetadata::read(path).iccProfile());
    EXPECT_EQ(photo.profile, mf::displayP3Profile());
    EXPECT_TRUE(photo.note.empty()) << photo.note;
    decodePhoto(photo);
    EXPECT_EQ(cv::norm(photo.pixels, readPhoto(path), cv::NORM_INF), 0);
    EXPECT_TRUE(photo.coverage.empty()) << "a JPEG is opaque";
    EXPECT_TRUE(photo.bytes.empty());

    // A profile that cannot describe the pixels (Lab) is left out with a
    // note; the colours count as sRGB.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Saving is done in two calls to lcms: the first, with no buffer, reports the size, and the
    // second fills a buffer of that size.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(lab, nullptr, &size);
    std::vector<uint8_t> labBytes(size);
    cmsSaveProfileToMem(lab, labBytes.data(), &size);
    cmsCloseProfile(lab);
    mf::writeIccProfile(path, labBytes);
    Photo unusable = readPhotoFile(path);
    describePhoto(unusable);
    // Metadata still holds the raw Lab bytes; only the profile used for colour stays empty, with a
    // note saying why.
    EXPECT_EQ(unusable.metadata.iccProfile(), labBytes);
    EXPECT_TRUE(unusable.profile.empty());
    EXPECT_EQ(unusable.note, path + ": colour profile not for RGB or grey, colours taken as sRGB");
}

}  // namespace

// A small copy for a quick look: a JPEG decoded reduced by the largest
// power of two that keeps the pixels asked for, upright as the photo reads;
// other formats decoded whole and scaled down, coverage alike; the header's
// claims refused as a full read refuses them. Each copy shows what the
// photo shows.
TEST(ReadPhoto, SmallCopiesForAQuickLook) {
    testsupport::TempDir dir;
    const std::string made = dir.file("textured.jpg");
    writeBytes(made, texturedJpeg({1600, 1200}));
    struct Case {
        std::string path;
        double minPixels;
        cv::Size size;   // empty: scaled to about minPixels
        bool coverage = false;
        bool refused = false;
    };
    // With minPixels 0.2e6 the 1600 by 1200 JPEG halves once to 800 by 600 (480000 pixels), since
    // another halving gives 120000, below the request. 0.05e6 gives 400 by 300 and 0.01e6 gives
    // 200 by 150. 3e6 is more than the whole photo, so it stays 1600 by 1200.
    std::vector<Case> cases{{made, 0.2e6, {800, 600}}, {made, 0.05e6, {400, 300}}, {made, 0.01e6, {200, 150}},
                            {made, 3e6, {1600, 1200}}};
    // Shared cases are added only when sharedPath finds the folder, so the built-in cases run
    // everywhere.
    if (!testsupport::sharedPath("badinputs/single").empty()) {
        const auto single = testsupport::sharedDir() / "badinputs/single";
        auto at = [&](const char* file) { return (single / file).string(); };
        // The upright photo is 700 by 464; halving once gives 350 by 232 (81200 pixels), and
        // halving again would fall below 50000.
        cases.push_back({at("exif-orientation-6.jpg"), 0.05e6, {350, 232}});
        cases.push_back({at("deep-16bit.png"), 0.1e6, {}});
        cases.push_back({at("rgba-transparent.png"), 0.1e6, {}, true});
        // Both refusals come from the photo itself, a huge header and damaged data, and
        // decodeSmall must throw as a full read does.
        cases.push_back({at("huge-60000x60000.jpg"), 0.1e6, {}, false, true});
        cases.push_back({at("truncated-idat.png"), 0.1e6, {}, false, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.minPixels));
        Photo photo = readPhotoFile(c.path);
        cv::Mat coverage;
        if (c.refused) {
            EXPECT_THROW(decodeSmall(photo, c.minPixels, &coverage), PhotoReadError);
            continue;
        }
        const cv::Mat small = decodeSmall(photo, c.minPixels, &coverage);
        const cv::Mat whole = readPhoto(c.path);
        if (!c.size.empty()) {
            EXPECT_EQ(small.size(), c.size);
        } else {
            // Formats that are not reduced at decode come out within 2% of the requested pixel
            // count, with the aspect of the whole photo.
            EXPECT_NEAR(double(small.total()) / c.minPixels, 1.0, 0.02);
            EXPECT_NEAR(double(small.cols) / small.rows, double(whole.cols) / whole.rows, 0.01);
        }
        EXPECT_EQ(small.type(), CV_8UC3);
        EXPECT_EQ(!coverage.empty(), c.coverage);
        if (!coverage.empty()) EXPECT_EQ(coverage.size(), small.size());
        cv::Mat expected;
        cv::resize(whole, expected, small.size(), 0, 0, cv::INTER_AREA);
        // An average difference under 8 levels per channel, against an area resize of the full
        // read, shows that the small copy shows the same picture.
        EXPECT_LT(cv::norm(small, expected, cv::NORM_L1) / double(small.total() * 3), 8.0);
    }
}
