// Export in strips: the same file as the whole image gives, metadata and
// all; refusals before anything is written; cancels and failures that leave
// the old file.

#include "adjust/filterchain.h"
#include "base/atomicfile.h"
#include "export/imagesaver.h"
#include "export/imagestream.h"
#include "export/panoramaexport.h"
#include "export/streamedexport.h"
#include "imageio/metadata.h"
#include "imageio/tiledimage.h"
#include "support/metadatafixtures.h"
#include "support/testsupport.h"
#include "viewtestsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace mf = metadatafixtures;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so that `==` on two results compares files byte for byte. A
// file that cannot be opened yields an empty string.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The names are sorted so a listing can be compared with a one-name vector whatever order the
// directory gives. Any temporary file left beside the target makes that comparison fail.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Drops the alpha channel. Strip sources hand over BGR rows, while the whole-image path takes
// BGRA.
cv::Mat bgrOf(const cv::Mat& bgra) {
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// Every slider moved, sharpening included.
AdjustmentParams busyAdjustments() {
    // Sharpen is nonzero, so the chain needs rows beyond each strip. The strip test allows for
    // those extra rows only when sharpness is not zero.
    return paramsFromSliders(SliderValues{.saturation = 30, .brightness = -12, .contrast = 20, .exposure = 15,
                                          .sharpen = 60, .temperature = -25, .tint = 10});
}

// Two tagged photos (the first the reference, the second the earliest) with
// interoperability tags, and a panorama of them.
PanoramaInfo taggedPanorama(const testsupport::TempDir& dir, cv::Size size, bool withProfile) {
    PanoramaInfo info;
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.file("photo" + std::to_string(i) + ".jpg");
        // The two photos get different flat grey levels (0 and 60), so they are not identical
        // files.
        cv::imwrite(path, cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(60 * i)));
        // Photo 1's timestamp is a day earlier than photo 0's, so photo 1 is the earliest while
        // photo 0 stays first in `keptPaths`.
        mf::Tags tags = mf::cameraTags("Cam" + std::to_string(i), "2023:10:0" + std::to_string(5 - i) + " 08:00:00");
        // Both photos carry an interoperability tag, so the tests can check that it does not reach
        // the panorama.
        tags["Exif.Iop.InteroperabilityIndex"] = "R98";
        mf::writeTags(path, tags);
        info.keptPaths.push_back(path);
    }
    info.warpScale = 1000 / CV_PI;
    info.canvas = cv::Rect(-400, 300, 900, 400);
    // The crop takes the size the caller exports, so dimension tags built from it match the file's
    // own size.
    info.crop = cv::Rect(cv::Point(20, 30), size);
    // Without a profile, the metadata test covers the sRGB case.
    if (withProfile) info.iccProfile = mf::displayP3Profile();
    return info;
}

// A source over an image in memory that notes the largest request.
struct MatSource {
    cv::Mat image;
    int largestRequest = 0;
    int calls = 0;
    RowSource source() {
        return [this](int y0, int y1) {
            // Keeps the tallest span asked for, so the test can bound how many rows one request
            // may pull.
            largestRequest = std::max(largestRequest, y1 - y0);
            ++calls;
            // `clone` gives each strip its own buffer instead of a view into `image`.
            return image.rowRange(y0, y1).clone();
        };
    }
};

// The in-memory export: the chain on the whole image, then the saver.
std::string wholeExport(const std::string& path, const cv::Mat& bgra, const AdjustmentParams& params,
                        const SaveMetadata& metadata) {
    // `EXPECT`, not `ASSERT`, so the bytes are still returned after a failed save. The caller then
    // checks they are not empty.
    std::string error;
    EXPECT_TRUE(saveImageFile(path, applyAdjustments(bgra, params), metadata, &error)) << error;
    return contentOf(path);
}

