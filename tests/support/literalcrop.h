#pragma once

#include <opencv2/core.hpp>

#include <optional>

// The border crop written out step by step with OpenCV's morphology, exactly
// as first designed: 7x7 median, framed copy, one erosion per pixel shrunk.
// The engine's crop must give the same output; this is the reference.
namespace literalcrop {

int cropBorder(const cv::Mat& panorama, cv::Mat& output);

// The erosion loop and the doubling, from a half-size mask and the first
// rectangle to the final rectangle in doubled coordinates. Gives up (nothing)
// after `maxPasses`, for masks on which the loop would never end.
std::optional<cv::Rect> shrinkAndDouble(const cv::Mat& halfMask, cv::Rect first, int maxPasses = 1 << 20);

// Steps 1-5: the half-size coverage mask of the framed panorama.
cv::Mat halfCoverageMask(const cv::Mat& panorama);

}  // namespace literalcrop
