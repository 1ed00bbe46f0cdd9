/*
 * Reads photo files into memory, checks the size their header states against the limits, and
 * decodes them through the decoder that decoderFor picks into 8- or 16-bit pixels, optionally with
 * a coverage mask. A Photo is filled in stages: readPhotoFile loads the bytes and file identity,
 * describePhoto adds metadata, a note and a checked ICC profile, and decodePhoto or decodeSmall
 * turns the bytes into pixels and then empties them, so a second decode of the same Photo throws
 * NotAnImage. Every failure is a PhotoReadError whose Reason selects its text. readPhotos reads a
 * whole list in parallel.
 */
#include "imageio/photoreader.h"

#include "base/fileio.h"
#include "base/translatable.h"
#include "imageio/colourprofile.h"
#include "imageio/photodecoder.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// The bytes of the regular file at `path` and the identity of exactly them.
std::string readWholeFile(const std::string& path, std::optional<FileIdentity>& identity) {
    std::string bytes;
    FileIdentity read;
    // `identity` is set only on success, so a failed read leaves it untouched.
    switch (readRegularFile(path, bytes, &read)) {
    case ReadFileError::None: identity = read; return bytes;
    case ReadFileError::NotFound: throw PhotoReadError(path, PhotoReadError::Reason::NotFound);
    case ReadFileError::PermissionDenied: throw PhotoReadError(path, PhotoReadError::Reason::PermissionDenied);
    case ReadFileError::NotAFile: throw PhotoReadError(path, PhotoReadError::Reason::NotAFile);
    case ReadFileError::Io: break;
    }
    // An I/O error falls through to here and is reported as a damaged file, as is any code the
    // switch does not name.
    throw PhotoReadError(path, PhotoReadError::Reason::Damaged);
}

// The size the header states, refused before any decoding when it is no
// size at all or more than a photo may have.
std::optional<PhotoDecoder::HeaderSize> checkedHeaderSize(const PhotoDecoder& decoder, const Photo& photo) {
    using Reason = PhotoReadError::Reason;
    const auto d = decoder.headerSize(photo.bytes);
    // A decoder that cannot state a size from the header returns none; decoding then goes ahead
    // unchecked.
    if (!d) return d;
    if (d->width <= 0 || d->height <= 0) throw PhotoReadError(photo.path, Reason::Damaged);
    // Each side first: the product of two 32-bit header values overflows.
    if (d->width > kMaxPhotoPixels || d->height > kMaxPhotoPixels || d->width * d->height > kMaxPhotoPixels)
        throw PhotoReadError(photo.path, Reason::TooLarge);
    return d;
}

}  // namespace

// The message is the path, a colon and the reason's untranslated English text.
PhotoReadError::PhotoReadError(std::string path, Reason reason)
    : std::runtime_error(path + ": " + reasonText(reason)), m_strPath(std::move(path)), m_reason(reason) {}

// The reasons' rows of the table of messages (stitch/messages.h), kept here
// so that the error's own text says the same.
const char* PhotoReadError::reasonText(Reason reason) {
    // QT_TRANSLATE_NOOP only marks each string for translation and yields the literal itself.
    switch (reason) {
    case Reason::NotFound: return QT_TRANSLATE_NOOP("Seamline", "file not found");
    case Reason::NotAFile: return QT_TRANSLATE_NOOP("Seamline", "not a regular file");
    case Reason::PermissionDenied: return QT_TRANSLATE_NOOP("Seamline", "permission denied");
    case Reason::TooLarge: return QT_TRANSLATE_NOOP("Seamline", "image too large");
    case Reason::Damaged: return QT_TRANSLATE_NOOP("Seamline", "damaged image file");
    case Reason::NotAnImage: return QT_TRANSLATE_NOOP("Seamline", "not a readable image");
    case Reason::TooSmall: return QT_TRANSLATE_NOOP("Seamline", "photo too small");
    case Reason::UnknownRaw: return QT_TRANSLATE_NOOP("Seamline", "camera raw format not supported");
    }
    // Reached only for a value outside the enum.
    return "not a readable image";
}

std::optional<cv::Size> probeImageSize(const std::string& bytes) {
    const auto d = decoderFor(bytes).headerSize(bytes);
    // Unlike checkedHeaderSize, no pixel limit applies here; only sizes that do not fit an int are
    // refused.
    if (!d || d->width > INT32_MAX || d->height > INT32_MAX) return std::nullopt;
    return cv::Size(int(d->width), int(d->height));
}

Photo readPhotoFile(const std::string& path) {
    Photo photo;
    photo.path = path;
    photo.bytes = readWholeFile(path, photo.identity);
    return photo;
}

void describePhoto(Photo& photo) {
    const PhotoDecoder& decoder = decoderFor(photo.bytes);
    photo.metadata = decoder.metadata(photo.bytes, photo.path);
    // A note from the metadata takes precedence; the profile check's note is used only when there
    // is none.
    photo.note = photo.metadata.note();
    std::string profileNote;
    photo.profile = checkedIccProfile(photo.metadata.iccProfile(), photo.path, &profileNote,
                                      decoder.storedColours(photo.bytes));
    if (photo.note.empty()) photo.note = profileNote;
}

