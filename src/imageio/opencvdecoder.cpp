// The photo formats OpenCV's codecs read: JPEG, PNG, TIFF, WebP, BMP, JPEG
// 2000, Netpbm and Sun raster. Sizes come from the headers before decoding;
// libjpeg itself says whether a JPEG is damaged, which OpenCV only prints.
// A TIFF whose largest page is not its first (a small preview first, the
// photo after it) is read from that page through libtiff, as OpenCV reads
// only the first.

#include "decoders.h"
#include "imageio/tiffpages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>   // before jpeglib.h, which uses FILE

#include <jerror.h>
#include <jpeglib.h>

namespace {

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

using Dims = PhotoDecoder::HeaderSize;

// Where the frame header (SOF) of a JPEG starts: its marker.
std::optional<size_t> jpegFrame(const std::string& b) {
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (uint8_t(b[at]) != 0xFF) return std::nullopt;
        const uint8_t marker = uint8_t(b[at + 1]);
        if (marker == 0xFF) { ++at; continue; }   // fill byte
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { at += 2; continue; }
        const uint32_t len = be16(b, at + 2);
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) return at;
        if (marker == 0xDA || len < 2) return std::nullopt;   // scan data before any frame header
        at += 2 + len;
    }
    return std::nullopt;
}

std::optional<Dims> jpegDims(const std::string& b) {
    const std::optional<size_t> at = jpegFrame(b);
    if (!at || *at + 9 > b.size()) return std::nullopt;
    return Dims{be16(b, *at + 7), be16(b, *at + 5)};
}

// The value of a short tag of a TIFF's first directory.
std::optional<uint32_t> tiffShortTag(const std::string& b, uint32_t wanted) {
    const bool little = b[0] == 'I';
    auto u16 = [&](size_t at) { return little ? le16(b, at) : be16(b, at); };
    auto u32 = [&](size_t at) { return little ? le32(b, at) : be32(b, at); };
    const size_t ifd = u32(4);
    if (ifd + 2 > b.size()) return std::nullopt;
    const uint32_t entries = u16(ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (e + 12 > b.size()) break;
        if (u16(e) == wanted && u16(e + 2) == 3) return u16(e + 8);
    }
    return std::nullopt;
}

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

// JPEG 2000: the image header box inside the header box of a JP2 file.
std::optional<Dims> jp2Dims(const std::string& b) {
    auto findBox = [&](size_t from, size_t end, const char* type) -> std::optional<std::pair<size_t, size_t>> {
        size_t at = from;
        while (at + 8 <= end) {
            uint64_t length = be32(b, at);
            size_t header = 8;
            if (length == 1) {
                if (at + 16 > end) return std::nullopt;
                length = (uint64_t(be32(b, at + 8)) << 32) | be32(b, at + 12);
                header = 16;
            } else if (length == 0) {
                length = end - at;
            }
            if (length < header || length > end - at) return std::nullopt;
            if (b.compare(at + 4, 4, type) == 0) return std::make_pair(at + header, at + size_t(length));
            at += size_t(length);
        }
        return std::nullopt;
    };
    const auto jp2h = findBox(0, b.size(), "jp2h");
    if (!jp2h) return std::nullopt;
    const auto ihdr = findBox(jp2h->first, jp2h->second, "ihdr");
    if (!ihdr || ihdr->first + 8 > ihdr->second) return std::nullopt;
    return Dims{be32(b, ihdr->first + 4), be32(b, ihdr->first)};
}

// A bare JPEG 2000 codestream: the image size less its offset, from SIZ.
std::optional<Dims> j2kDims(const std::string& b) {
    if (b.size() < 24) return std::nullopt;
    const int64_t width = int64_t(be32(b, 8)) - int64_t(be32(b, 16));
    const int64_t height = int64_t(be32(b, 12)) - int64_t(be32(b, 20));
    return Dims{width, height};
}

