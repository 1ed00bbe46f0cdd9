#pragma once

#include "imageio/panoramainfo.h"
#include "stitch/framing.h"

#include <opencv2/core.hpp>

// The arithmetic of framing a shown panorama (a quick look or the real one),
// without a window. "Shown pixels" are pixels of the panorama as shown; "canvas
// pixels" are full-size pixels of the whole canvas, from its top-left corner:
// what Framing::cropRect is given in.
namespace framinggeometry {

// Where the shown panorama sits in its projection (for straightened/dragged).
ShownPanorama shownOf(const PanoramaInfo& info);

cv::Point2d toCanvas(const PanoramaInfo& shown, cv::Point2d p);
cv::Point2d fromCanvas(const PanoramaInfo& shown, cv::Point2d q);
cv::Rect2d toCanvas(const PanoramaInfo& shown, const cv::Rect2d& r);
cv::Rect2d fromCanvas(const PanoramaInfo& shown, const cv::Rect2d& r);

// The parts of a crop rectangle a pointer can take hold of.
enum class Handle { None, Inside, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// The handle of `rect` within `reach` of `p` (corners first, then sides,
// then the inside), or Handle::None.
Handle handleAt(const cv::Rect2d& rect, cv::Point2d p, double reach);

// `rect` after its handle was dragged by `delta`: the inside moves it whole,
// a side or corner moves that edge; with an aspect (width over height, 0:
// free) a corner keeps it, the opposite corner held. Kept within `bounds`
// and at least `smallest` across.
cv::Rect2d dragCrop(const cv::Rect2d& rect, Handle handle, cv::Point2d delta, double aspect, const cv::Rect2d& bounds,
                    double smallest = 8);

// The largest rectangle of `aspect` (0: `within` itself) inside `within`, centred.
cv::Rect2d fitAspect(const cv::Rect2d& within, double aspect);

}  // namespace framinggeometry
