#pragma once

#include <QPointF>
#include <QRectF>

class QPainterPath;

// Adds to `path` an arc of radius `radius` tangent to the line from the
// current point to `corner` and to the line from `corner` to `towards`, with a
// straight line up to the arc's start. Degenerate corners (collinear points,
// zero radius) become a line to `corner`.
void addArcToPoint(QPainterPath& path, QPointF corner, QPointF towards, qreal radius);

// Adds a closed rounded rectangle to `path` from four tangent arcs, starting
// on the left edge `radius` from the first corner. The corners are taken in
// single precision. The caller fills the path.
void addRoundedRectPath(QPainterPath& path, qreal radius, const QRectF& rect);
