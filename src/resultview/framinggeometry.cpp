/*
 * Geometry for the framing tools, with no state: every function works only from its arguments. It
 * maps points and rects between shown-panorama pixels and the photos' canvas space. It hit-tests a
 * crop rectangle's handles. It moves or resizes that rectangle under a drag, keeping it within
 * bounds, at a minimum size and, when asked, at an aspect ratio.
 */
#include "resultview/framinggeometry.h"

#include <algorithm>
#include <cmath>

namespace framinggeometry {

ShownPanorama shownOf(const PanoramaInfo& info) {
    return ShownPanorama{info.warpScale, info.canvas, info.crop};
}

cv::Point2d toCanvas(const PanoramaInfo& shown, cv::Point2d p) {
    // Dividing by composeScale on the way in and multiplying on the way back makes the two
    // functions inverses; a scale of zero or less counts as 1. Example: crop.x 10, canvas.x 20,
    // scale 0.5, photosOrigin.x 5 maps x 30 to (30+10+20)/0.5-5 = 115, and fromCanvas maps 115
    // back to 30.
    const double k = shown.composeScale > 0 ? shown.composeScale : 1.0;
    return {(p.x + shown.crop.x + shown.canvas.x) / k - shown.photosOrigin.x,
            (p.y + shown.crop.y + shown.canvas.y) / k - shown.photosOrigin.y};
}

cv::Point2d fromCanvas(const PanoramaInfo& shown, cv::Point2d q) {
    const double k = shown.composeScale > 0 ? shown.composeScale : 1.0;
    return {(q.x + shown.photosOrigin.x) * k - shown.crop.x - shown.canvas.x,
            (q.y + shown.photosOrigin.y) * k - shown.crop.y - shown.canvas.y};
}

cv::Rect2d toCanvas(const PanoramaInfo& shown, const cv::Rect2d& r) {
    // Both corners are mapped, so the rect follows the point mapping and its size scales by
    // 1/composeScale.
    const cv::Point2d a = toCanvas(shown, r.tl()), b = toCanvas(shown, r.br());
    return {a, b};
}

cv::Rect2d fromCanvas(const PanoramaInfo& shown, const cv::Rect2d& r) {
    const cv::Point2d a = fromCanvas(shown, r.tl()), b = fromCanvas(shown, r.br());
    return {a, b};
}

// Corners are tested before sides, and sides before the interior, so a point within reach of two
// edges picks the corner. Example: rect (0,0,100,50) with reach 4: (2,48) gives BottomLeft,
// (50,-3) gives Top, and (50,25) gives Inside.
Handle handleAt(const cv::Rect2d& rect, cv::Point2d p, double reach) {
    const bool nearL = std::abs(p.x - rect.x) <= reach, nearR = std::abs(p.x - (rect.x + rect.width)) <= reach;
    const bool nearT = std::abs(p.y - rect.y) <= reach, nearB = std::abs(p.y - (rect.y + rect.height)) <= reach;
    // A side counts only along the rect's own span plus reach, so a point far out on the edge's
    // line is not caught.
    const bool withinX = p.x >= rect.x - reach && p.x <= rect.x + rect.width + reach;
    const bool withinY = p.y >= rect.y - reach && p.y <= rect.y + rect.height + reach;
    if (nearL && nearT) return Handle::TopLeft;
    if (nearR && nearT) return Handle::TopRight;
    if (nearL && nearB) return Handle::BottomLeft;
    if (nearR && nearB) return Handle::BottomRight;
    if (nearL && withinY) return Handle::Left;
    if (nearR && withinY) return Handle::Right;
    if (nearT && withinX) return Handle::Top;
    if (nearB && withinX) return Handle::Bottom;
    if (rect.contains(p)) return Handle::Inside;
    return Handle::None;
}

cv::Rect2d dragCrop(const cv::Rect2d& rect, Handle handle, cv::Point2d delta, double aspect, const cv::Rect2d& bounds,
                    double smallest) {
    double x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.width, y1 = rect.y + rect.height;
    const double bx0 = bounds.x, by0 = bounds.y, bx1 = bounds.x + bounds.width, by1 = bounds.y + bounds.height;
    switch (handle) {
    case Handle::None: return rect;
    case Handle::Inside: {
        // A move keeps the size and clamps the offset so the whole rect stays in bounds. Example:
        // x 10..60 in bounds 0..100 with delta.x 70: the delta clamps to 40, giving x 50..100.
        const double dx = std::clamp(delta.x, bx0 - x0, bx1 - x1), dy = std::clamp(delta.y, by0 - y0, by1 - y1);
        return {x0 + dx, y0 + dy, rect.width, rect.height};
    }
    // Each side is clamped to the bounds and kept at least `smallest` from the opposite side.
    case Handle::Left: x0 = std::clamp(x0 + delta.x, bx0, x1 - smallest); break;
    case Handle::Right: x1 = std::clamp(x1 + delta.x, x0 + smallest, bx1); break;
    case Handle::Top: y0 = std::clamp(y0 + delta.y, by0, y1 - smallest); break;
    case Handle::Bottom: y1 = std::clamp(y1 + delta.y, y0 + smallest, by1); break;
    default: {
        // A corner: the opposite one stays where it is.
        const bool left = handle == Handle::TopLeft || handle == Handle::BottomLeft;
        const bool top = handle == Handle::TopLeft || handle == Handle::TopRight;
        const double ax = left ? x1 : x0, ay = top ? y1 : y0;   // the anchor
        const double px = (left ? x0 : x1) + delta.x, py = (top ? y0 : y1) + delta.y;   // the corner, moved
        // The size follows the moved corner but never drops below `smallest`, and is then capped
        // by the room between the anchor and the bounds.
        double w = std::max(smallest, left ? ax - px : px - ax);
        double h = std::max(smallest, top ? ay - py : py - ay);
        const double roomW = left ? ax - bx0 : bx1 - ax, roomH = top ? ay - by0 : by1 - ay;
        w = std::min(w, roomW);
        h = std::min(h, roomH);
        if (aspect > 0) {
            // The larger of the two asks, then shrunk to the room there is.
            if (w / h > aspect) h = w / aspect;
            else w = h * aspect;
            const double shrink = std::min({1.0, roomW / w, roomH / h});
            w *= shrink;
            h *= shrink;
        }
        return {left ? ax - w : ax, top ? ay - h : ay, w, h};
    }
    }
    if (aspect > 0) {
        // A side with an aspect: the other dimension follows, centred.
        const bool across = handle == Handle::Left || handle == Handle::Right;
        double w = x1 - x0, h = y1 - y0;
        if (across) h = w / aspect;
        else w = h * aspect;
        // The rect shrinks evenly to fit the bounds' full size; the clamps below then slide it
        // inside rather than shrink it again.
        const double shrink = std::min({1.0, bounds.width / w, bounds.height / h});
        w *= shrink;
        h *= shrink;
        // Along the drag axis, the edge opposite the dragged side stays put; on the other axis,
        // the rect stays centred on its old middle. Example: Right with x0 10 and w 200 gives cx
        // 110, so the rect spans x 10..210.
        const double cx = across ? (handle == Handle::Left ? x1 - w / 2 : x0 + w / 2) : (x0 + x1) / 2;
        const double cy = across ? (y0 + y1) / 2 : (handle == Handle::Top ? y1 - h / 2 : y0 + h / 2);
        x0 = std::clamp(cx - w / 2, bx0, bx1 - w);
        y0 = std::clamp(cy - h / 2, by0, by1 - h);
        return {x0, y0, w, h};
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// The largest rect of the given aspect centred in `within`: full width first, and full height when
// that would be too tall. Example: 400 by 100 at aspect 2 gives h 200, too tall, so the result is
// 200 by 100 at x offset 100. A non-positive or NaN aspect, or an empty `within`, returns `within`
// unchanged.
cv::Rect2d fitAspect(const cv::Rect2d& within, double aspect) {
    if (!(aspect > 0) || within.width <= 0 || within.height <= 0) return within;
    double w = within.width, h = w / aspect;
    if (h > within.height) {
        h = within.height;
        w = h * aspect;
    }
    return {within.x + (within.width - w) / 2, within.y + (within.height - h) / 2, w, h};
}

}  // namespace framinggeometry