// Netpbm: "P1" to "P6", then width and height as decimal text, with
// comments from '#' to the end of the line in between.
std::optional<Dims> pnmDims(const std::string& b) {
    size_t at = 2;
    int64_t values[2] = {0, 0};
    for (int64_t& value : values) {
        while (at < b.size() && (std::isspace(uint8_t(b[at])) || b[at] == '#')) {
            if (b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        size_t digits = 0;
        for (; at < b.size() && std::isdigit(uint8_t(b[at])); ++at, ++digits) {
            if (digits >= 12) return Dims{INT64_MAX / 4, INT64_MAX / 4};   // absurdly large either way
            value = value * 10 + (b[at] - '0');
        }
        if (digits == 0) return std::nullopt;
    }
    return Dims{values[0], values[1]};
}

bool isTiff(const std::string& b) {
    return b.size() >= 8 && (b.compare(0, 4, "II*\0", 4) == 0 || b.compare(0, 4, "MM\0*", 4) == 0);
}

std::optional<Dims> headerDims(const std::string& b) {
    if (b.size() >= 4 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) return jpegDims(b);
    if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return Dims{be32(b, 16), be32(b, 20)};
    if (b.size() >= 26 && b.compare(0, 2, "BM") == 0) {
        if (le32(b, 14) == 12) return Dims{le16(b, 18), le16(b, 20)};
        const int64_t h = int32_t(le32(b, 22));
        return Dims{int32_t(le32(b, 18)), h < 0 ? -h : h};
    }
    if (isTiff(b)) return tiffDims(b);
    if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) return webpDims(b);
    if (b.size() >= 12 && b.compare(0, 12, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) return jp2Dims(b);
    if (b.size() >= 4 && b.compare(0, 4, "\xff\x4f\xff\x51", 4) == 0) return j2kDims(b);
    if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && std::isspace(uint8_t(b[2]))) return pnmDims(b);
    if (b.size() >= 12 && b.compare(0, 4, "\x59\xa6\x6a\x95", 4) == 0) return Dims{be32(b, 4), be32(b, 8)};   // Sun raster
    return std::nullopt;
}

bool isJpeg(const std::string& b) {
    return b.size() >= 3 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8 && uint8_t(b[2]) == 0xFF;
}

// libjpeg reports damaged data (a file cut short, corrupt entropy-coded
// data) only as a warning on stderr and fills the rest with grey or noise.
// These are the warnings that mean the pixels are not what was photographed.
bool isDamageWarning(int code) {
    switch (code) {
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

struct JpegCheckError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool damaged = false;
};

void onJpegError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegCheckError*>(cinfo->err)->jump, 1);
}

void onJpegMessage(j_common_ptr cinfo, int level) {
    auto* error = reinterpret_cast<JpegCheckError*>(cinfo->err);
    if (level < 0 && isDamageWarning(error->manager.msg_code)) error->damaged = true;
}

// Runs libjpeg over the whole entropy-coded data, at 1/8 scale so that
// hardly any pixel work is done, and says whether it decoded without damage.
// No C++ object lives between setjmp and the longjmp that may come back to it.
bool jpegDecodesCleanly(const std::string& bytes) {
    jpeg_decompress_struct cinfo;
    JpegCheckError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    error.manager.emit_message = onJpegMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height && !error.damaged) jpeg_read_scanlines(&cinfo, row, 1);
    if (!error.damaged) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return !error.damaged;
}

// Formats that can carry alpha and whose alpha OpenCV reads. For PNG the
// header says whether there is any, which spares opaque PNGs a second decode.
bool mayHaveAlpha(const std::string& b) {
    if (isJpeg(b)) return false;
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return false;   // Netpbm
    if (b.size() >= 26 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        const uint8_t colourType = uint8_t(b[25]);
        if (colourType == 4 || colourType == 6) return true;
        // Palette or colour-key transparency comes in a tRNS chunk before the image data.
        for (size_t at = 8; at + 8 <= b.size();) {
            const uint64_t length = be32(b, at);
            if (b.compare(at + 4, 4, "tRNS") == 0) return true;
            if (b.compare(at + 4, 4, "IDAT") == 0) return false;
            at += 12 + size_t(length);
        }
        return false;
    }
    return true;
}

// The coverage mask of a decoded image that may have alpha: 255 where alpha
// is at least kCoveredAlpha. Empty when there is no alpha or all is covered.
cv::Mat coverageOf(const cv::Mat& withAlpha, cv::Size expected) {
    if (withAlpha.empty() || (withAlpha.channels() != 4 && withAlpha.channels() != 2)) return {};
    cv::Mat alpha;
    cv::extractChannel(withAlpha, alpha, withAlpha.channels() - 1);
    if (alpha.depth() != CV_8U) {
        const double scale = alpha.depth() == CV_16U ? 1.0 / 257.0 : alpha.depth() == CV_32F ? 255.0 : 1.0;
        alpha.convertTo(alpha, CV_8U, scale);
    }
    // A decoder that turned the colour image by EXIF but not this one: the
    // two no longer line up, and a mask that does not fit is worse than none.
    if (alpha.size() != expected) return {};
    cv::Mat mask;
    cv::threshold(alpha, mask, kCoveredAlpha - 1, 255, cv::THRESH_BINARY);
    if (cv::countNonZero(mask) == int(mask.total())) return {};
    return mask;
}

// The page that holds the photo when it is not the first.
std::optional<TiffPage> laterTiffPage(const std::string& bytes) {
    if (!isTiff(bytes)) return std::nullopt;
    std::optional<TiffPage> page = largestTiffPage(bytes);
    if (!page || page->index == 0) return std::nullopt;
    return page;
}

class OpenCvDecoder final : public PhotoDecoder {
public:
    // Whatever the bytes are, OpenCV may know them: the last decoder asked.
    bool recognises(const std::string&) const override { return true; }

