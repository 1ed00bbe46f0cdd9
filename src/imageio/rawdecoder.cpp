// Camera raw files (DNG, CR2, CR3, NEF, ARW, ORF, RW2, RAF, PEF and the rest
// LibRaw knows) through LibRaw: the camera's white balance, demosaiced to
// 16 bits in sRGB, turned as the camera held it. The list's thumbnail comes
// from the preview the camera embedded.

#include "decoders.h"

#include "imageio/tiffpages.h"

#include <libraw/libraw.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <new>

namespace {

using Reason = PhotoReadError::Reason;

bool startsWith(const std::string& b, size_t at, std::string_view magic) {
    return b.size() >= at + magic.size() && b.compare(at, magic.size(), magic.data(), magic.size()) == 0;
}

// The containers of camera raw files: their own signatures, or a TIFF that
// holds raw samples (tiffHoldsCameraRaw). A file named like a raw photo but
// with none of these is left to the other decoders, which say what it is.
bool looksLikeRaw(const std::string& b) {
    if (startsWith(b, 0, std::string_view("II*\0", 4)) || startsWith(b, 0, std::string_view("MM\0*", 4)))
        return startsWith(b, 8, "CR") || tiffHoldsCameraRaw(b);                         // CR2; DNG, NEF, ARW, PEF, ...
    return startsWith(b, 0, "IIRO") || startsWith(b, 0, "IIRS") || startsWith(b, 0, "MMOR") ||  // ORF
           startsWith(b, 0, std::string_view("IIU\0", 4)) ||                            // RW2
           startsWith(b, 0, "FUJIFILMCCD-RAW") ||                                       // RAF
           (startsWith(b, 4, "ftyp") && startsWith(b, 8, "crx ")) ||                    // CR3
           startsWith(b, 6, "HEAPCCDR") ||                                              // CRW
           startsWith(b, 0, std::string_view("\0MRM", 4)) ||                            // MRW
           startsWith(b, 0, "FOVb");                                                    // X3F
}

// Set when LibRaw meets data it cannot read (a file cut short, corrupt
// compressed data), which it would otherwise fill in and carry on.
void noteDataError(void* flag, const char*, const int) {
    *static_cast<bool*>(flag) = true;
}

struct Opened {
    std::unique_ptr<LibRaw> raw;
    std::unique_ptr<bool> dataError;
};

// The file opened and identified, its white balance and output set: the
// camera's balance, 16 bits, sRGB with its curve, no brightening per photo
// (the photos of a set keep their relative exposure). The reason when
// LibRaw cannot open it.
std::optional<Reason> openRaw(const std::string& bytes, Opened& out) {
    out.raw = std::make_unique<LibRaw>();
    out.dataError = std::make_unique<bool>(false);
    LibRaw& raw = *out.raw;
    raw.set_dataerror_handler(noteDataError, out.dataError.get());
    libraw_output_params_t& p = raw.imgdata.params;
    p.use_camera_wb = 1;
    p.output_bps = 16;
    p.output_color = 1;   // sRGB
    p.gamm[0] = 1 / 2.4;
    p.gamm[1] = 12.92;
    p.no_auto_bright = 1;
    const int code = raw.open_buffer(const_cast<char*>(bytes.data()), bytes.size());
    if (code == LIBRAW_SUCCESS) return std::nullopt;
    if (code == LIBRAW_FILE_UNSUPPORTED || code == LIBRAW_NOT_IMPLEMENTED) return Reason::UnknownRaw;
    return Reason::Damaged;
}

Reason failureOf(int code) {
    return code == LIBRAW_FILE_UNSUPPORTED || code == LIBRAW_NOT_IMPLEMENTED ? Reason::UnknownRaw : Reason::Damaged;
}

// LibRaw's flip code turned into the rotation that makes an unturned image upright.
void turnUpright(cv::Mat& image, int flip) {
    switch (flip) {
    case 3: cv::rotate(image, image, cv::ROTATE_180); break;
    case 5: cv::rotate(image, image, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case 6: cv::rotate(image, image, cv::ROTATE_90_CLOCKWISE); break;
    default: break;
    }
}

// LibRaw's processed image as BGR of its depth.
cv::Mat bgrOf(const libraw_processed_image_t& image) {
    if (image.type != LIBRAW_IMAGE_BITMAP || (image.bits != 8 && image.bits != 16) ||
        (image.colors != 1 && image.colors != 3))
        return {};
    const cv::Mat view(int(image.height), int(image.width), CV_MAKETYPE(image.bits == 16 ? CV_16U : CV_8U, image.colors),
                       const_cast<unsigned char*>(image.data));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, image.colors == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_RGB2BGR);
    return bgr;
}

struct ImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ImageFree>;

// Demosaiced at full size, or at half (each 2x2 cell one pixel) for a quick look.
std::optional<Reason> develop(Opened& opened, bool halfSize, cv::Mat& bgr) {
    LibRaw& raw = *opened.raw;
    raw.imgdata.params.half_size = halfSize ? 1 : 0;
    int code = raw.unpack();
    if (code != LIBRAW_SUCCESS) return failureOf(code);
    if (*opened.dataError) return Reason::Damaged;
    code = raw.dcraw_process();
    if (code != LIBRAW_SUCCESS) return failureOf(code);
    const ProcessedImage image(raw.dcraw_make_mem_image(&code));
    if (!image || code != LIBRAW_SUCCESS) return failureOf(code);
    if (*opened.dataError) return Reason::Damaged;
    bgr = bgrOf(*image);   // already turned by LibRaw
    if (bgr.empty()) return Reason::UnknownRaw;
    return std::nullopt;
}

// The camera's embedded preview, upright, or empty when there is none LibRaw can give.
cv::Mat embeddedPreview(LibRaw& raw, cv::Size box) {
    if (raw.unpack_thumb() != LIBRAW_SUCCESS) return {};
    int code = 0;
    const ProcessedImage thumb(raw.dcraw_make_mem_thumb(&code));
    if (!thumb || code != LIBRAW_SUCCESS) return {};
    cv::Mat bgr;
    if (thumb->type == LIBRAW_IMAGE_JPEG) {
        // Decoded reduced where it is much larger than the box: most of the time it takes.
        const int ratio = std::min(raw.imgdata.thumbnail.twidth / std::max(1, box.width),
                                   raw.imgdata.thumbnail.theight / std::max(1, box.height));
        const int reduced = ratio >= 8 ? cv::IMREAD_REDUCED_COLOR_8
                            : ratio >= 4 ? cv::IMREAD_REDUCED_COLOR_4
                            : ratio >= 2 ? cv::IMREAD_REDUCED_COLOR_2
                                         : cv::IMREAD_COLOR;
        const cv::Mat coded(1, int(thumb->data_size), CV_8UC1, thumb->data);
        bgr = cv::imdecode(coded, reduced | cv::IMREAD_IGNORE_ORIENTATION);
    } else {
        bgr = bgrOf(*thumb);
    }
    if (bgr.empty()) return {};
    turnUpright(bgr, raw.imgdata.sizes.flip);
    return bgr;
}

class RawDecoder final : public PhotoDecoder {
public:
    bool recognises(const std::string& bytes) const override { return looksLikeRaw(bytes); }

