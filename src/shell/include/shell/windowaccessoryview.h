#pragma once

#include <QRectF>

class QMainWindow;
class QWidget;

// Laying a view into a window's title bar area: the strip of the window
// above its content (the central widget). The platform's own title bar is
// kept; this strip is the window's top row inside it.
namespace windowaccessory {

// Geometry with the origin at the bottom left and y growing upward, as the
// view tree is described: the view goes against the top edge of the frame,
// as wide as the content, keeping its own x and height.
QRectF titleBarViewFrame(const QRectF& frameView, const QRectF& contentView, const QRectF& view);
// Frame height minus content height.
qreal titleBarHeight(const QRectF& frameView, const QRectF& contentView);
// The one conversion from that convention to Qt's (origin top left, y down)
// within a container of the given height; it is its own inverse.
QRectF flipped(const QRectF& rect, qreal containerHeight);

// Makes `view` the window's top strip, across the whole width, above the
// content; it follows the window's width. `xPosition` is not read: the view
// keeps its own x. A previous strip or menu bar of the window is replaced
// (QMainWindow deletes it).
void addViewToTitleBar(QMainWindow& window, QWidget* view, double xPosition);
// The height of the window above its content (0 parts count as absent).
double heightOfTitleBar(const QMainWindow& window);

}  // namespace windowaccessory
