#pragma once

#include "stitch/framing.h"
#include "stitch/stitchdata.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

// The crop, the filled edges and the transparency a framing asks for, on a
// composed canvas.

// The crop that is known before composing, in warper coordinates of
// `canvas`: a rectangle (CropMode::Rect, given at full size from the whole
// canvas's corner, `fullPhotosOrigin` being that corner at full size), or an
// aspect with the edges filled (the smallest rectangle of that aspect that
// holds all the photos, centred on them; 2:1 of a spherical panorama is the
// whole sphere). Both are kept within the
// projection's field (an aspect keeping its shape). Nothing for the other
// modes, whose crop follows from the composed pixels.
std::optional<cv::Rect> presetCrop(const Framing& framing, const Canvas& canvas, cv::Point fullPhotosOrigin);

// Grows what is composed (canvas.roi) to hold `crop` (warper coordinates).
void holdCrop(Canvas& canvas, cv::Rect crop);

// The largest rectangle of aspect w:h inside `within`, centred in it.
cv::Rect largestWithAspect(cv::Rect within, double w, double h);

struct FramedResult {
    cv::Mat bgra;
    cv::Rect crop;   // relative to the canvas's corner (canvas.roi.tl())
    // Outlines of what inventUncovered invented, in pixels of `bgra`.
    std::vector<std::vector<cv::Point>> invented;
};

// The panorama handed on for `framing`, from the composed canvas (BGR of 8
// or 16 bits; BGRA of the same depth comes out) and its coverage: cut to the crop (auto: the border crop's rectangle, its
// edges moved off any sliver of the uncovered frame it kept;
// none: the whole canvas; an aspect without filling: the largest of that
// aspect inside the border crop; a preset: as given), then either the
// uncovered parts filled (alpha 255 everywhere) or, unless the crop is the
// border crop's own, left transparent over the framing's background colour.
// With the default framing (or no coverage) this is bordercrop::finishPanorama.
FramedResult finishFramed(const cv::Mat& panorama, const cv::Mat& coverage, const Canvas& canvas,
                          const Framing& framing, std::optional<cv::Rect> preset);
