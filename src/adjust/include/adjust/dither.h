#pragma once

#include <opencv2/core.hpp>

// A 16-bit image (BGR or BGRA) brought to 8 bits with an 8 x 8 ordered
// dither, so that a smooth gradient does not break into bands; alpha is
// rounded. An 8-bit image is returned as it is. `firstRow` is the image's
// first row in a larger one that is brought down in strips: the pattern
// then runs on across the strips as it would over the whole.
cv::Mat ditheredToEightBits(const cv::Mat& deep, int firstRow = 0);
