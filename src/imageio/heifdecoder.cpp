// HEIF photos (HEIC from phones, AVIF) through libheif: the primary image,
// turned and cropped as its container says, kept at 16 bits when it holds
// more than 8; its profile and EXIF from the container's items.

#include "decoders.h"

#include <libheif/heif.h>

#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

// Deleters for std::unique_ptr, so that each libheif object taken below is freed or released on
// every return path, including the early failures.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

// A side above this is refused by libheif itself, before it allocates
// anything for the image; the reader's own limit comes after.
constexpr int kMaxHeifSide = 65535;

// Needs at least 12 bytes with the box type "ftyp" at offset 4. At most 1 MiB is handed to
// libheif, so the int cast cannot overflow. Any answer other than heif_filetype_no is accepted,
// including files libheif reports as unsupported.
bool isHeif(const std::string& b) {
    if (b.size() < 12 || b.compare(4, 4, "ftyp") != 0) return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(b.data()), int(std::min<size_t>(b.size(), 1 << 20))) !=
           heif_filetype_no;
}

// The file's primary image, or nothing when its boxes cannot be read. The
// context is kept alive by the handle.
Handle primaryImage(const std::string& bytes) {
    Context context(heif_context_alloc());
    if (!context) return nullptr;
    heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
    // Photos are decoded one per thread already.
    heif_context_set_max_decoding_threads(context.get(), 0);
    // The context reads the caller's bytes in place, so `bytes` must outlive the returned handle.
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok)
        return nullptr;
    heif_image_handle* handle = nullptr;
    // On any failure here, `context` is freed on return, and the caller gets an empty handle.
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return nullptr;
    return Handle(handle);
}

// Decodes `handle` into upright BGR, 16 bits when it holds more than 8 (the
// samples stretched to the full 16-bit range), and its alpha into `alpha`.
// Nothing, or why it could not.
std::optional<PhotoReadError::Reason> decodeHandle(heif_image_handle* handle, cv::Mat& bgr, cv::Mat* alpha) {
    using Reason = PhotoReadError::Reason;
    // The depth follows the luma bits. For example, a 10-bit HEIC decodes to RRGGBB_LE, which is
    // 16-bit little-endian samples, while an 8-bit one decodes to plain RGB.
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    // Alpha is decoded only when the caller passes somewhere to put it; otherwise a file with
    // alpha still comes out as 3 channels.
    const bool withAlpha = alpha && heif_image_handle_has_alpha_channel(handle);
    const heif_chroma chroma = deep ? (withAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (withAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    // Damaged coded data is an error rather than grey blocks.
    options->strict_decoding = 1;
    heif_image* decoded = nullptr;
    const heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get());
    // The decoded image is wrapped at once, so it is released even when the call failed.
    const Image image(decoded);
    // Unsupported features or file types are reported as NotAnImage; every other failure counts as
    // Damaged.
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
        return Reason::NotAnImage;
    if (error.code != heif_error_Ok || !image) return Reason::Damaged;
    heif_error warning;
    // With strict decoding, even one decoding warning makes the photo count as damaged.
    if (heif_image_get_decoding_warnings(image.get(), 0, &warning, 1) > 0) return Reason::Damaged;
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0) return Reason::Damaged;
    const int channels = withAlpha ? 4 : 3;
    // Wraps libheif's plane and its stride without copying. It is valid only while `image` lives.
    const cv::Mat view(height, width, CV_MAKETYPE(deep ? CV_16U : CV_8U, channels), const_cast<uint8_t*>(plane),
                       size_t(stride));
    cv::Mat converted;
    if (deep) {
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
        // The samples are stretched to the full 16-bit range. For 10 bits the scale is 65535/1023,
        // about 64.06, so 1023 becomes 65535. Clamping keeps the shift between 9 and 16.
        view.convertTo(converted, CV_16U, 65535.0 / double((1 << std::clamp(bits, 9, 16)) - 1));
    } else {
        converted = view;
    }
    // cvtColor writes into `bgr`'s own buffer, so nothing returned still points into libheif's
    // plane.
    cv::cvtColor(converted, bgr, withAlpha ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
    if (withAlpha) {
        cv::extractChannel(converted, *alpha, 3);
        // 16-bit alpha becomes 8 bits by dividing by 257, so 65535 becomes 255.
        if (deep) alpha->convertTo(*alpha, CV_8U, 1.0 / 257.0);
    }
    return std::nullopt;
}

// Returns the first of up to 8 blocks of `type` that passes three checks: its content type matches
// when one is asked for, its size is between 1 and kMaxPhotoMetadataBytes, and it reads without
// error. Otherwise it returns an empty string.
std::string metadataBlock(heif_image_handle* handle, const char* type, const char* contentType) {
    heif_item_id ids[8];
    const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids, 8);
    for (int i = 0; i < count; ++i) {
        const char* itsContentType = heif_image_handle_get_metadata_content_type(handle, ids[i]);
        if (contentType && (!itsContentType || std::string(itsContentType) != contentType)) continue;
        const size_t size = heif_image_handle_get_metadata_size(handle, ids[i]);
        if (size == 0 || size > kMaxPhotoMetadataBytes) continue;
        std::string block(size, '\0');
        if (heif_image_handle_get_metadata(handle, ids[i], block.data()).code == heif_error_Ok) return block;
    }
    return {};
}

