/*
 * Pure functions on Qt rectangles and sizes, with no widget state; the view keeps the drawn
 * rectangle and calls these. Several values pass through float, so results carry single-precision
 * rounding.
 */
#include "resultview/viewgeometry.h"

#include <algorithm>
#include <cmath>

namespace viewgeometry {

float scaleOf(const QRectF& drawn, const QSizeF& image) {
    if (image.width() <= 0) return 0.f;
    // The image width is rounded to float, then divided in double: drawn 500 over an image 1000
    // wide gives 0.5.
    return float(drawn.width() / double(float(image.width())));
}

QRectF zoomAboutCentre(const QRectF& drawn, const QSizeF& image, float s) {
    const double cx = float(drawn.x() + drawn.width() / 2);
    const double cy = float(drawn.y() + drawn.height() / 2);
    // trunc, not round: an image 1001 wide at scale 0.5 is drawn 500 wide.
    const double w = std::trunc(image.width() * s);
    const double h = std::trunc(image.height() * s);
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

QRectF actualSizeRect(const QSizeF& image, const QSizeF& view) {
    return QRectF((view.width() - image.width()) / 2, (view.height() - image.height()) / 2, image.width(),
                  image.height());
}

QRectF fitRect(const QSizeF& image, const QSizeF& view) {
    const double iw = std::trunc(image.width());
    const double ih = std::trunc(image.height());
    if (iw <= 0 || ih <= 0 || view.height() <= 0) return {};
    const float imageAspect = float(iw) / float(ih);
    const double viewAspect = view.width() / view.height();
    double w, h;
    // Wider than the view, so the width fills it: a 4000×1000 image in an 800×600 view has aspect
    // 4 > 1.33, giving w = 800, h = trunc(1000·800/4000) = 200, at y = 200.
    if (imageAspect > viewAspect) {
        w = std::trunc(view.width());
        h = std::trunc(ih * view.width() / iw);
    } else {
        h = std::trunc(view.height());
        w = std::trunc(iw * view.height() / ih);
    }
    return QRectF((view.width() - w) / 2, (view.height() - h) / 2, w, h);
}

ScaleRange scaleRangeFor(float fittedScale) {
    // A fitted scale of 0.2 gives 0.1 to 1.2; a fitted scale of 2 gives 1 to 12.
    return ScaleRange{std::min(1.f, 0.5f * fittedScale), std::max(1.f, 6.f * fittedScale)};
}

bool inRange(float s, const ScaleRange& range) {
    return s >= range.minScale && s <= range.maxScale;
}

float scrolledScale(float current, double deltaY) {
    return current + float(deltaY) / 100.f;
}

QPointF draggedOrigin(const QPointF& startOrigin, const QPointF& downPoint, const QPointF& nowPoint) {
    return startOrigin + (nowPoint - downPoint);
}

QRectF resizedRect(const QRectF& before, const QSizeF& viewBefore, const QSizeF& viewNow) {
    const double dw = float(viewNow.width() - viewBefore.width());
    const double dh = float(viewNow.height() - viewBefore.height());
    return QRectF(before.x() + dw / 2, before.y() + dh / 2, before.width(), before.height());
}

QRectF carriedOver(const QRectF& drawn, const QSizeF& before, const QSizeF& after) {
    if (before.isEmpty() || after.isEmpty() || drawn.isEmpty()) return drawn;
    // Height follows the new aspect: 800 wide onto a 4000×998 image gives 199.6.
    const double height = drawn.width() * after.height() / after.width();
    const QPointF centre = drawn.center();
    return QRectF(centre.x() - drawn.width() / 2, centre.y() - height / 2, drawn.width(), height);
}

QRectF toQt(const QRectF& rect, double viewHeight) {
    // Flips y: a rectangle at view y 10, 20 high, in a view 100 high starts at Qt y 70.
    return QRectF(rect.x(), viewHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

QPointF fromQt(const QPointF& point, double viewHeight) {
    return QPointF(point.x(), viewHeight - point.y());
}

}  // namespace viewgeometry
