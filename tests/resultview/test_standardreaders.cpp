// Every format the export writes, read back by the standard library of that
// format with its warnings caught: a file that makes libtiff, libpng,
// libjpeg, giflib or exiv2 complain is a fault even when the pixels decode.

#include "export/imagesaver.h"
#include "export/imagestream.h"
#include "imageio/metadata.h"
#include "support/metadatafixtures.h"
#include "support/testsupport.h"
#include "viewtestsupport.h"

#include <QImageReader>

#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace mf = metadatafixtures;

namespace {

// Every library's handler writes into this one list; the test clears it before each file and
// expects it to be empty afterwards.
std::vector<std::string>& complaints() {
    static std::vector<std::string> list;
    return list;
}

// This matches libtiff's handler signature. Messages longer than 1023 characters are cut off, and
// a null module is labelled libtiff.
void note(const char* module, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    complaints().push_back(std::string(module ? module : "libtiff") + ": " + text);
}

// Every directory of the file (the main one, EXIF and GPS) and every row.
void readWithLibtiff(const std::string& path) {
    // The handlers are process-wide, so the old ones are kept and restored once the file has been
    // read.
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(note);
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(note);
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        // One scanline's worth of bytes, sized by libtiff from the file's own tags.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < height; ++y) {
            // The loop stops at the first failed row; the reason has already reached note through
            // the error handler.
            if (TIFFReadScanline(tif, row.data(), y, 0) != 1) break;
        }
        uint64_t exif = 0, gps = 0;
        const bool hasExif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif);
        const bool hasGps = TIFFGetField(tif, TIFFTAG_GPSIFD, &gps);
        // Reading the EXIF and GPS subdirectories makes libtiff parse their tags, which is where
        // bad types or counts give warnings.
        if (hasExif) TIFFReadEXIFDirectory(tif, exif);
        if (hasGps) TIFFReadGPSDirectory(tif, gps);
        TIFFClose(tif);
    } else {
        // An unopenable file is a complaint, so the test cannot pass when nothing was read.
        complaints().push_back("libtiff: cannot open");
    }
    TIFFSetWarningHandler(oldWarning);
    TIFFSetErrorHandler(oldError);
}

void pngComplaint(png_structp, png_const_charp message) {
    complaints().push_back(std::string("libpng: ") + message);
}

// libpng's error handler must not return, so it records the message and jumps back to the setjmp
// in readWithLibpng.
void pngError(png_structp png, png_const_charp message) {
    pngComplaint(png, message);
    png_longjmp(png, 1);
}

// The whole file, its ancillary chunks (iCCP, eXIf, iTXt) checked as libpng checks them.
void readWithLibpng(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return complaints().push_back("libpng: cannot open");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngComplaint);
    png_infop info = png_create_info_struct(png);
    // Zero on the first pass; after a png_longjmp the read is skipped and the code goes on to
    // clean up.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        // The identity transform decodes every row and every chunk as stored, so libpng validates
        // the chunks without converting anything.
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
    // Cleanup runs on both the normal path and the error path.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
}

// The manager comes first, so the cinfo->err pointer that libjpeg passes back can be cast to
// JpegErrors in order to reach the jump buffer.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegMessage(j_common_ptr cinfo, int level) {
    // Level -1 is a warning (damaged data); trace levels are chatter.
    if (level >= 0) return;
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    complaints().push_back(std::string("libjpeg: ") + text);
}

// libjpeg expects error_exit not to return, so the message is recorded as a warning-level
// complaint and control jumps out to readWithLibjpeg.
void jpegExit(j_common_ptr cinfo) {
    jpegMessage(cinfo, -1);
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void readWithLibjpeg(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return complaints().push_back("libjpeg: cannot open");
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    cinfo.err = jpeg_std_error(&errors.manager);
    // jpeg_std_error fills in the defaults first; only the message and exit hooks are replaced
    // afterwards.
    errors.manager.emit_message = jpegMessage;
    errors.manager.error_exit = jpegExit;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // A one-row buffer sized output_width × output_components, reused for each scanline.
        std::vector<JSAMPLE> row(size_t(cinfo.output_width * cinfo.output_components));
        JSAMPROW rows[1] = {row.data()};
        while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
}

// A failure either to open or to decode is turned into a complaint using giflib's own error text.
void readWithGiflib(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return complaints().push_back(std::string("giflib: ") + GifErrorString(error));
    if (DGifSlurp(gif) != GIF_OK) complaints().push_back(std::string("giflib: ") + GifErrorString(gif->Error));
    DGifCloseFile(gif, &error);
}

void exivComplaint(int level, const char* message) {
    // Messages below the warning level are ignored, so informational output does not fail the
    // test.
    if (level >= Exiv2::LogMsg::warn) complaints().push_back(std::string("exiv2: ") + message);
}

// The metadata as exiv2 parses it, every value printed.
void readWithExiv2(const std::string& path) {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    const Exiv2::LogMsg::Handler old = Exiv2::LogMsg::handler();
    Exiv2::LogMsg::setHandler(exivComplaint);
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        // Printing each EXIF value makes exiv2 interpret it against its type and count, which is
        // where malformed entries give warnings.
        for (const Exiv2::Exifdatum& d : image->exifData()) (void)d.print(&image->exifData());
        for (const Exiv2::Xmpdatum& d : image->xmpData()) (void)d.toString();
    } catch (const Exiv2::AnyError& e) {
        complaints().push_back(std::string("exiv2: ") + e.what());
    }
    Exiv2::LogMsg::setHandler(old);
}