// Only raw profiles (prof or rICC) are taken; any other profile type gives no ICC. A size of zero,
// an oversized profile or a failed read also gives an empty vector.
std::vector<uint8_t> iccOf(heif_image_handle* handle) {
    std::vector<uint8_t> icc;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return icc;
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > kMaxIccProfileBytes) return icc;
    icc.resize(size);
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) icc.clear();
    return icc;
}

class HeifDecoder final : public PhotoDecoder {
public:
    bool recognises(const std::string& bytes) const override { return isHeif(bytes); }

    // Reads only the container's boxes for the size; no pixels are decoded.
    std::optional<HeaderSize> headerSize(const std::string& bytes) const override {
        const Handle handle = primaryImage(bytes);
        if (!handle) return std::nullopt;
        return HeaderSize{heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())};
    }

    std::optional<PhotoReadError::Reason> decode(const std::string& bytes, cv::Mat& pixels, cv::Mat* coverage,
                                                 PhotoDepth) const override {
        const Handle handle = primaryImage(bytes);
        if (!handle) return PhotoReadError::Reason::Damaged;
        cv::Mat alpha;
        // A non-empty reason from decodeHandle is passed straight back to the caller.
        if (const auto why = decodeHandle(handle.get(), pixels, coverage ? &alpha : nullptr)) return why;
        if (coverage && !alpha.empty()) {
            *coverage = alpha >= kCoveredAlpha;
            if (cv::countNonZero(*coverage) == int(coverage->total())) coverage->release();
        }
        return std::nullopt;
    }

    PhotoMetadata metadata(const std::string& bytes, const std::string& name) const override {
        const Handle handle = primaryImage(bytes);
        if (!handle) return {};
        // The EXIF item starts with the offset of its TIFF header.
        std::string exif = metadataBlock(handle.get(), "Exif", nullptr);
        if (exif.size() >= 4) {
            // The first four bytes are a big-endian offset, and 4 is added to skip past the offset
            // field itself. For example, 00 00 00 06 gives skip 10. An offset at or past the end
            // leaves no EXIF.
            const size_t skip = (size_t(uint8_t(exif[0])) << 24 | size_t(uint8_t(exif[1])) << 16 |
                                 size_t(uint8_t(exif[2])) << 8 | size_t(uint8_t(exif[3]))) + 4;
            exif = skip < exif.size() ? exif.substr(skip) : std::string();
        } else {
            exif.clear();
        }
        // XMP is taken only from a mime item whose content type is exactly application/rdf+xml.
        const std::string xmp = metadataBlock(handle.get(), "mime", "application/rdf+xml");
        return PhotoMetadata::fromBlocks(exif, xmp, iccOf(handle.get()), name);
    }

    std::vector<uint8_t> profile(const std::string& bytes) const override {
        const Handle handle = primaryImage(bytes);
        return handle ? iccOf(handle.get()) : std::vector<uint8_t>();
    }

    std::optional<cv::Mat> preview(const std::string& bytes, cv::Size box) const override {
        const Handle handle = primaryImage(bytes);
        // An unreadable file gives an empty Mat, not nullopt.
        if (!handle) return cv::Mat();
        // A phone's thumbnail item, when it is large enough for the box.
        heif_item_id ids[4];
        // Up to 4 thumbnails are tried in order. The first with either side reaching the box's
        // side that also decodes cleanly is used, and `owned` releases each one.
        const int count = heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids, 4);
        for (int i = 0; i < count; ++i) {
            heif_image_handle* thumbnail = nullptr;
            if (heif_image_handle_get_thumbnail(handle.get(), ids[i], &thumbnail).code != heif_error_Ok) continue;
            const Handle owned(thumbnail);
            const int w = heif_image_handle_get_width(thumbnail), h = heif_image_handle_get_height(thumbnail);
            cv::Mat bgr;
            // decodeHandle returns nullopt on success, so the negation means the thumbnail
            // decoded.
            if ((w >= box.width || h >= box.height) && !decodeHandle(thumbnail, bgr, nullptr)) return fittedPreview(bgr, box);
        }
        const int64_t w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
        // The full image is decoded only when its pixel count is within kMaxPhotoPixels. int64_t
        // keeps w*h from overflowing for sides up to 65535.
        if (w <= 0 || h <= 0 || w * h > kMaxPhotoPixels) return cv::Mat();
        cv::Mat bgr;
        if (decodeHandle(handle.get(), bgr, nullptr)) return cv::Mat();
        return fittedPreview(bgr, box);
    }
};

}  // namespace

const PhotoDecoder& heifDecoder() {
    // Built once on first call, and every call returns the same instance.
    static const HeifDecoder decoder;
    return decoder;
}
