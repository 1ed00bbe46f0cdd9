#include "base/atomicfile.h"
#include "export/imagesaver.h"
#include "support/testsupport.h"
#include "viewtestsupport.h"

#include <QImageReader>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gif_lib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;

// What ImageMagick's `identify` says of a file: "FORMAT WIDTH HEIGHT", or empty.
std::string identify(const std::string& path) {
    const std::string command = "identify -format '%m %w %h' '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::array<char, 256> buffer{};
    std::string out;
    while (fgets(buffer.data(), int(buffer.size()), pipe.get())) out += buffer.data();
    return out;
}

bool haveIdentify() {
    return std::system("command -v identify >/dev/null 2>&1") == 0;
}

cv::Mat opaque(const cv::Mat& bgra) {
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

std::string startOf(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), std::streamsize(n));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// giflib's own reader: the first frame as BGR, and the size of its colour table.
cv::Mat readGif(const std::string& path, int* colours = nullptr) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return {};
    cv::Mat out;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
        const SavedImage& frame = gif->SavedImages[0];
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        if (colours) *colours = map->ColorCount;
        out.create(gif->SHeight, gif->SWidth, CV_8UC3);
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x) {
                const GifColorType c = map->Colors[frame.RasterBits[size_t(y) * size_t(out.cols) + size_t(x)]];
                out.at<cv::Vec3b>(y, x) = cv::Vec3b(c.Blue, c.Green, c.Red);
            }
    }
    DGifCloseFile(gif, &error);
    return out;
}

TEST(ImageSaver, FormatFollowsTheExactExtension) {
    struct Case {
        const char* path;
        ImageFormat format;
    };
    const Case cases[] = {
        {"/a/b.png", ImageFormat::Png},      {"/a/b.jpg", ImageFormat::Jpeg},      {"/a/b.bmp", ImageFormat::Bmp},
        {"/a/b.tif", ImageFormat::Tiff},     {"/a/b.gif", ImageFormat::Gif},       {"/a/b.jpf", ImageFormat::Jpeg2000},
        {"/a/b.JPG", ImageFormat::Png},      {"/a/b.jpeg", ImageFormat::Png},      {"/a/b.tiff", ImageFormat::Png},
        {"/a/b.PNG", ImageFormat::Png},      {"/a/b", ImageFormat::Png},           {"/a.jpg/b", ImageFormat::Png},
        {"/a/b.tar.gif", ImageFormat::Gif},  {"/a/b.", ImageFormat::Png},          {"b.Gif", ImageFormat::Png},
    };
    for (const Case& c : cases) EXPECT_EQ(formatForPath(c.path), c.format) << c.path;
    EXPECT_EQ(pathExtension("/x/y.tar.gz"), "gz");
    EXPECT_EQ(pathExtension("/x.d/y"), "");
}

// Every format, written and read back by decoders that are not ours, at full size.
TEST(ImageSaver, WritesEachFormatReadableAtFullSize) {
    if (!haveIdentify()) GTEST_SKIP() << "ImageMagick's identify is not installed";
    testsupport::TempDir dir;
    const cv::Mat image = viewtest::texturedImage({341, 157}, 4);
    struct Case {
        const char* name;
        const char* identified;   // ImageMagick's name of the format
        std::string magic;        // how the file starts
        double minPsnr;           // after reading back; 0: lossless
    };
    const Case cases[] = {
        {"out.png", "PNG", "\x89PNG", 0},
        {"out.jpg", "JPEG", "\xFF\xD8\xFF", 20},   // noise is hard on JPEG
        {"out.bmp", "BMP3", "BM", 0},
        {"out.tif", "TIFF", "", 0},
        {"out.gif", "GIF", "GIF8", 0},
        {"out.jpf", "JP2", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), 30},
        {"out.JPG", "PNG", "\x89PNG", 0},
        {"out.tiff", "PNG", "\x89PNG", 0},
        {"noextension", "PNG", "\x89PNG", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::string error;
        ASSERT_TRUE(saveImageFile(path, image, &error)) << error;
        EXPECT_EQ(identify(path), std::string(c.identified) + " 341 157");
        if (!c.magic.empty()) {
            EXPECT_EQ(startOf(path, c.magic.size()), c.magic);
        }
        if (std::string(c.identified) == "GIF") {
            const cv::Mat back = readGif(path);
            EXPECT_EQ(back.size(), image.size());
            continue;
        }
        const cv::Mat back = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_EQ(back.size(), image.size());
        cv::Mat bgr;
        cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
        if (c.minPsnr == 0) EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0);
        else EXPECT_GT(cv::PSNR(back, bgr), c.minPsnr);
    }
    // Qt's reader agrees on the formats it knows.
    for (const char* name : {"out.png", "out.jpg", "out.bmp", "out.gif"})
        EXPECT_EQ(QImageReader(QString::fromStdString(dir.file(name))).size(), QSize(341, 157)) << name;
}

