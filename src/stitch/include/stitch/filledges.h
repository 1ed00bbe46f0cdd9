#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Invents what a panorama lacks inside its crop: the uncovered corners and
// bays are filled by continuing the picture around them, so that no black
// or transparent pixel is left.
// - colour: a smooth continuation at full size (a push-pull pyramid that
//   averages the known pixels outward, then a membrane relaxation along the
//   hole's rim so the fill meets each edge pixel without a step);
// - structure: OpenCV's inpainting (Telea) at reduced scale, added as what it
//   changes over the smooth fill, faded in away from the rim.
// Each hole is worked on in a box round it with a margin of known pixels,
// so memory follows the holes, not the panorama.

// Fills the pixels of `bgr` (8-bit BGR) where `uncovered` (8-bit, same size)
// is non-zero. Leaves `bgr` as it was when nothing is uncovered, or when
// nothing is known to continue from.
void inventUncovered(cv::Mat& bgr, const cv::Mat& uncovered);

// The outlines of the invented parts (non-zero pixels of `uncovered`), for
// drawing; simplified to within a pixel.
std::vector<std::vector<cv::Point>> inventedOutline(const cv::Mat& uncovered);
