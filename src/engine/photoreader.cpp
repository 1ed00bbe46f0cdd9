/*
 * Reads photo files into 8-bit BGR images and refuses bad input with a PhotoReadError whose reason
 * says why. readPhoto first reads the whole file through readRegularFile. For JPEG, PNG, BMP, TIFF
 * or WebP data it then reads width and height from the header, so zero-sized or oversized images
 * are refused without a full decode, and it refuses JPEGs that lack an end marker. Formats the
 * header parsers do not know go straight to cv::imdecode. readPhotos runs readPhoto for many paths
 * in parallel and throws only after every path has been tried.
 */
#include "engine/photoreader.h"

#include "engine/fileio.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Big- and little-endian readers of 16, 24 and 32 unsigned bits at byte offset `at`; callers must
// ensure the bytes exist. For example, be32 of bytes 00 00 01 00 gives 256.
uint32_t be16(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]);
}
uint32_t be32(const std::string& b, size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}
uint32_t le16(const std::string& b, size_t at) {
    return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8);
}
uint32_t le32(const std::string& b, size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}
uint32_t le24(const std::string& b, size_t at) {
    return le16(b, at) | (uint32_t(uint8_t(b[at + 2])) << 16);
}

// Header dimensions are int64 so that unsigned 32-bit fields and negated BMP heights fit before
// probeImageSize narrows them to int.
struct Dims {
    int64_t width = 0;
    int64_t height = 0;
};

// Walks the marker segments after the start-of-image marker until a frame header (SOFn) gives the
// size. Returns nothing on a byte that is not a marker, on a scan start before any frame header,
// or when the data ends first.
std::optional<Dims> jpegDims(const std::string& b) {
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (uint8_t(b[at]) != 0xFF) return std::nullopt;
        const uint8_t marker = uint8_t(b[at + 1]);
        if (marker == 0xFF) { ++at; continue; }   // fill byte
        // Markers 0x01 and 0xD0-0xD8 stand alone with no length field, so only their two bytes are
        // skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { at += 2; continue; }
        const uint32_t len = be16(b, at + 2);
        // 0xC4, 0xC8 and 0xCC lie in the SOF range but are not frame headers. A frame header holds
        // length, precision, then height at +5 and width at +7, so Dims takes the later field
        // first.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (at + 9 > b.size()) return std::nullopt;
            return Dims{be16(b, at + 7), be16(b, at + 5)};
        }
        if (marker == 0xDA || len < 2) return std::nullopt;   // scan data before any frame header
        // Skips the marker and its segment; the length counts its own two bytes, which is why a
        // length below 2 was refused.
        at += 2 + len;
    }
    return std::nullopt;
}

// Reads only the first image file directory, whose offset sits at byte 4 in the byte order named
// by 'II' or 'MM'. Tag 256 is the width and tag 257 the height, each stored as SHORT (type 3) or
// LONG. If either tag is missing the result is nothing, and an entry running past the data stops
// the scan.
std::optional<Dims> tiffDims(const std::string& b) {
    const bool little = b[0] == 'I';
    auto u16 = [&](size_t at) { return little ? le16(b, at) : be16(b, at); };
    auto u32 = [&](size_t at) { return little ? le32(b, at) : be32(b, at); };
    const size_t ifd = u32(4);
    if (ifd + 2 > b.size()) return std::nullopt;
    const uint32_t entries = u16(ifd);
    Dims d{-1, -1};
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (e + 12 > b.size()) break;
        const uint32_t tag = u16(e), type = u16(e + 2);
        const int64_t value = type == 3 ? int64_t(u16(e + 8)) : int64_t(u32(e + 8));
        if (tag == 256) d.width = value;
        if (tag == 257) d.height = value;
    }
    if (d.width < 0 || d.height < 0) return std::nullopt;
    return d;
}

