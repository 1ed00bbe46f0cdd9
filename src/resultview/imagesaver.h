#pragma once

#include <opencv2/core.hpp>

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

// Encodes an 8-bit BGRA image: PNG keeps alpha when there is any transparency
// and is written as RGB otherwise; JPEG, BMP, TIFF, JPEG 2000 and GIF are
// written opaque, from three channels. JPEG 2000 is a JP2 file; GIF gets an adaptive
// palette of up to 256 colours with dithering. Returns false and fills
// `error` when the image cannot be encoded (for instance a GIF wider or
// higher than 65535 pixels).
bool encodeImage(const cv::Mat& bgra, ImageFormat format, std::vector<uchar>& bytes, std::string* error = nullptr);

// Encodes by the path's extension and then replaces the file safely
// (writeFileAtomically: a failed save leaves an existing file as it was, a
// link is written through, a device or pipe is refused). Returns false and
// fills `error` on failure.
bool saveImageFile(const std::string& path, const cv::Mat& bgra, std::string* error = nullptr);