TEST(StreamedExport, SameBytesAsTheWholeImageInEveryFormat) {
    testsupport::TempDir dir;
    // Odd sizes: BMP rows are padded, TIFF strips hold two rows and a half.
    const cv::Size size(1301, 203);
    const PanoramaInfo info = taggedPanorama(dir, size, true);
    const PanoramaMetadata built = PanoramaMetadata::fromPhotos(info, size);
    // Both paths get the same metadata, including the prebuilt `PanoramaMetadata`. Any byte
    // difference then comes from the writing, not from the tags.
    const SaveMetadata metadata{&info, true, nullptr, &built};
    const cv::Mat bgra = viewtest::texturedImage(size, 5);
    struct Params { const char* name; AdjustmentParams params; };
    const Params paramSets[] = {{"adjusted", busyAdjustments()}, {"neutral", AdjustmentParams{}}};
    // Every format is tried with both adjusted and neutral parameters. The neutral set gives the
    // sharpen-free branch of the bound checked below.
    for (const char* ext : {"png", "jpg", "tif", "bmp", "gif", "jpf"}) {
        for (const Params& p : paramSets) {
            const std::string whole = wholeExport(dir.file(std::string("whole.") + ext), bgra, p.params, metadata);
            ASSERT_FALSE(whole.empty());
            // One-row strips have halo rows on both sides; 37 leaves a short last strip; 0 is one strip here.
            for (int stripRows : {37, 1, 0}) {
                SCOPED_TRACE(std::string(ext) + ", " + p.name + ", strips of " + std::to_string(stripRows));
                // A fresh source per run, so `largestRequest` starts at zero for each strip
                // height.
                MatSource source{bgrOf(bgra)};
                StreamedExport job;
                job.rows = source.source();
                job.size = size;
                job.format = formatForPath(std::string("x.") + ext);
                job.adjustments = p.params;
                job.metadata = metadata;
                job.stripRows = stripRows;
                std::vector<double> fractions;
                job.progress = [&](double f) { fractions.push_back(f); };
                const std::string path = dir.file(std::string("streamed.") + ext);
                std::string error;
                ASSERT_TRUE(saveStreamed(path, job, &error)) << error;
                EXPECT_TRUE(contentOf(path) == whole) << "the streamed file differs from the whole image's";
                // Strip height 0 stands for the whole height. With 37-row strips and sharpening,
                // no request may exceed 37 + 2 = 39 rows. With 0 the bound is 203 + 2.
                const int strip = stripRows > 0 ? stripRows : size.height;
                EXPECT_LE(source.largestRequest, strip + (p.params.sharpness != 0.f ? 2 : 0));
                ASSERT_FALSE(fractions.empty());
                // Progress never goes backwards and ends exactly at 1.0.
                EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
                EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
            }
        }
    }
}

// The panorama as the engine leaves it on disk, cropped, read by rows.
TEST(StreamedExport, DiskPanoramaGivesTheInMemoryFile) {
    testsupport::TempDir dir;
    const cv::Mat canvas = bgrOf(viewtest::texturedImage({700, 300}, 8));
    const std::string tiff = dir.file("canvas.tif");
    {
        // Three appends of 100 rows make up the 300-row canvas.
        TiledImageWriter writer(tiff, canvas.size());
        for (int y = 0; y < canvas.rows; y += 100) writer.append(canvas.rowRange(y, y + 100));
        writer.finish();
    }
    // The crop starts at row 21 and is 259 rows tall, so its rows do not line up with the 100-row
    // appends.
    const DiskPanorama panorama(tiff, cv::Rect(33, 21, 611, 259));
    cv::Mat whole;
    // The reference is the whole cropped region read at once, turned into BGRA as the in-memory
    // path takes it.
    cv::cvtColor(panorama.region(cv::Rect(cv::Point(), panorama.size())), whole, cv::COLOR_BGR2BGRA);
    for (const char* name : {"pano.jpg", "pano.png"}) {
        SCOPED_TRACE(name);
        const std::string expected = wholeExport(dir.file(std::string("whole-") + name), whole, busyAdjustments(), {});
        StreamedExport job;
        job.rows = [&](int y0, int y1) { return panorama.rows(y0, y1); };
        job.size = panorama.size();
        job.format = formatForPath(name);
        job.adjustments = busyAdjustments();
        // 259 rows in 64-row strips: four full strips and a last strip of 3 rows.
        job.stripRows = 64;
        std::string error;
        ASSERT_TRUE(saveStreamed(dir.file(name), job, &error)) << error;
        EXPECT_TRUE(contentOf(dir.file(name)) == expected);
    }
}

