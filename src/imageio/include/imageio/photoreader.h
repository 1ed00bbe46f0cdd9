#pragma once

#include "base/fileio.h"
#include "imageio/photometadata.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A photo that cannot be used, with the file and the reason, so that the
// person can be told which file to take out.
class PhotoReadError : public std::runtime_error {
public:
    enum class Reason { NotFound, NotAFile, PermissionDenied, TooLarge, Damaged, NotAnImage, TooSmall, UnknownRaw };
    static constexpr int kReasonCount = int(Reason::UnknownRaw) + 1;

    PhotoReadError(std::string path, Reason reason);

    const std::string& path() const { return m_strPath; }
    Reason reason() const { return m_reason; }
    // English wording of the reason, e.g. "permission denied".
    static const char* reasonText(Reason reason);

private:
    std::string m_strPath;
    Reason m_reason;
};

// Photos larger than this are refused from their header, before decoding:
// a few hundred bytes can otherwise claim gigabytes.
inline constexpr int64_t kMaxPhotoPixels = 250'000'000;

// Photos whose shorter side is below this are refused after decoding: the
// feature detector has nothing to work with and fails inside with errors
// that say nothing to the person (a 2-pixel-high strip ends in a vector's
// length error).
inline constexpr int kMinPhotoSide = 16;

// Alpha at or above this counts as covered; below it the pixel is treated as
// a hole (its colour is not what the person saw).
inline constexpr int kCoveredAlpha = 128;

// Width and height as the file's header states them, or nothing when the
// format is not recognised. Reads only the header.
std::optional<cv::Size> probeImageSize(const std::string& bytes);

// One photo as read: its file is opened once and read whole, the identity
// belongs to exactly those bytes, and its pixels, metadata and colour profile
// all come from them. It is made in steps, so that a caller can stop after
// the cheap ones (a photo whose features are known from before needs no
// decoding): readPhotoFile, describePhoto, decodePhoto.
struct Photo {
    std::string path;
    std::optional<FileIdentity> identity;   // of the bytes read
    std::string bytes;                      // the file as read; let go of once decoded
    PhotoMetadata metadata;                 // EXIF, XMP, IPTC and the profile, as found
    std::vector<uint8_t> profile;           // the ICC profile, checked; empty means sRGB
    std::string note;                       // one line about metadata or a profile left out
    // Upright BGR, 8 bits per channel, or 16 when decoded at its own depth
    // from a format that holds more.
    cv::Mat pixels;
    // 255 where alpha is at least kCoveredAlpha, 0 elsewhere; empty when the
    // photo has no alpha channel or is opaque everywhere.
    cv::Mat coverage;
};

// Reads the file at `path` (raw bytes, any encoding; only a regular file is
// opened, so a named pipe cannot block). Throws PhotoReadError.
Photo readPhotoFile(const std::string& path);
// Its metadata and colour profile, from the bytes read. Never throws: what
// is damaged is left out with a note.
void describePhoto(Photo& photo);
// Its pixels (and, with `withCoverage`, its coverage) from the bytes read,
// which are let go of then. The size is taken from the header first, each
// side before their product, so that a few bytes claiming gigapixels are
// refused before any decoding; a JPEG whose decoder reports damaged data
// (cut short, corrupt entropy-coded data) is refused. Throws PhotoReadError.
//
// With PhotoDepth::Eight the pixels are 8 bits whatever the file holds; with
// PhotoDepth::Native a photo of more than 8 bits per channel (a 16-bit TIFF
// or PNG, a 10-bit HEIC, a camera raw) keeps 16.
enum class PhotoDepth { Eight, Native };
void decodePhoto(Photo& photo, bool withCoverage = true, PhotoDepth depth = PhotoDepth::Eight);

// A small copy of the photo for a quick look: upright 8-bit BGR of at least
// `minPixels` (the whole photo when it is no larger), decoded reduced where
// the format allows (a JPEG at 1/2, 1/4 or 1/8 of each side), else decoded
// whole and scaled down; with `coverage`, its coverage at the same size, as
// decodePhoto gives it. The size is checked from the header first, as
// decodePhoto does; the bytes are let go of. Throws PhotoReadError.
cv::Mat decodeSmall(Photo& photo, double minPixels, cv::Mat* coverage = nullptr);

// For a photo in a format that only this reader knows (HEIC, AVIF, camera
// raw): an upright 8-bit BGR copy fitting `box` for a thumbnail, from its
// embedded preview where it has one; empty when the file gives none. Nothing
// for the common formats, which a caller's own reader scales while decoding.
std::optional<cv::Mat> photoPreview(const std::string& bytes, cv::Size box);

// Reads a photo as 8-bit BGR, turned upright by its EXIF orientation.
// The path is used as raw bytes (any encoding). Only regular files are
// opened, so a named pipe cannot block the caller. A JPEG whose decoder
// reports damaged data (cut short, corrupt entropy-coded data) is refused.
// Throws PhotoReadError.
//
// With `coverage`, also reads the photo's transparency: `*coverage` becomes
// an 8-bit mask of the image's size, 255 where alpha is at least
// kCoveredAlpha and 0 elsewhere, or is left empty when the photo has no
// alpha channel or is opaque everywhere.
cv::Mat readPhoto(const std::string& path, cv::Mat* coverage = nullptr);

// Reads several photos at once on OpenCV's worker threads (decoding is most of
// the cost and runs on one core per photo). The images keep the list's order.
// When photos cannot be read, the PhotoReadError of the first one in list
// order is thrown, as reading them one after the other would. With
// `coverages`, it gets one mask per photo, as readPhoto gives it.
std::vector<cv::Mat> readPhotos(const std::vector<std::string>& paths, std::vector<cv::Mat>* coverages = nullptr);