void decodePhoto(Photo& photo, bool withCoverage, PhotoDepth depth) {
    using Reason = PhotoReadError::Reason;
    // Cleared first, so a decode that throws leaves no pixels from an earlier decode.
    photo.pixels.release();
    photo.coverage.release();
    if (photo.bytes.empty()) throw PhotoReadError(photo.path, Reason::NotAnImage);
    const PhotoDecoder& decoder = decoderFor(photo.bytes);
    // Run before decode so that an oversized or zero-sized header is refused before any pixel
    // memory is allocated.
    checkedHeaderSize(decoder, photo);
    if (const auto why = decoder.decode(photo.bytes, photo.pixels, withCoverage ? &photo.coverage : nullptr, depth))
        throw PhotoReadError(photo.path, *why);
    if (std::min(photo.pixels.cols, photo.pixels.rows) < kMinPhotoSide) throw PhotoReadError(photo.path, Reason::TooSmall);
    // A float or 32-bit TIFF read at its own depth is carried in 16 bits.
    if (photo.pixels.depth() == CV_32F || photo.pixels.depth() == CV_64F) photo.pixels.convertTo(photo.pixels, CV_16U, 65535.0);
    else if (photo.pixels.depth() == CV_32S) photo.pixels.convertTo(photo.pixels, CV_16U, 1.0 / 65537.0);
    else if (photo.pixels.depth() != CV_8U && photo.pixels.depth() != CV_16U) photo.pixels.convertTo(photo.pixels, CV_16U);
    // Dividing by 257 maps 65535 onto 255.
    if (depth == PhotoDepth::Eight && photo.pixels.depth() == CV_16U) photo.pixels.convertTo(photo.pixels, CV_8U, 1.0 / 257.0);
    // Swapping with an empty string frees the encoded bytes' memory, which clear() need not do.
    std::string().swap(photo.bytes);
}

cv::Mat decodeSmall(Photo& photo, double minPixels, cv::Mat* coverage) {
    using Reason = PhotoReadError::Reason;
    if (coverage) coverage->release();
    if (photo.bytes.empty()) throw PhotoReadError(photo.path, Reason::NotAnImage);
    const PhotoDecoder& decoder = decoderFor(photo.bytes);
    // Example: a 6000x4000 header with minPixels 1e6 gives factor 2 (3000x2000 still enough), then
    // 4 (1500x1000 still enough); 750x500 is too few, so the loop stops at 4. The factor never
    // exceeds 8.
    if (const auto d = checkedHeaderSize(decoder, photo)) {
        // The largest reduction that keeps `minPixels`.
        int factor = 1;
        while (factor < 8 && double(d->width / (2 * factor)) * double(d->height / (2 * factor)) >= minPixels) factor *= 2;
        if (factor > 1) {
            std::optional<cv::Mat> small = decoder.decodeReduced(photo.bytes, factor);
            // A reduced decode that fails or comes out below kMinPhotoSide falls back to the full
            // decode; the reduced path leaves `coverage` empty.
            if (small && std::min(small->cols, small->rows) >= kMinPhotoSide) {
                std::string().swap(photo.bytes);
                return std::move(*small);
            }
        }
    }
    decodePhoto(photo, coverage != nullptr);
    cv::Mat pixels = std::move(photo.pixels);
    // Example: 4000x3000 pixels (12e6) with minPixels 3e6 gives scale 0.5 and a 2000x1500 result;
    // neither side goes below kMinPhotoSide.
    const double scale = std::sqrt(minPixels / double(pixels.total()));
    if (scale < 1) {
        const cv::Size size(std::max(kMinPhotoSide, int(std::lround(pixels.cols * scale))),
                            std::max(kMinPhotoSide, int(std::lround(pixels.rows * scale))));
        cv::resize(pixels, pixels, size, 0, 0, cv::INTER_AREA);
        // Nearest-neighbour keeps the mask's values unblended, where INTER_AREA would average them
        // at edges.
        if (coverage && !photo.coverage.empty()) cv::resize(photo.coverage, photo.coverage, size, 0, 0, cv::INTER_NEAREST);
    }
    if (coverage) *coverage = std::move(photo.coverage);
    return pixels;
}

std::optional<cv::Mat> photoPreview(const std::string& bytes, cv::Size box) {
    try {
        // OpenCV errors and running out of memory give an empty image rather than no value; any
        // other exception propagates.
        return decoderFor(bytes).preview(bytes, box);
    } catch (const cv::Exception&) {
        return cv::Mat();
    } catch (const std::bad_alloc&) {
        return cv::Mat();
    }
}

cv::Mat readPhoto(const std::string& path, cv::Mat* coverage) {
    // Released first, so on failure the caller's mask never holds an earlier photo's coverage.
    if (coverage) coverage->release();
    Photo photo = readPhotoFile(path);
    decodePhoto(photo, coverage != nullptr);
    if (coverage) *coverage = std::move(photo.coverage);
    return std::move(photo.pixels);
}

std::vector<cv::Mat> readPhotos(const std::vector<std::string>& paths, std::vector<cv::Mat>* coverages) {
    std::vector<cv::Mat> images(paths.size());
    // Each photo writes only its own slot in these vectors, so the threads need no locking.
    std::vector<cv::Mat> masks(coverages ? paths.size() : 0);
    std::vector<std::exception_ptr> errors(paths.size());
    // One stripe per photo, so each photo is decoded whole by one thread.
    cv::parallel_for_(cv::Range(0, int(paths.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            try {
                images[size_t(i)] = readPhoto(paths[size_t(i)], coverages ? &masks[size_t(i)] : nullptr);
            } catch (...) {
                errors[size_t(i)] = std::current_exception();
            }
        }
    }, double(paths.size()));
    for (const std::exception_ptr& error : errors) {
        // Only after every photo has been tried; the first failure in list order is rethrown and
        // the others are dropped.
        if (error) std::rethrow_exception(error);
    }
    // Assigned only when every photo was read, so a failure leaves the caller's coverages
    // unchanged.
    if (coverages) *coverages = std::move(masks);
    return images;
}