// A deep panorama on disk is written in strips into the very file its
// whole image in memory gives: adjusted at 16 bits, kept at 16 in PNG and
// TIFF, dithered into 8-bit formats (and into a PNG asked for 8) with the
// pattern running on across strips of any height.
TEST(StreamedExport, DeepPanoramaOnDiskGivesTheInMemoryFile) {
    testsupport::TempDir dir;
    cv::Mat canvas;
    // A scale of 200 takes 8-bit levels up to at most 51000, within 16 bits.
    bgrOf(viewtest::texturedImage({500, 230}, 6)).convertTo(canvas, CV_16U, 200.0);
    // The ramp adds up to 13 × 499 = 6487 at the right edge. It fills the low bits that 8-bit
    // output must dither away.
    for (int x = 0; x < canvas.cols; ++x) canvas.col(x) += cv::Scalar::all(13 * x);   // a smooth ramp under it
    const std::string tiff = dir.file("canvas.tif");
    {
        TiledImageWriter writer(tiff, canvas.size(), 3, CV_16U);
        // 230 rows are ten appends of 23; `min` guards a shorter last block.
        for (int y = 0; y < canvas.rows; y += 23) writer.append(canvas.rowRange(y, std::min(canvas.rows, y + 23)));
        writer.finish();
    }
    const DiskPanorama panorama(tiff, cv::Rect(17, 9, 461, 203));
    ASSERT_EQ(panorama.depth(), CV_16U);
    cv::Mat whole;
    cv::cvtColor(panorama.region(cv::Rect(cv::Point(), panorama.size())), whole, cv::COLOR_BGR2BGRA);
    struct Case { const char* name; int depth; int bits; };
    // `depth` is the depth asked for, 0 meaning the format's default. `bits` is the depth expected
    // on reading back.
    for (const Case& c : {Case{"pano.tif", 0, 16}, Case{"pano.png", 0, 16}, Case{"eight.png", 8, 8},
                          Case{"pano.bmp", 0, 8}, Case{"pano.gif", 0, 8}}) {
        SCOPED_TRACE(c.name);
        const ImageFormat format = formatForPath(c.name);
        std::string error;
        // The reference file comes from `exportPanorama` on the whole image, with the same
        // adjustments, format and depth.
        ASSERT_TRUE(exportPanorama(dir.file(std::string("whole-") + c.name),
                                   {.image = whole, .adjustments = busyAdjustments(), .format = format, .depth = c.depth},
                                   &error))
            << error;
        StreamedExport job;
        job.rows = [&](int y0, int y1) { return panorama.rows(y0, y1); };
        job.size = panorama.size();
        job.format = format;
        job.deep = true;
        job.depth = c.depth;
        job.adjustments = busyAdjustments();
        // 203 rows in 37-row strips leave an 18-row last strip. The dither must carry over every
        // strip edge to match.
        job.stripRows = 37;
        ASSERT_TRUE(saveStreamed(dir.file(c.name), job, &error)) << error;
        EXPECT_TRUE(contentOf(dir.file(c.name)) == contentOf(dir.file(std::string("whole-") + c.name)));
        // GIF is compared by bytes only; the depth check is skipped for it.
        if (format == ImageFormat::Gif) continue;
        const cv::Mat back = cv::imread(dir.file(c.name), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(back.depth(), c.bits == 16 ? CV_16U : CV_8U);
    }
}

TEST(StreamedExport, MetadataReachesStreamedFiles) {
    testsupport::TempDir dir;
    const cv::Size size(320, 200);
    for (bool withProfile : {true, false}) {
        const PanoramaInfo info = taggedPanorama(dir, size, withProfile);
        const cv::Mat bgr = bgrOf(viewtest::texturedImage(size, 2));
        for (const char* ext : {"jpg", "png", "tif"}) {
            SCOPED_TRACE(std::string(ext) + (withProfile ? " with a profile" : " in sRGB"));
            std::vector<std::string> notes;
            StreamedExport job;
            // The source returns views of `bgr` without copying.
            job.rows = [&](int y0, int y1) { return bgr.rowRange(y0, y1); };
            job.size = size;
            job.format = formatForPath(std::string("x.") + ext);
            // No prebuilt metadata is given here, so the export builds it from the photos. Any
            // warnings go into `notes`.
            job.metadata = SaveMetadata{&info, true, &notes};
            job.stripRows = 50;
            const std::string path = dir.file(std::string("pano.") + ext);
            std::string error;
            ASSERT_TRUE(saveStreamed(path, job, &error)) << error;
            EXPECT_TRUE(notes.empty());
            const mf::ReadBack saved = mf::readBack(path);
            // `Make` comes from photo 0, the reference. `DateTimeOriginal` comes from photo 1, the
            // earliest.
            EXPECT_EQ(saved["Exif.Image.Make"], "Cam0");
            EXPECT_EQ(saved["Exif.Image.Orientation"], "1");
            EXPECT_EQ(saved["Exif.Photo.DateTimeOriginal"], "2023:10:04 08:00:00");
            EXPECT_EQ(saved["Exif.Photo.ExposureTime"], "1/250");
            // Dimension tags follow the exported size (320), not the photos' 60-pixel width.
            EXPECT_EQ(saved["Exif.Photo.PixelXDimension"], "320");
            EXPECT_EQ(saved["Exif.GPSInfo.GPSLatitude"], "47/1 29/1 3000/100");
            EXPECT_EQ(saved["Xmp.dc.creator"], "Ada Photographer");
            EXPECT_EQ(saved["Xmp.GPano.CroppedAreaImageWidthPixels"], "320");
            EXPECT_EQ(saved["Iptc.Application2.Keywords"], "river");
            EXPECT_FALSE(saved.has("Exif.Iop.InteroperabilityIndex")) << "a camera's rule, not the panorama's";
            // Whatever the info holds, profile or none, is what the file carries.
            EXPECT_EQ(saved.icc, info.iccProfile);
            const cv::Mat back = cv::imread(path, cv::IMREAD_COLOR);
            ASSERT_EQ(back.size(), size);
            // JPEG is lossy, so exact pixels are checked only in PNG and TIFF.
            if (std::string(ext) != "jpg") {
                EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0);
            }
        }
    }
}

