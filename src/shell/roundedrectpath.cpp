/*
 * Builds rounded-corner outlines with tangent arcs. addArcToPoint continues the path from its
 * current point towards a corner, then replaces the corner with an arc of the given radius that
 * touches both edges. addRoundedRectPath chains four such corners clockwise on screen, starting on
 * the left edge one radius below the top, and closes the subpath.
 */
#include "shell/roundedrectpath.h"

#include <QLineF>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

void addArcToPoint(QPainterPath& path, QPointF corner, QPointF towards, qreal radius) {
    const QPointF from = path.currentPosition();
    const QLineF back(corner, from);
    const QLineF ahead(corner, towards);
    // Angle at the corner between the two tangent lines, in radians.
    const qreal angle = qDegreesToRadians(back.angleTo(ahead));
    // remainder folds the signed angle into [-π, π]; its absolute value is the corner's opening in
    // [0, π].
    const qreal opening = std::abs(std::remainder(angle, 2 * M_PI));
    // Falls back to a sharp corner when there is no radius, when either edge has zero length, or
    // when the edges are parallel (opening 0 or π).
    if (radius <= 0 || back.length() == 0 || ahead.length() == 0 || opening < 1e-9 || std::abs(opening - M_PI) < 1e-9) {
        path.lineTo(corner);
        return;
    }
    // For a right angle, tan(π/4) = 1, so the arc touches each edge one radius from the corner.
    // Its centre lies r/sin(π/4) ≈ 1.414 r out along the bisector.
    const qreal tangentDistance = radius / std::tan(opening / 2);
    const QPointF start = back.unitVector().p2() - corner;
    const QPointF end = ahead.unitVector().p2() - corner;
    const QPointF tangentStart = corner + start * tangentDistance;
    const QPointF tangentEnd = corner + end * tangentDistance;
    const QPointF bisector = QLineF(QPointF(), start + end).unitVector().p2();
    const QPointF centre = corner + bisector * (radius / std::sin(opening / 2));

    path.lineTo(tangentStart);
    // QPainterPath angles run counter-clockwise with y pointing down.
    const qreal startAngle = QLineF(centre, tangentStart).angle();
    const qreal endAngle = QLineF(centre, tangentEnd).angle();
    // The sweep is folded into [-180, 180] so the arc takes the short way between the two tangent
    // points.
    qreal sweep = endAngle - startAngle;
    if (sweep > 180) sweep -= 360;
    if (sweep < -180) sweep += 360;
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), startAngle, sweep);
}

void addRoundedRectPath(QPainterPath& path, qreal radius, const QRectF& rect) {
    // Coordinates pass through float, which rounds them to single precision before building the
    // path.
    const float minX = float(rect.x());
    const float minY = float(rect.y());
    const float maxX = float(rect.x() + rect.width());
    const float maxY = float(rect.y() + rect.height());
    path.moveTo(minX, minY + radius);
    addArcToPoint(path, QPointF(minX, minY), QPointF(minX + radius, minY), radius);
    addArcToPoint(path, QPointF(maxX, minY), QPointF(maxX, minY + radius), radius);
    addArcToPoint(path, QPointF(maxX, maxY), QPointF(maxX - radius, maxY), radius);
    addArcToPoint(path, QPointF(minX, maxY), QPointF(minX, maxY - radius), radius);
    path.closeSubpath();
}
