#pragma once

#include "adjust/dither.h"
#include "imageio/metadata.h"
#include "imageio/panoramainfo.h"

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Writing the adjusted panorama in the format its file name asks for; shared
// by the app's export and the command-line stitcher.

enum class ImageFormat { Png, Jpeg, Bmp, Tiff, Gif, Jpeg2000 };

// The text after the last dot of the path's last component; empty without one.
std::string pathExtension(const std::string& path);

// The format named by the path's extension, compared exactly and
// case-sensitively: "png", "jpg", "bmp", "tif", "gif", "jpf" (JPEG 2000).
// Anything else, "JPG", "jpeg" and "tiff" included, and no extension give PNG.
ImageFormat formatForPath(const std::string& path);

// JPEG quality used for "jpg" (a compression factor of 0.9).
inline constexpr int kJpegQuality = 90;

// Encodes an 8-bit or 16-bit BGRA image: PNG and TIFF keep 16 bits, every
// other format gets 8 (ditheredToEightBits). PNG and TIFF keep alpha when
// there is any transparency and are written as RGB otherwise; JPEG, BMP,
// JPEG 2000 and GIF are written opaque, from three channels (the colour under
// a transparent pixel shows: a framed panorama puts its background colour
// there). PNG, JPEG, TIFF and BMP go through the
// writers that also write images in strips (imagestream.h), so a file saved
// whole and one streamed are the same bytes. PNG uses the "sub" filter at
// the fastest deflate level, JPEG quality 90, TIFF LZW with horizontal
// prediction (BigTIFF when it could pass 4 GB). JPEG 2000 is a JP2 file; GIF
// gets an adaptive palette of up to 256 colours with dithering. Returns false
// and fills `error` when the image cannot be encoded (for instance a JPEG or
// GIF wider or higher than the format allows: see canHold).
bool encodeImage(const cv::Mat& bgra, ImageFormat format, std::vector<uchar>& bytes, std::string* error = nullptr);

// Whether files of this format carry metadata: JPEG, TIFF, PNG and JPEG 2000
// do; GIF and BMP carry none.
bool formatCarriesMetadata(ImageFormat format);

// What a saved file carries besides its pixels.
struct SaveMetadata {
    // The panorama the image was made from; null writes the pixels alone.
    const PanoramaInfo* info = nullptr;
    // The photos' camera, date, place and rights. Without them the file still
    // gets what showing it right needs: its colour profile and sphere geometry.
    bool keepPhotoMetadata = true;
    // One line each about what was left out (a photo's damaged metadata, a
    // file the metadata could not be written into); the file is saved anyway.
    std::vector<std::string>* notes = nullptr;
    // Metadata built already, for an image of the size saved; when given,
    // `info` and `keepPhotoMetadata` are not read. Its DateTime tag is the
    // time it was built, so one object gives files that match byte for byte.
    const PanoramaMetadata* built = nullptr;
};

// The metadata `metadata` asks to write into a file of `format` for an image
// of `size`: nothing for a format without metadata or without an info.
std::optional<PanoramaMetadata> panoramaMetadataFor(const SaveMetadata& metadata, ImageFormat format, cv::Size size);

// Encodes in `format` and adds the metadata the format can carry (a file the
// metadata cannot go into is still encoded, with a note).
bool encodeImage(const cv::Mat& bgra, ImageFormat format, const SaveMetadata& metadata, std::vector<uchar>& bytes,
                 std::string* error = nullptr);

// Encodes by the path's extension, adds the metadata the format can carry,
// and then replaces the file safely (writeFileAtomically: a failed save
// leaves an existing file as it was, a link is written through, a device or
// pipe is refused). Returns false and fills `error` on failure. `proceed`, when given, is asked just before
// the file is replaced; false leaves it as it was.
bool saveImageFile(const std::string& path, const cv::Mat& bgra, const SaveMetadata& metadata,
                   std::string* error = nullptr, const std::function<bool()>& proceed = {});
// The same without metadata.
bool saveImageFile(const std::string& path, const cv::Mat& bgra, std::string* error = nullptr);