// libtiff itself reads the file back: pixels, the EXIF and GPS directories
// laid out beside its own, in classic TIFF and in BigTIFF.
TEST(StreamedExport, TiffDirectoriesReadBackWithLibtiff) {
    testsupport::TempDir dir;
    const cv::Size size(300, 90);
    const PanoramaInfo info = taggedPanorama(dir, size, true);
    const PanoramaMetadata metadata = PanoramaMetadata::fromPhotos(info, size);
    const cv::Mat bgr = bgrOf(viewtest::texturedImage(size, 4));
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "BigTIFF" : "classic TIFF");
        std::vector<uchar> bytes;
        // The TIFF is built in memory through the stream writer directly, then copied to disk for
        // libtiff.
        MemorySink sink(bytes);
        StreamWriterOptions options;
        options.metadata = &metadata;
        options.bigTiff = big;
        std::string error;
        const auto writer = ImageStreamWriter::create(ImageFormat::Tiff, size, sink, options, &error);
        ASSERT_TRUE(writer) << error;
        // Two writes of unequal height (41 and 49 rows) make up the 90 rows.
        ASSERT_TRUE(writer->write(bgr.rowRange(0, 41), &error)) << error;
        ASSERT_TRUE(writer->write(bgr.rowRange(41, 90), &error)) << error;
        ASSERT_TRUE(writer->finish(&error)) << error;
        const std::string path = dir.file(big ? "big.tif" : "classic.tif");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(tif);
        EXPECT_EQ(TIFFIsBigTIFF(tif) != 0, big);
        cv::Mat rgb(size, CV_8UC3);
        // libtiff returns 1 for each scanline read. Its samples come in RGB order, hence the
        // conversion for `expected`.
        for (int y = 0; y < size.height; ++y) ASSERT_EQ(TIFFReadScanline(tif, rgb.ptr(y), uint32_t(y), 0), 1);
        cv::Mat expected;
        cv::cvtColor(bgr, expected, cv::COLOR_BGR2RGB);
        EXPECT_EQ(cv::norm(rgb, expected, cv::NORM_INF), 0);
        char* make = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MAKE, &make));
        EXPECT_STREQ(make, "Cam0");
        // Both offsets are taken before either sub-directory is read. Reading the EXIF directory
        // makes it libtiff's current directory, and the main directory's fields are no longer at
        // hand.
        uint64_t exifOffset = 0, gpsOffset = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsOffset));
        ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exifOffset));
        char* original = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &original));
        EXPECT_STREQ(original, "2023:10:04 08:00:00");
        ASSERT_TRUE(TIFFReadGPSDirectory(tif, gpsOffset));
        char* latitudeRef = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, GPSTAG_LATITUDEREF, &latitudeRef));
        EXPECT_STREQ(latitudeRef, "N");
        TIFFClose(tif);
    }
}

