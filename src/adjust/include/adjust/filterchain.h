#pragma once

#include "adjust/adjustment.h"

#include <opencv2/core.hpp>

// The six adjustment filters on 8-bit BGRA images. Colour math is done in
// floating point on a 0 ... 1 scale; alpha is never touched. Every filter
// returns its input unchanged at its neutral value.

// The whole chain in one parallel pass: brightness, exposure and white balance
// (folded into one table per channel), saturation and contrast per pixel, then
// the 3x3 unsharp kernel on the result, row by row, so the image is read once
// and written once. Returns `bgra` itself, not a copy, when every parameter is
// neutral. Writes into `dst` when it has the right size and type and is not
// `bgra` (a buffer the caller recycles), else into a new image.
// A 16-bit BGRA panorama goes through the same filters in floating point
// and comes back in 16 bits (`dst` unused), or as itself when neutral.
cv::Mat applyAdjustments(const cv::Mat& bgra, const AdjustmentParams& p, cv::Mat dst = {});

// The same, also filling `half` (reused when it has the right size) with the
// result reduced to half its size by 2x2 area averaging, as
// cv::resize(INTER_AREA) does, in the same pass; an odd last row or column is
// left out.
cv::Mat applyAdjustmentsAndHalve(const cv::Mat& bgra, const AdjustmentParams& p, cv::Mat dst, cv::Mat& half);

// The same filters as separate passes over the whole image, each with an 8-bit
// result. They define what each filter does on its own; the fused chain
// matches them up to the rounding of the intermediate 8-bit images.
namespace filters {

cv::Mat applyBrightness(const cv::Mat& bgra, float brightness);
cv::Mat applyExposure(const cv::Mat& bgra, float exposure);
cv::Mat applyWhiteBalance(const cv::Mat& bgra, int temperature, int tint);
cv::Mat applySaturation(const cv::Mat& bgra, float saturation);
cv::Mat applyContrast(const cv::Mat& bgra, float contrast);
cv::Mat applySharpen(const cv::Mat& bgra, float sharpness);

// All six passes in chain order.
cv::Mat applyPassByPass(const cv::Mat& bgra, const AdjustmentParams& p);

// White-balance gains for blue, green and red: the white point moved along
// the orange-blue (I) axis of YIQ for temperature and along its green-magenta
// (Q) axis for tint. Luminance of white is kept; (1, 1, 1) at 5000 and 0.
cv::Vec3f whiteBalanceGains(int temperature, int tint);

}  // namespace filters
