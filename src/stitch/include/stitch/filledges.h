#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Invents what a panorama lacks inside its crop: the uncovered corners and
// bays are filled by continuing the picture around them, so that no black
// or transparent pixel is left.
// - colour: a smooth continuation at full size (a push-pull pyramid that
//   averages the known pixels outward, relaxed as a membrane along the rim);
// - at the rim, the known pixels' own texture mirrored into the hole and
//   fading with depth, so the fill meets each edge pixel without a step;
// - structure: OpenCV's inpainting (Telea) at reduced scale, half of what it
//   changes over the smooth fill added, faded in away from the rim.
// Each hole is worked on in a box round it with a margin of known pixels,
// so memory follows the holes, not the panorama.

// Fills the pixels of `bgr` (BGR, 8 or 16 bits) where `uncovered` (8-bit, same size)
// is non-zero. Leaves `bgr` as it was when nothing is uncovered, or when
// nothing is known to continue from.
void inventUncovered(cv::Mat& bgr, const cv::Mat& uncovered);

// The same for rows of a panorama too large to fill whole, once the whole was
// filled at reduced scale (`coarse`, BGR of the same depth, `scale` of full size):
// holes take the coarse fill, relaxed and textured at the rim as above.
// `origin` is where `bgr` lies in the full panorama. Rows read with a margin
// of 64 above and below join seamlessly with their neighbours.
void inventUncoveredFromCoarse(cv::Mat& bgr, const cv::Mat& uncovered, const cv::Mat& coarse, cv::Point origin,
                               double scale);

// The outlines of the invented parts (non-zero pixels of `uncovered`), for
// drawing; simplified to within a pixel.
std::vector<std::vector<cv::Point>> inventedOutline(const cv::Mat& uncovered);