TEST(StreamedExport, BigTiffOnlyWhenTheFileCouldPassFourGigabytes) {
    struct Case { cv::Size size; bool big; };
    for (const Case& c : {Case{{1000, 1000}, false}, Case{{20000, 20000}, false}, Case{{100000, 5000}, false},
                          Case{{40000, 40000}, true}, Case{{32768, 32768}, true}, Case{{200000, 10000}, true}}) {
        // Three bytes per pixel. The expected answers put the switch between 1.5e9 bytes (false)
        // and about 3.2e9 bytes (true for 32768²), already below 4 GiB.
        const double raw = 3.0 * c.size.width * c.size.height;
        SCOPED_TRACE(std::to_string(raw / 1e9) + " GB of samples");
        EXPECT_EQ(tiffNeedsBigTiff(c.size), c.big);
    }
}

TEST(StreamedExport, FormatsRefuseSizesTheyCannotHold) {
    struct Case { ImageFormat format; cv::Size size; bool holds; const char* says; };
    // Examples: JPEG takes 65500 a side but not 65501. BMP holds 30000² (2.7e9 bytes of samples)
    // but not 40000² (4.8e9).
    const Case cases[] = {
        {ImageFormat::Jpeg, {65500, 100}, true, ""},
        {ImageFormat::Jpeg, {70000, 100}, false, "65500 pixels a side"},
        {ImageFormat::Jpeg, {100, 65501}, false, "JPEG"},
        {ImageFormat::Gif, {65535, 100}, true, ""},
        {ImageFormat::Gif, {100, 65536}, false, "65535 pixels a side"},
        {ImageFormat::Bmp, {30000, 30000}, true, ""},
        {ImageFormat::Bmp, {40000, 40000}, false, "4 GB"},
        {ImageFormat::Png, {300000, 300000}, true, ""},
        {ImageFormat::Tiff, {300000, 300000}, true, ""},
        {ImageFormat::Png, {0, 10}, false, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(formatName(c.format)) + " " + std::to_string(c.size.width) + " x " +
                     std::to_string(c.size.height));
        std::string why;
        EXPECT_EQ(canHold(c.format, c.size, &why), c.holds);
        // `find("")` is always 0, so the cases that hold pass this check with any message.
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        if (!c.holds) {
            // A refusal names its format, except for the empty size, whose message must say
            // "empty".
            EXPECT_NE(why.find(c.size.width > 0 ? formatName(c.format) : "empty"), std::string::npos) << why;
        }
    }

    // Formats made whole in memory are refused when that would not fit.
    std::string why;
    // GIF is made whole in memory, and a 20000² image exceeds the 1e9-byte limit, which the
    // message prints as 1.0 GB.
    EXPECT_FALSE(canSaveStreamed("out.gif", ImageFormat::Gif, {20000, 20000}, 1e9, &why));
    EXPECT_NE(why.find("GIF"), std::string::npos) << why;
    EXPECT_NE(why.find("memory limit of 1.0 GB"), std::string::npos) << why;
    EXPECT_TRUE(canSaveStreamed("out.png", ImageFormat::Png, {20000, 20000}, 1e9));
    EXPECT_TRUE(canSaveStreamed("out.tif", ImageFormat::Tiff, {20000, 20000}, 1e9));
    // A small TIFF does reach standard output in `WritesToStandardOutput`, so this refusal goes
    // with the size and limit given here. PNG to standard output passes at the same size.
    EXPECT_FALSE(canSaveStreamed("-", ImageFormat::Tiff, {20000, 20000}, 1e9, &why)) << "a pipe cannot seek";
    EXPECT_NE(why.find("standard output"), std::string::npos) << why;
    EXPECT_TRUE(canSaveStreamed("-", ImageFormat::Png, {20000, 20000}, 1e9));
}