    std::optional<HeaderSize> headerSize(const std::string& bytes) const override {
        Opened opened;
        if (openRaw(bytes, opened)) return std::nullopt;
        const libraw_image_sizes_t& s = opened.raw->imgdata.sizes;
        const bool turned = s.flip == 5 || s.flip == 6;
        return turned ? HeaderSize{s.height, s.width} : HeaderSize{s.width, s.height};
    }

    std::optional<PhotoReadError::Reason> decode(const std::string& bytes, cv::Mat& pixels, cv::Mat*,
                                                 PhotoDepth) const override {
        try {
            Opened opened;
            if (const auto why = openRaw(bytes, opened)) return why;
            return develop(opened, false, pixels);
        } catch (const std::bad_alloc&) {
            return Reason::TooLarge;
        }
    }

    // Its EXIF as exiv2 reads it; the pixels are developed into sRGB, so a
    // profile the file may carry does not describe them.
    PhotoMetadata metadata(const std::string& bytes, const std::string& name) const override {
        return PhotoDecoder::metadata(bytes, name).withProfile({});
    }

    std::vector<uint8_t> profile(const std::string&) const override { return {}; }

    std::optional<cv::Mat> preview(const std::string& bytes, cv::Size box) const override {
        try {
            Opened opened;
            if (openRaw(bytes, opened)) return cv::Mat();
            if (cv::Mat embedded = embeddedPreview(*opened.raw, box); !embedded.empty()) return fittedPreview(embedded, box);
            // No preview: a development from a fresh start, at half size
            // (each 2x2 cell one pixel) when that still fills the box.
            if (openRaw(bytes, opened)) return cv::Mat();
            const libraw_image_sizes_t& s = opened.raw->imgdata.sizes;
            if (int64_t(s.width) * s.height > kMaxPhotoPixels) return cv::Mat();
            const int shortSide = std::min(s.width, s.height) / 2, longSide = std::max(s.width, s.height) / 2;
            const bool half = shortSide >= std::min(box.width, box.height) && longSide >= std::max(box.width, box.height);
            cv::Mat bgr;
            if (develop(opened, half, bgr)) return cv::Mat();
            return fittedPreview(bgr, box);
        } catch (const std::bad_alloc&) {
            return cv::Mat();
        }
    }
};

}  // namespace

const PhotoDecoder& rawDecoder() {
    static const RawDecoder decoder;
    return decoder;
}