TEST(ImageSaver, JpegUsesQualityNinety) {
    testsupport::TempDir dir;
    const cv::Mat image = viewtest::texturedImage({200, 120}, 9);
    ASSERT_TRUE(saveImageFile(dir.file("q.jpg"), image));
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    std::vector<uchar> q90, q75;
    cv::imencode(".jpg", bgr, q90, {cv::IMWRITE_JPEG_QUALITY, 90});
    cv::imencode(".jpg", bgr, q75, {cv::IMWRITE_JPEG_QUALITY, 75});
    EXPECT_EQ(fs::file_size(dir.file("q.jpg")), q90.size());
    EXPECT_NE(q90.size(), q75.size());
}

// The writers that also stream keep the bytes the saver wrote when OpenCV
// encoded these formats: the same filter and deflate level, quality, LZW
// strips and headers.
TEST(ImageSaver, WritesTheBytesOpenCvWrote) {
    const cv::Mat image = viewtest::texturedImage({333, 77}, 11);
    struct Case { ImageFormat format; const char* ext; std::vector<int> params; };
    const Case cases[] = {{ImageFormat::Png, ".png", {}},
                          {ImageFormat::Jpeg, ".jpg", {cv::IMWRITE_JPEG_QUALITY, kJpegQuality}},
                          {ImageFormat::Tiff, ".tif", {}},
                          {ImageFormat::Bmp, ".bmp", {}}};
    for (const Case& c : cases) {
        std::vector<uchar> ours, opencv;
        ASSERT_TRUE(encodeImage(image, c.format, ours)) << c.ext;
        ASSERT_TRUE(cv::imencode(c.ext, opaque(image), opencv, c.params)) << c.ext;
        EXPECT_TRUE(ours == opencv) << c.ext << ": " << ours.size() << " bytes, OpenCV's " << opencv.size();
    }
}