// Refused before anything is read or written: the old file stays, no temporary is left.
TEST(StreamedExport, RefusalWritesNothing) {
    testsupport::TempDir dir;
    const std::string target = dir.file("wide.jpg");
    // Existing content that must survive the refusal.
    std::ofstream(target) << "earlier export";
    int calls = 0;
    StreamedExport job;
    // 70000 columns exceeds JPEG's 65500, so the size check must refuse before the source is asked
    // for a single row.
    job.rows = [&](int y0, int y1) {
        ++calls;
        return cv::Mat(y1 - y0, 70000, CV_8UC3, cv::Scalar::all(9));
    };
    job.size = {70000, 20};
    job.format = ImageFormat::Jpeg;
    std::string error;
    EXPECT_FALSE(saveStreamed(target, job, &error));
    EXPECT_NE(error.find("JPEG"), std::string::npos) << error;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(contentOf(target), "earlier export");
    // No temporary is left beside the untouched target.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"wide.jpg"});

    // With a target that does not exist yet, nothing is created either.
    EXPECT_FALSE(saveStreamed(dir.file("new.jpg"), job, &error));
    EXPECT_FALSE(fs::exists(dir.file("new.jpg")));
}

// A cancel after the first strip, one that comes only as the file is about
// to go into place, and a source that fails half-way.
TEST(StreamedExport, CancelOrFailureLeavesTheExistingFile) {
    testsupport::TempDir dir;
    const cv::Mat bgr = bgrOf(viewtest::texturedImage({200, 120}, 3));
    for (const char* name : {"keep.png", "keep.tif", "keep.bmp", "keep.gif"}) {
        const std::string target = dir.file(name);
        // Cancelled from the `cancelAt`-th question on (0: never); the source fails at `failAt` (-1: never).
        auto exportOver = [&](int cancelAt, int failAt, int* questions, std::string* error) {
            // Each run starts over an existing file, so every outcome can be checked against it.
            std::ofstream(target) << "earlier export";
            StreamedExport job;
            job.rows = [&](int y0, int y1) {
                // 120 rows go in 30-row strips, so the first request reaching past row 60 throws
                // part-way through the image.
                if (failAt >= 0 && y1 > failAt) throw std::runtime_error("disk read failed");
                return bgr.rowRange(y0, y1);
            };
            job.size = bgr.size();
            job.format = formatForPath(name);
            job.adjustments = busyAdjustments();
            job.stripRows = 30;
            // The counter starts at zero and each question adds one, so with `cancelAt` 0 the sum
            // never matches. Otherwise the question with exactly that number says yes.
            job.cancelled = [=] { return ++*questions == cancelAt; };
            return saveStreamed(target, job, error);
        };
        int questions = 0;
        std::string error;
        // A clean run first counts how many questions a full export asks.
        ASSERT_TRUE(exportOver(0, -1, &questions, &error)) << error;
        const int lastQuestion = questions;
        // 120 rows in 30-row strips make four strips.
        ASSERT_GE(lastQuestion, 4) << name << ": asked between strips";

        struct Case { const char* what; int cancelAt; int failAt; const char* error; };
        // Cancelling at the third question, and at the last one, just before the file would go
        // into place. The failure case never cancels.
        for (const Case& c : {Case{"cancel after one strip", 3, -1, "cancelled"},
                              Case{"cancel as the file goes into place", lastQuestion, -1, "cancelled"},
                              Case{"source fails", 0, 60, "disk read failed"}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + name);
            questions = 0;
            EXPECT_FALSE(exportOver(c.cancelAt, c.failAt, &questions, &error));
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(contentOf(target), "earlier export");
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
        }
        // The target is removed so the next format's folder listing holds only its own name.
        fs::remove(target);
    }
}

