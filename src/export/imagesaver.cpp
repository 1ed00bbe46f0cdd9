/*
 * Picks an image format from the file extension, encodes a BGRA panorama in memory and writes it
 * atomically. encodeWith is the shared path: it checks the format's size limits, keeps 16 bits
 * only for PNG and TIFF and dithers the rest to 8, sends PNG, JPEG, TIFF and BMP as one strip
 * through a streaming writer into a memory sink and GIF and JPEG 2000 through whole-image
 * encoders, then embeds metadata into the finished bytes. A metadata failure becomes a note; an
 * encoding failure, out of memory included, returns false with a message.
 */
#include "export/imagesaver.h"

#include "base/atomicfile.h"
#include "export/gifencoder.h"
#include "export/imagestream.h"
#include "imageio/metadata.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Drops the alpha channel; used for JPEG 2000, which is encoded from three channels.
cv::Mat opaque(const cv::Mat& bgra) {
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// True only when the smallest alpha is full, 65535 at 16 bits and 255 otherwise; one partly
// transparent pixel makes it false.
bool isOpaque(const cv::Mat& bgra) {
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    double lowest = 0;
    cv::minMaxLoc(alpha, &lowest);
    return lowest == (bgra.depth() == CV_16U ? 65535 : 255);
}

bool formatHoldsSixteenBits(ImageFormat format) {
    return format == ImageFormat::Png || format == ImageFormat::Tiff;
}

}  // namespace

// Only '/' separates components: "a.b/c" gives an empty result because its last dot comes before
// the slash, "x.tar.png" gives "png", and a trailing dot gives an empty string.
std::string pathExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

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

namespace {

// PNG, JPEG, TIFF and BMP through the streaming writers, the whole image as one strip.
bool encodeStreamable(const cv::Mat& bgra, ImageFormat format, const PanoramaMetadata* metadata,
                      std::vector<std::string>* notes, std::vector<uchar>& bytes, std::string* error) {
    bytes.clear();
    MemorySink sink(bytes);
    StreamWriterOptions options;
    // The depth follows the image, which encodeWith has already brought to 8 bits for every format
    // except PNG and TIFF.
    options.bitsPerSample = bgra.depth() == CV_16U ? 16 : 8;
    // An alpha channel that says nothing costs a quarter more bytes.
    options.alpha = (format == ImageFormat::Png || format == ImageFormat::Tiff) && !isOpaque(bgra);
    options.metadata = metadata;
    options.notes = notes;
    const auto writer = ImageStreamWriter::create(format, bgra.size(), sink, options, error);
    // create refuses sizes, sinks or options the format cannot take; then the whole image goes as
    // one strip and finish must succeed too, each failure leaving its message in error.
    return writer && writer->write(bgra, error) && writer->finish(error);
}

bool encodeOther(const cv::Mat& bgra, ImageFormat format, std::vector<uchar>& bytes, std::string* error) {
    bool encoded = false;
    try {
        // GIF returns from inside the try, so an OpenCV exception from its encoder is reported as
        // well; any other format reaching here is encoded as JPEG 2000 without alpha.
        if (format == ImageFormat::Gif) return encodeGif(bgra, bytes, error);
        encoded = cv::imencode(".jp2", opaque(bgra), bytes);
    } catch (const cv::Exception& e) {
        return fail(error, "the image could not be encoded (" + e.err + ")");
    }
    if (!encoded || bytes.empty()) return fail(error, "the image could not be encoded");
    return true;
}

bool encodeWith(const cv::Mat& image, ImageFormat format, const PanoramaMetadata* metadata,
                std::vector<std::string>* notes, std::vector<uchar>& bytes, std::string* error) {
    CV_Assert(image.type() == CV_8UC4 || image.type() == CV_16UC4);
    // Checked before dithering or encoding, so an oversized JPEG, GIF or BMP fails before any of
    // that work.
    if (!canHold(format, image.size(), error)) return false;
    try {
        // PNG and TIFF take the image as given, 8 or 16 bits.
        const cv::Mat bgra = formatHoldsSixteenBits(format) ? image : ditheredToEightBits(image);
        if (formatStreams(format)) return encodeStreamable(bgra, format, metadata, notes, bytes, error);
        if (!encodeOther(bgra, format, bytes, error)) return false;
    } catch (const std::bad_alloc&) {
        return fail(error, "out of memory");
    }
    std::string why;
    // The pixels matter more than their description: without it the file is still written.
    if (metadata && !metadata->embedInto(bytes, &why) && notes) notes->push_back(why);
    return true;
}

}  // namespace

bool encodeImage(const cv::Mat& bgra, ImageFormat format, std::vector<uchar>& bytes, std::string* error) {
    return encodeWith(bgra, format, nullptr, nullptr, bytes, error);
}

bool formatCarriesMetadata(ImageFormat format) {
    return format != ImageFormat::Gif && format != ImageFormat::Bmp;
}

std::optional<PanoramaMetadata> panoramaMetadataFor(const SaveMetadata& metadata, ImageFormat format, cv::Size size) {
    if (!formatCarriesMetadata(format)) return std::nullopt;
    // A prebuilt object is copied and takes precedence over info, so several saves from one object
    // carry the same metadata.
    if (metadata.built) return *metadata.built;
    if (!metadata.info) return std::nullopt;
    return metadata.keepPhotoMetadata ? PanoramaMetadata::fromPhotos(*metadata.info, size, metadata.notes)
                                      : PanoramaMetadata::forDisplay(*metadata.info, size);
}

bool encodeImage(const cv::Mat& bgra, ImageFormat format, const SaveMetadata& metadata, std::vector<uchar>& bytes,
                 std::string* error) {
    const std::optional<PanoramaMetadata> panorama = panoramaMetadataFor(metadata, format, bgra.size());
    return encodeWith(bgra, format, panorama ? &*panorama : nullptr, metadata.notes, bytes, error);
}

bool saveImageFile(const std::string& path, const cv::Mat& bgra, const SaveMetadata& metadata, std::string* error,
                   const std::function<bool()>& proceed) {
    std::vector<uchar> bytes;
    // Encoding finishes completely before any file is touched, so an encoding failure leaves the
    // destination untouched.
    if (!encodeImage(bgra, formatForPath(path), metadata, bytes, error)) return false;
    return writeFileAtomically(path, bytes.data(), bytes.size(), error, nullptr, SymbolicLink::WriteThrough,
                               Durability::Synced, proceed);
}

bool saveImageFile(const std::string& path, const cv::Mat& bgra, std::string* error) {
    return saveImageFile(path, bgra, SaveMetadata{}, error);
}