// An adaptive palette follows the picture: a ramp of one hue keeps about all
// of its 200 levels, where a fixed palette would keep a handful.
TEST(ImageSaver, GifPaletteIsAdaptiveAndDithered) {
    testsupport::TempDir dir;
    cv::Mat ramp(64, 400, CV_8UC4);
    for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(cv::Scalar(20, 40 + x / 2, 50 + x / 2, 255));
    ASSERT_TRUE(saveImageFile(dir.file("ramp.gif"), ramp));
    int colours = 0;
    const cv::Mat back = readGif(dir.file("ramp.gif"), &colours);
    ASSERT_EQ(back.size(), ramp.size());
    EXPECT_LE(colours, 256);
    cv::Mat bgr;
    cv::cvtColor(ramp, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_LE(cv::norm(back, bgr, cv::NORM_INF), 2);

    // Many more colours than 256: dithering keeps the local average.
    const cv::Mat rich = viewtest::texturedImage({256, 256}, 13);
    ASSERT_TRUE(saveImageFile(dir.file("rich.gif"), rich));
    const cv::Mat richBack = readGif(dir.file("rich.gif"));
    ASSERT_EQ(richBack.size(), rich.size());
    cv::Mat richBgr, blurA, blurB;
    cv::cvtColor(rich, richBgr, cv::COLOR_BGRA2BGR);
    cv::blur(richBgr, blurA, {8, 8});
    cv::blur(richBack, blurB, {8, 8});
    EXPECT_LT(cv::norm(blurA, blurB, cv::NORM_L2) / std::sqrt(double(blurA.total() * 3)), 6.0);
}

TEST(ImageSaver, FailedSaveLeavesTheExistingFile) {
    testsupport::TempDir dir;
    const std::string target = dir.file("keep.gif");
    std::ofstream(target) << "earlier export";
    // Wider than GIF allows: the encoder refuses before anything is written.
    const cv::Mat tooWide(1, 70000, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    std::string error;
    EXPECT_FALSE(saveImageFile(target, tooWide, &error));
    EXPECT_FALSE(error.empty());
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier export");
    // Into a folder that does not exist: a write error, reported.
    EXPECT_FALSE(saveImageFile(dir.file("missing/out.png"), viewtest::texturedImage({4, 4}), &error));
    EXPECT_FALSE(error.empty());
    // Nothing half-written is left beside the target.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(ImageSaver, ReplacesAnExistingFileWhole) {
    testsupport::TempDir dir;
    const std::string target = dir.file("again.png");
    ASSERT_TRUE(saveImageFile(target, viewtest::texturedImage({300, 200}, 1)));
    const cv::Mat small = viewtest::texturedImage({30, 20}, 2);
    ASSERT_TRUE(saveImageFile(target, small));
    EXPECT_EQ(cv::norm(cv::imread(target, cv::IMREAD_COLOR), opaque(small), cv::NORM_INF), 0);
}

// The panorama is opaque: an alpha channel only adds bytes, and in TIFF four
// samples without an ExtraSamples tag make libtiff readers warn.
TEST(ImageSaver, OpaqueImagesAreWrittenFromThreeChannels) {
    testsupport::TempDir dir;
    const cv::Mat image = viewtest::texturedImage({120, 80}, 3);
    for (const char* name : {"out.png", "out.tif", "out.jpg", "out.bmp", "out.jpf"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(saveImageFile(dir.file(name), image));
        const cv::Mat back = cv::imread(dir.file(name), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(back.channels(), 3);
        EXPECT_EQ(back.size(), image.size());
    }
    // Where there is transparency, PNG keeps it exactly.
    cv::Mat holes = image.clone();
    holes(cv::Rect(0, 0, 30, 80)).setTo(cv::Scalar(0, 0, 0, 0));
    holes(cv::Rect(60, 10, 20, 20)).setTo(cv::Scalar(10, 20, 30, 100));
    ASSERT_TRUE(saveImageFile(dir.file("holes.png"), holes));
    const cv::Mat back = cv::imread(dir.file("holes.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(back, holes, cv::NORM_INF), 0);
}

// The export's writer behaves as Qt's QSaveFile for regular files and links
// (written through, the mode kept), in the same trees side by side. Unlike
// QSaveFile in Qt 6.4, which replaces a named pipe (and, as root, /dev/null)
// with a plain file, it refuses anything but a regular file.
TEST(ImageSaver, WritesLikeQSaveFile) {
    struct Setup {
        const char* name;
        const char* target;
        std::function<void(const fs::path&)> make;
    };
    auto file = [](const char* name, fs::perms mode) {
        return [=](const fs::path& dir) {
            std::ofstream(dir / name) << "old";
            fs::permissions(dir / name, mode);
        };
    };
    const Setup setups[] = {
        {"new file", "out.png", [](const fs::path&) {}},
        {"private file", "out.png", file("out.png", fs::perms(0600))},
        {"read-only for others", "out.png", file("out.png", fs::perms(0644))},
        {"relative link", "link.png", [&](const fs::path& dir) {
             file("real.png", fs::perms(0640))(dir);
             fs::create_symlink("real.png", dir / "link.png");
         }},
        {"link to a link in another folder", "link.png", [&](const fs::path& dir) {
             fs::create_directory(dir / "sub");
             file("sub/real.png", fs::perms(0600))(dir);
             fs::create_symlink("sub/real.png", dir / "middle.png");
             fs::create_symlink(dir / "middle.png", dir / "link.png");
         }},
        {"dangling link", "link.png", [](const fs::path& dir) { fs::create_symlink("later.png", dir / "link.png"); }},
    };
    // What a tree looks like: each entry's kind, link target, mode and content.
    auto describe = [](const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            std::string line = e.path().lexically_relative(dir).string();
            if (fs::is_symlink(e.symlink_status())) {
                const fs::path to = fs::read_symlink(e.path());
                line.append(" -> ").append((to.is_absolute() ? to.lexically_relative(dir) : to).string());
            } else if (e.is_regular_file()) {
                std::ifstream in(e.path());
                line.append(" ").append(std::to_string(int(e.status().permissions()))).append(" ");
                line.append(std::istreambuf_iterator<char>(in), {});
            }
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::string content = "new content";
    for (const Setup& s : setups) {
        SCOPED_TRACE(s.name);
        testsupport::TempDir ours, qt;
        s.make(ours.path());
        s.make(qt.path());
        std::string error;
        ASSERT_TRUE(writeFileAtomically(ours.file(s.target), content.data(), content.size(), &error, nullptr,
                                        SymbolicLink::WriteThrough))
            << error;
        QSaveFile save(QString::fromStdString(qt.file(s.target)));
        ASSERT_TRUE(save.open(QIODevice::WriteOnly));
        save.write(content.data(), qint64(content.size()));
        ASSERT_TRUE(save.commit());
        EXPECT_EQ(describe(ours.path()), describe(qt.path()));
    }
}

}  // namespace

namespace {

// A smooth 16-bit gradient, as a sky from a deep panorama: 4,000 levels across.
cv::Mat deepGradient() {
    cv::Mat image(40, 4000, CV_16UC4);
    for (int x = 0; x < image.cols; ++x) {
        const double v = 4000 + 12 * x;
        image.col(x).setTo(cv::Scalar(v, v * 0.9, v * 0.8, 65535));
    }
    return image;
}

int distinctGreens(const cv::Mat& bgr16, int row) {
    std::set<int> levels;
    for (int x = 0; x < bgr16.cols; ++x) levels.insert(bgr16.depth() == CV_16U ? bgr16.at<cv::Vec3w>(row, x)[1]
                                                                              : bgr16.at<cv::Vec3b>(row, x)[1]);
    return int(levels.size());
}

TEST(ImageSaver, DeepPanoramaIsWrittenInSixteenBitsAsPngAndTiff) {
    testsupport::TempDir dir;
    const cv::Mat deep = deepGradient();
    cv::Mat bgr;
    cv::cvtColor(deep, bgr, cv::COLOR_BGRA2BGR);
    for (const char* name : {"deep.png", "deep.tif"}) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_TRUE(saveImageFile(dir.file(name), deep, &error)) << error;
        const cv::Mat back = cv::imread(dir.file(name), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.type(), CV_16UC3);   // opaque: three channels, 16 bits each
        EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0);
        EXPECT_GT(distinctGreens(back, 5), 1000);
        if (haveIdentify()) {
            const std::string command = "identify -format '%z' '" + dir.file(name) + "'";
            std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
            char depth[16] = {};
            ASSERT_TRUE(fgets(depth, sizeof depth, pipe.get()));
            EXPECT_STREQ(depth, "16");
        }
    }
    // With transparency PNG keeps alpha, at 16 bits too.
    cv::Mat holey = deep.clone();
    holey(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar::all(0));
    ASSERT_TRUE(saveImageFile(dir.file("holey.png"), holey));
    const cv::Mat back = cv::imread(dir.file("holey.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_16UC4);
    EXPECT_EQ(cv::norm(back, holey, cv::NORM_INF), 0);
}

// JPEG, BMP and GIF hold 8 bits: a deep gradient is dithered into them, so
// that each small patch keeps its deep mean where rounding would make steps.
TEST(ImageSaver, EightBitFormatsGetADitheredCopy) {
    const cv::Mat deep = deepGradient();
    const cv::Mat dithered = ditheredToEightBits(deep);
    ASSERT_EQ(dithered.type(), CV_8UC4);
    cv::Mat rounded, deepMeans, ditheredMeans, roundedMeans;
    deep.convertTo(rounded, CV_8UC4, 1.0 / 257.0);
    // Means over 8 x 8 patches, in 8-bit units.
    cv::Mat deepF, ditheredF, roundedF;
    deep.convertTo(deepF, CV_32FC4, 1.0 / 257.0);
    dithered.convertTo(ditheredF, CV_32FC4);
    rounded.convertTo(roundedF, CV_32FC4);
    cv::blur(deepF, deepMeans, {8, 8});
    cv::blur(ditheredF, ditheredMeans, {8, 8});
    cv::blur(roundedF, roundedMeans, {8, 8});
    const cv::Rect inside(8, 8, deep.cols - 16, deep.rows - 16);
    EXPECT_LT(cv::norm(ditheredMeans(inside), deepMeans(inside), cv::NORM_INF), 0.2);
    EXPECT_GT(cv::norm(roundedMeans(inside), deepMeans(inside), cv::NORM_INF), 0.3);
    EXPECT_LE(cv::norm(dithered, rounded, cv::NORM_INF), 1);   // never more than one level from the value
    cv::Mat alpha;
    cv::extractChannel(dithered, alpha, 3);
    EXPECT_EQ(cv::countNonZero(alpha != 255), 0);   // alpha is not dithered

    testsupport::TempDir dir;
    for (const char* name : {"deep.jpg", "deep.bmp", "deep.gif", "deep.jpf"}) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_TRUE(saveImageFile(dir.file(name), deep, &error)) << error;
        const cv::Mat back = std::string(name) == "deep.gif" ? readGif(dir.file(name))
                                                             : cv::imread(dir.file(name), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.type(), CV_8UC3);
        EXPECT_EQ(back.size(), deep.size());
    }
    // The BMP is the dithered copy itself.
    EXPECT_EQ(cv::norm(cv::imread(dir.file("deep.bmp")), opaque(dithered), cv::NORM_INF), 0);
}

}  // namespace
