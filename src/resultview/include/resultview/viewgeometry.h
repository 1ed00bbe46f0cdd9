#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// The arithmetic of placing the panorama in the result view, without a window.
// View coordinates: origin at the view's bottom-left corner, y growing upward;
// a rectangle's (x, y) is its bottom-left corner. Qt's widget coordinates
// (origin top-left, y down) meet these only through toQt() and fromQt().
namespace viewgeometry {

struct ScaleRange {
    float minScale = 0.f;
    float maxScale = 1.f;
};

// The current scale: drawn width over the image width (0 without an image).
float scaleOf(const QRectF& drawn, const QSizeF& image);

// The drawn rectangle at scale `s`, sizes truncated to whole numbers, centred
// where the old one was (its centre rounded to single precision).
QRectF zoomAboutCentre(const QRectF& drawn, const QSizeF& image, float s);

// The image at its own size, centred in the view.
QRectF actualSizeRect(const QSizeF& image, const QSizeF& view);

// The largest size with the image's aspect that fits the view (enlarging a
// small image too), truncated to whole numbers and centred.
QRectF fitRect(const QSizeF& image, const QSizeF& view);

// The range set on loading a result: it always holds 1 and the fitted scale.
ScaleRange scaleRangeFor(float fittedScale);

// Whether a requested scale lies inside the range, both ends included.
bool inRange(float s, const ScaleRange& range);

// The scale that a scroll of `deltaY` asks for (a delta of 10 adds 0.1).
float scrolledScale(float current, double deltaY);

// Dragging: the image follows the pointer one to one.
QPointF draggedOrigin(const QPointF& startOrigin, const QPointF& downPoint, const QPointF& nowPoint);

// A view that changed size keeps the image's offset from its centre: the
// origin moves by half the change; the drawn size stays.
QRectF resizedRect(const QRectF& before, const QSizeF& viewBefore, const QSizeF& viewNow);

// The same scene in another image (the panorama after its first look): the
// drawn rectangle keeps its centre and width, its height follows the new
// image's aspect, which the crop may have changed by a few pixels.
QRectF carriedOver(const QRectF& drawn, const QSizeF& before, const QSizeF& after);

// The one place where the two coordinate systems meet (`viewHeight` in either).
QRectF toQt(const QRectF& rect, double viewHeight);
QPointF fromQt(const QPointF& point, double viewHeight);

}  // namespace viewgeometry
