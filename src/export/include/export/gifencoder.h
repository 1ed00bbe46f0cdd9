#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// A single-frame GIF of an 8-bit BGRA image, written opaque: an adaptive
// palette of up to 256 colours chosen for this image (libimagequant) with
// Floyd-Steinberg dithering, LZW-coded by giflib.
bool encodeGif(const cv::Mat& bgra, std::vector<uchar>& bytes, std::string* error = nullptr);