    std::optional<HeaderSize> headerSize(const std::string& bytes) const override {
        if (const std::optional<TiffPage> page = laterTiffPage(bytes)) return HeaderSize{page->width, page->height};
        return headerDims(bytes);
    }

    StoredColours storedColours(const std::string& b) const override {
        auto grey = [](bool isGrey) { return isGrey ? StoredColours::Grey : StoredColours::Colour; };
        if (isJpeg(b)) {
            const std::optional<size_t> at = jpegFrame(b);
            if (!at || *at + 10 > b.size()) return StoredColours::Unknown;
            return grey(uint8_t(b[*at + 9]) == 1);   // components
        }
        if (b.size() >= 26 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
            const uint8_t colourType = uint8_t(b[25]);
            return grey(colourType == 0 || colourType == 4);
        }
        if (isTiff(b) && !laterTiffPage(b)) {
            const std::optional<uint32_t> photometric = tiffShortTag(b, 262);
            if (!photometric) return StoredColours::Unknown;
            return grey(*photometric <= 1);   // white or black is zero
        }
        if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) return StoredColours::Colour;
        return StoredColours::Unknown;
    }

    std::optional<PhotoReadError::Reason> decode(const std::string& bytes, cv::Mat& pixels, cv::Mat* coverage,
                                                 PhotoDepth depth) const override {
        using Reason = PhotoReadError::Reason;
        if (const std::optional<TiffPage> page = laterTiffPage(bytes)) {
            if (!readTiffPage(bytes, page->index, kCoveredAlpha, pixels, coverage)) return Reason::Damaged;
            return std::nullopt;
        }
        if (isJpeg(bytes) && !jpegDecodesCleanly(bytes)) return Reason::Damaged;
        cv::Mat withAlpha;
        try {
            const cv::Mat raw(1, int(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
            // At 8 bits OpenCV's own reduction, which the plain stitcher's reading gives too.
            pixels = cv::imdecode(raw, depth == PhotoDepth::Native ? cv::IMREAD_COLOR | cv::IMREAD_ANYDEPTH : cv::IMREAD_COLOR);
            // The colour read drops alpha; a second read keeps it, only where there may be some.
            if (coverage && !pixels.empty() && mayHaveAlpha(bytes)) withAlpha = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
        } catch (const cv::Exception&) {
            return Reason::Damaged;
        }
        if (pixels.empty()) return Reason::NotAnImage;
        if (coverage) *coverage = coverageOf(withAlpha, pixels.size());
        return std::nullopt;
    }

    // libjpeg scales while it decodes: at 1/8 it skips nearly all the pixel work.
    std::optional<cv::Mat> decodeReduced(const std::string& bytes, int factor) const override {
        if (!isJpeg(bytes)) return std::nullopt;
        const int flag = factor >= 8 ? cv::IMREAD_REDUCED_COLOR_8
                         : factor >= 4 ? cv::IMREAD_REDUCED_COLOR_4
                                       : cv::IMREAD_REDUCED_COLOR_2;
        cv::Mat pixels;
        try {
            const cv::Mat raw(1, int(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
            pixels = cv::imdecode(raw, flag);
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
        if (pixels.empty()) return std::nullopt;
        return pixels;
    }
};

}  // namespace

PhotoMetadata PhotoDecoder::metadata(const std::string& bytes, const std::string& name) const {
    return PhotoMetadata::read(bytes.data(), bytes.size(), name);
}

std::optional<cv::Mat> PhotoDecoder::preview(const std::string&, cv::Size) const {
    return std::nullopt;
}

std::optional<cv::Mat> PhotoDecoder::decodeReduced(const std::string&, int) const {
    return std::nullopt;
}

std::vector<uint8_t> PhotoDecoder::profile(const std::string& bytes) const {
    return metadata(bytes, {}).iccProfile();
}

cv::Mat fittedPreview(const cv::Mat& image, cv::Size box) {
    if (image.empty() || box.width <= 0 || box.height <= 0) return {};
    const double scale = std::min({1.0, double(box.width) / image.cols, double(box.height) / image.rows});
    const cv::Size fit(std::max(1, int(std::lround(image.cols * scale))), std::max(1, int(std::lround(image.rows * scale))));
    cv::Mat out;
    if (fit == image.size()) out = image.clone();
    else cv::resize(image, out, fit, 0, 0, cv::INTER_AREA);
    if (out.depth() != CV_8U) out.convertTo(out, CV_8U, out.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    return out;
}

const std::vector<const PhotoDecoder*>& photoDecoders() {
    static const OpenCvDecoder openCv;
    static const std::vector<const PhotoDecoder*> decoders{&rawDecoder(), &heifDecoder(), &openCv};
    return decoders;
}

const PhotoDecoder& decoderFor(const std::string& bytes) {
    for (const PhotoDecoder* decoder : photoDecoders())
        if (decoder->recognises(bytes)) return *decoder;
    return *photoDecoders().back();
}