// Takes the size from the first chunk. Lossy VP8 keeps 14-bit fields at 26 and 28. Lossless VP8L
// packs width-1 and height-1 in 14 bits each after its signature byte. Extended VP8X stores the
// 24-bit canvas size minus one.
std::optional<Dims> webpDims(const std::string& b) {
    if (b.size() < 30) return std::nullopt;
    const std::string chunk = b.substr(12, 4);
    if (chunk == "VP8 ") return Dims{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    if (chunk == "VP8L") {
        const uint32_t bits = le32(b, 21);
        return Dims{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (chunk == "VP8X") return Dims{int64_t(le24(b, 24)) + 1, int64_t(le24(b, 27)) + 1};
    return std::nullopt;
}

// Chooses a parser by the file's signature. An unknown signature returns nothing, which readPhoto
// treats as skipping the header check, not as an error.
std::optional<Dims> headerDims(const std::string& b) {
    if (b.size() >= 4 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) return jpegDims(b);
    if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return Dims{be32(b, 16), be32(b, 20)};
    if (b.size() >= 26 && b.compare(0, 2, "BM") == 0) {
        // A 12-byte info header is the old core format with 16-bit sizes. Other headers use signed
        // 32-bit fields, where a negative height only marks top-down row order, so its magnitude
        // is the height.
        if (le32(b, 14) == 12) return Dims{le16(b, 18), le16(b, 20)};
        const int64_t h = int32_t(le32(b, 22));
        return Dims{int32_t(le32(b, 18)), h < 0 ? -h : h};
    }
    if (b.size() >= 8 && (b.compare(0, 4, "II*\0", 4) == 0 || b.compare(0, 4, "MM\0*", 4) == 0)) return tiffDims(b);
    if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) return webpDims(b);
    return std::nullopt;
}

// A JPEG whose last scan has no end-of-image marker was cut short: the decoder
// would fill the missing part with grey and only warn on stderr.
bool jpegTruncated(const std::string& b) {
    if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return false;
    // Looks for an end-of-image marker after the last scan start; a JPEG with no scan start at all
    // also counts as truncated.
    const size_t sos = b.rfind("\xFF\xDA");
    if (sos == std::string::npos) return true;
    return b.find("\xFF\xD9", sos) == std::string::npos;
}

// Maps readRegularFile's results to reasons; a failed read (Io) is reported as a damaged file.
std::string readWholeFile(const std::string& path) {
    std::string bytes;
    switch (readRegularFile(path, bytes)) {
    case ReadFileError::None: return bytes;
    case ReadFileError::NotFound: throw PhotoReadError(path, PhotoReadError::Reason::NotFound);
    case ReadFileError::PermissionDenied: throw PhotoReadError(path, PhotoReadError::Reason::PermissionDenied);
    case ReadFileError::NotAFile: throw PhotoReadError(path, PhotoReadError::Reason::NotAFile);
    case ReadFileError::Io: break;
    }
    throw PhotoReadError(path, PhotoReadError::Reason::Damaged);
}

}  // namespace

// what() reads as the path, a colon, then the reason text.
PhotoReadError::PhotoReadError(std::string path, Reason reason)
    : std::runtime_error(path + ": " + reasonText(reason)), m_strPath(std::move(path)), m_reason(reason) {}

const char* PhotoReadError::reasonText(Reason reason) {
    switch (reason) {
    case Reason::NotFound: return "file not found";
    case Reason::NotAFile: return "not a regular file";
    case Reason::PermissionDenied: return "permission denied";
    case Reason::TooLarge: return "image too large";
    case Reason::Damaged: return "damaged image file";
    case Reason::NotAnImage: return "not a readable image";
    }
    // Reached only for a value outside the enum's named reasons.
    return "not a readable image";
}

// Gets the size from the header alone, without decoding; gives nothing when the format is unknown
// or a dimension does not fit in int.
std::optional<cv::Size> probeImageSize(const std::string& bytes) {
    const auto d = headerDims(bytes);
    if (!d || d->width > INT32_MAX || d->height > INT32_MAX) return std::nullopt;
    return cv::Size(int(d->width), int(d->height));
}

cv::Mat readPhoto(const std::string& path) {
    const std::string bytes = readWholeFile(path);
    if (bytes.empty()) throw PhotoReadError(path, PhotoReadError::Reason::NotAnImage);
    // These checks run only for recognised formats. For example, a 30000x30000 PNG gives 900
    // million pixels and is refused as TooLarge when that exceeds kMaxPhotoPixels, before any
    // memory goes to decoding.
    if (const auto d = headerDims(bytes)) {
        if (d->width <= 0 || d->height <= 0) throw PhotoReadError(path, PhotoReadError::Reason::Damaged);
        if (d->width * d->height > kMaxPhotoPixels) throw PhotoReadError(path, PhotoReadError::Reason::TooLarge);
    }
    if (jpegTruncated(bytes)) throw PhotoReadError(path, PhotoReadError::Reason::Damaged);

    cv::Mat image;
    try {
        // Wraps the file bytes without copying them; `bytes` outlives the decode, and imdecode
        // only reads them.
        const cv::Mat raw(1, int(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
        image = cv::imdecode(raw, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        throw PhotoReadError(path, PhotoReadError::Reason::Damaged);
    }
    // imdecode returns an empty Mat for data it cannot decode, so the content is reported as not
    // an image.
    if (image.empty()) throw PhotoReadError(path, PhotoReadError::Reason::NotAnImage);
    return image;
}

std::vector<cv::Mat> readPhotos(const std::vector<std::string>& paths) {
    // Results and errors go by index, so no two threads ever write the same slot.
    std::vector<cv::Mat> images(paths.size());
    std::vector<std::exception_ptr> errors(paths.size());
    // One stripe per photo, so each photo is decoded whole by one thread.
    cv::parallel_for_(cv::Range(0, int(paths.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            try {
                images[size_t(i)] = readPhoto(paths[size_t(i)]);
            } catch (...) {
                errors[size_t(i)] = std::current_exception();
            }
        }
    }, double(paths.size()));
    // Errors are rethrown only after every photo was attempted, and the lowest index wins: if
    // paths 2 and 5 both fail, path 2's error is thrown.
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    return images;
}