// Two photos with a camera's tags, GPS and the interoperability index their
// cameras write, and a panorama made of them.
PanoramaInfo taggedPanorama(const testsupport::TempDir& dir, cv::Size size, bool withProfile) {
    PanoramaInfo info;
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.file("photo" + std::to_string(i) + ".jpg");
        cv::imwrite(path, cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(60 * i)));
        mf::Tags tags = mf::cameraTags("Cam" + std::to_string(i), "2023:10:0" + std::to_string(5 - i) + " 08:00:00");
        // The photos carry interoperability tags that the saved panorama must not inherit.
        tags["Exif.Iop.InteroperabilityIndex"] = "R98";
        tags["Exif.Iop.InteroperabilityVersion"] = "48 49 48 48";
        mf::writeTags(path, tags, true);
        info.keptPaths.push_back(path);
    }
    info.warpScale = 1000 / CV_PI;
    info.canvas = cv::Rect(-400, 300, 900, 400);
    // The crop keeps the origin of the earlier fixture but takes the size requested, so the
    // metadata's dimensions match the image that is written.
    info.crop = cv::Rect(cv::Point(20, 30), size);
    if (withProfile) info.iccProfile = mf::displayP3Profile();
    return info;
}

void writeBytes(const std::string& path, const std::vector<uchar>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(StandardReaders, EveryWrittenFormatReadsWithoutAComplaint) {
    testsupport::TempDir dir;
    const cv::Size size(320, 200);
    const cv::Mat bgra = viewtest::texturedImage(size, 7);
    // Each format is checked both with the P3 profile and with no profile at all, as every written
    // file is read back in each run.
    for (bool withProfile : {false, true}) {
        const PanoramaInfo info = taggedPanorama(dir, size, withProfile);
        const SaveMetadata metadata{&info, true, nullptr};
        struct Case {
            const char* file;
            void (*reader)(const std::string&);   // the format's own library; null: none at hand
            bool carriesMetadata;                 // and exiv2 reads it (it knows no BigTIFF)
        };
        const Case cases[] = {
            {"pano.png", readWithLibpng, true},  {"pano.jpg", readWithLibjpeg, true}, {"pano.tif", readWithLibtiff, true},
            {"big.tif", readWithLibtiff, false}, {"pano.jpf", nullptr, true},         {"pano.gif", readWithGiflib, false},
            {"pano.bmp", nullptr, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (withProfile ? " with a profile" : " in sRGB"));
            const std::string path = dir.file(c.file);
            std::string error;
            // The BigTIFF case goes through the streaming writer into memory, since saveImageFile
            // picks the TIFF variant itself.
            if (std::string(c.file) == "big.tif") {
                // The same directories in BigTIFF, which large exports use.
                const PanoramaMetadata m = PanoramaMetadata::fromPhotos(info, size);
                std::vector<uchar> bytes;
                MemorySink sink(bytes);
                StreamWriterOptions options;
                options.metadata = &m;
                options.bigTiff = true;
                // A null writer means the options were refused, and the reason is in the error
                // string.
                const auto writer = ImageStreamWriter::create(ImageFormat::Tiff, size, sink, options, &error);
                ASSERT_TRUE(writer) << error;
                cv::Mat bgr;
                cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
                // finish runs only if write succeeded, and either one's failure stops the case
                // with its error.
                ASSERT_TRUE(writer->write(bgr, &error) && writer->finish(&error)) << error;
                writeBytes(path, bytes);
            } else {
                ASSERT_TRUE(saveImageFile(path, bgra, metadata, &error)) << error;
            }
            // Complaints from earlier cases, and from saving this file, are cleared so that only
            // this file's readers count.
            complaints().clear();
            if (c.reader) c.reader(path);
            if (c.carriesMetadata) readWithExiv2(path);
            // Comparing against an empty vector makes a failure print every complaint that was
            // collected.
            EXPECT_EQ(complaints(), std::vector<std::string>{});
            // And the readers of the app's own toolkits take it too (OpenCV has no GIF reader).
            const QImage qt = QImageReader(QString::fromStdString(path)).read();
            // When Qt cannot decode the file, OpenCV's reader must give the full size instead.
            if (!qt.isNull()) EXPECT_EQ(qt.size(), QSize(size.width, size.height));
            else EXPECT_EQ(cv::imread(path, cv::IMREAD_COLOR).size(), size);
            if (c.carriesMetadata) {
                const mf::ReadBack back = mf::readBack(path);
                // The camera's make from the photos must survive the save while the other groups
                // are left out.
                EXPECT_EQ(back["Exif.Image.Make"], "Cam0");
                EXPECT_FALSE(back.hasGroup("Exif.Iop")) << "the cameras' interoperability rule is no panorama's";
                EXPECT_FALSE(back.hasGroup("Exif.Thumbnail"));
            }
        }
    }
}

}  // namespace
