#pragma once

#include "imageio/photodecoder.h"

// The decoders of the formats that libraries other than OpenCV read, for
// photoDecoders()'s list.
const PhotoDecoder& heifDecoder();
const PhotoDecoder& rawDecoder();

// `image` (8 or 16 bits) reduced to fit `box`, keeping its aspect, never
// enlarged, at least one pixel a side; 8 bits.
cv::Mat fittedPreview(const cv::Mat& image, cv::Size box);