// A sink that runs out of space part-way: each encoder reports it and stops.
class FullSink : public ImageSink {
public:
    explicit FullSink(uint64_t room) : m_nRoom(room) {}
    bool seekable() const override { return true; }
    // Reports the bytes held so far.
    uint64_t size() const override { return m_bytes.size(); }
    bool writeAt(uint64_t offset, const void* data, size_t size) override {
        // Any write that would end past `m_nRoom` fails with `ENOSPC`, whether it appends or
        // rewrites.
        if (offset + size > m_nRoom) return failed(ENOSPC);
        // A temporary `MemorySink` over the same vector does the actual write, so growth and
        // overwrite follow the same rules as the plain memory sink.
        return MemorySink(m_bytes).writeAt(offset, data, size);
    }
    size_t readAt(uint64_t offset, void* data, size_t size) override { return MemorySink(m_bytes).readAt(offset, data, size); }

private:
    uint64_t m_nRoom;
    std::vector<uchar> m_bytes;
};

TEST(StreamedExport, FullDiskIsReported) {
    const cv::Mat bgr = bgrOf(viewtest::texturedImage({640, 480}, 6));
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Bmp}) {
        SCOPED_TRACE(formatName(format));
        // 20000 bytes of room is far below a 640 × 480 image, so each format runs out part-way.
        FullSink sink(20000);
        std::string error;
        auto writer = ImageStreamWriter::create(format, bgr.size(), sink, {}, &error);
        ASSERT_TRUE(writer) << error;
        bool written = true;
        // 48-row strips (ten of them) stop at the first refused write. `finish` runs only if every
        // write passed.
        for (int y = 0; y < bgr.rows && written; y += 48) written = writer->write(bgr.rowRange(y, y + 48), &error);
        written = written && writer->finish(&error);
        EXPECT_FALSE(written);
        // The error is exactly the system's text for `ENOSPC`.
        EXPECT_EQ(error, std::strerror(ENOSPC));
    }
}

// Standard output gets the same bytes; TIFF, which seeks, is made in memory first.
TEST(StreamedExport, WritesToStandardOutput) {
    testsupport::TempDir dir;
    const cv::Mat bgra = viewtest::texturedImage({157, 93}, 7);
    const cv::Mat bgr = bgrOf(bgra);
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        const std::string whole = wholeExport(dir.file(std::string("whole.") + ext), bgra, busyAdjustments(), {});
        const std::string captured = dir.file(std::string("stdout.") + ext);
        StreamedExport job;
        job.rows = [&](int y0, int y1) { return bgr.rowRange(y0, y1); };
        job.size = bgr.size();
        job.format = formatForPath(std::string("x.") + ext);
        job.adjustments = busyAdjustments();
        job.stripRows = 20;
        // Flushed first, so output buffered earlier does not land in the captured file.
        std::fflush(stdout);
        // Standard output's descriptor is kept so it can be put back afterwards.
        const int saved = ::dup(STDOUT_FILENO);
        const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
        std::string error;
        const bool written = saveStreamed("-", job, &error);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ASSERT_TRUE(written) << error;
        EXPECT_TRUE(contentOf(captured) == whole);
    }
}

}  // namespace

namespace {

// Asked for 16 bits, a PNG or TIFF written in strips holds the 8-bit
// panorama's levels widened (v * 257), whatever the strips; JPEG stays 8 bits.
TEST(StreamedExport, SixteenBitsAskedForWidenThePanorama) {
    testsupport::TempDir dir;
    const cv::Size size(160, 90);
    const cv::Mat bgr = bgrOf(viewtest::texturedImage(size, 3));
    cv::Mat wide;
    // Scaling by 257 maps 0..255 onto 0..65535 exactly: 255 × 257 = 65535.
    bgr.convertTo(wide, CV_16U, 257.0);
    for (const char* ext : {"png", "tif", "jpg"}) {
        SCOPED_TRACE(ext);
        StreamedExport job;
        job.rows = [&](int y0, int y1) { return bgr.rowRange(y0, y1); };
        job.size = size;
        job.format = formatForPath(std::string("x.") + ext);
        job.depth = 16;
        // 90 rows in 32-row strips: 32, 32 and 26.
        job.stripRows = 32;
        const std::string path = dir.file(std::string("wide.") + ext);
        std::string error;
        ASSERT_TRUE(saveStreamed(path, job, &error)) << error;
        const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
        if (std::string(ext) == "jpg") {
            EXPECT_EQ(back.type(), CV_8UC3);
            continue;
        }
        ASSERT_EQ(back.type(), CV_16UC3);
        EXPECT_EQ(cv::norm(back, wide, cv::NORM_INF), 0);
    }
}

}  // namespace
