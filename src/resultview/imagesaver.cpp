/*
 * Turns a four-channel BGRA panorama into the bytes of the format named by a path's extension and
 * writes them to disk. saveImageFile runs formatForPath, then the metadata overload of
 * encodeImage, then an atomic, synced write. That overload encodes the pixels first and only then
 * embeds a description, for formats other than GIF and BMP. Failures come back as false, with a
 * message in the optional error string.
 */
#include "resultview/imagesaver.h"

#include "engine/atomicfile.h"
#include "engine/metadata.h"
#include "resultview/gifencoder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Always returns false, so that callers can write "return fail(...)"; error may be null.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

cv::Mat opaque(const cv::Mat& bgra) {
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// True only when the lowest alpha sample is 255, so a single pixel with alpha 254 keeps the PNG at
// four channels.
bool isOpaque(const cv::Mat& bgra) {
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    double lowest = 0;
    cv::minMaxLoc(alpha, &lowest);
    return lowest == 255;
}

}  // namespace

// The text after the last dot, unless that dot lies before the last slash: "dir.v2/pano" gives an
// empty string, and "a/b.PNG" gives "PNG".
std::string pathExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

// Matching is exact and case-sensitive, so "JPG", "jpeg" and paths with no extension are all
// written as PNG.
ImageFormat formatForPath(const std::string& path) {
    const std::string ext = pathExtension(path);
    if (ext == "png") return ImageFormat::Png;
    if (ext == "jpg") return ImageFormat::Jpeg;
    if (ext == "bmp") return ImageFormat::Bmp;
    if (ext == "tif") return ImageFormat::Tiff;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "jpf") return ImageFormat::Jpeg2000;
    return ImageFormat::Png;
}

bool encodeImage(const cv::Mat& bgra, ImageFormat format, std::vector<uchar>& bytes, std::string* error) {
    CV_Assert(bgra.type() == CV_8UC4);
    if (bgra.empty()) return fail(error, "the image is empty");
    bool encoded = false;
    try {
        switch (format) {
        // An alpha channel that says nothing costs a quarter more bytes.
        case ImageFormat::Png: encoded = cv::imencode(".png", isOpaque(bgra) ? opaque(bgra) : bgra, bytes); break;
        case ImageFormat::Jpeg:
            encoded = cv::imencode(".jpg", opaque(bgra), bytes, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
            break;
        case ImageFormat::Bmp: encoded = cv::imencode(".bmp", opaque(bgra), bytes); break;
        // Four samples without an ExtraSamples tag make libtiff readers warn;
        // the panorama is opaque, so three samples say it all.
        case ImageFormat::Tiff: encoded = cv::imencode(".tif", opaque(bgra), bytes); break;
        case ImageFormat::Jpeg2000: encoded = cv::imencode(".jp2", opaque(bgra), bytes); break;
        // GIF goes to its own encoder, which sets the error itself, and skips the empty-bytes
        // check below.
        case ImageFormat::Gif: return encodeGif(bgra, bytes, error);
        }
    } catch (const cv::Exception& e) {
        // OpenCV and allocation failures become a false result with a message instead of leaving
        // this function.
        return fail(error, "the image could not be encoded (" + e.err + ")");
    } catch (const std::bad_alloc&) {
        return fail(error, "out of memory");
    }
    if (!encoded || bytes.empty()) return fail(error, "the image could not be encoded");
    return true;
}

bool formatCarriesMetadata(ImageFormat format) {
    return format != ImageFormat::Gif && format != ImageFormat::Bmp;
}

bool encodeImage(const cv::Mat& bgra, ImageFormat format, const SaveMetadata& metadata, std::vector<uchar>& bytes,
                 std::string* error) {
    if (!encodeImage(bgra, format, bytes, error)) return false;
    // Without panorama info, or for a format that cannot carry it, the file gets the pixels alone.
    if (metadata.info && formatCarriesMetadata(format)) {
        const PanoramaMetadata panorama = metadata.keepPhotoMetadata
                                              ? PanoramaMetadata::fromPhotos(*metadata.info, bgra.size(), metadata.notes)
                                              : PanoramaMetadata::forDisplay(*metadata.info, bgra.size());
        // The pixels matter more than their description: without it the file is still written.
        std::string why;
        // A failed embed is only recorded, and only when a notes list is given.
        if (!panorama.embedInto(bytes, &why) && metadata.notes) metadata.notes->push_back(why);
    }
    return true;
}

bool saveImageFile(const std::string& path, const cv::Mat& bgra, const SaveMetadata& metadata, std::string* error,
                   const std::function<bool()>& proceed) {
    std::vector<uchar> bytes;
    if (!encodeImage(bgra, formatForPath(path), metadata, bytes, error)) return false;
    // Symbolic links are written through, and proceed is passed on to the writer.
    return writeFileAtomically(path, bytes.data(), bytes.size(), error, nullptr, SymbolicLink::WriteThrough,
                               Durability::Synced, proceed);
}

// Saves with default-constructed metadata.
bool saveImageFile(const std::string& path, const cv::Mat& bgra, std::string* error) {
    return saveImageFile(path, bgra, SaveMetadata{}, error);
}
