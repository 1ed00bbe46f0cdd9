#include "shell/windowaccessoryview.h"

#include <QMainWindow>

namespace windowaccessory {

QRectF titleBarViewFrame(const QRectF& frameView, const QRectF& contentView, const QRectF& view) {
    return QRectF(view.x(), frameView.height() - view.height(), contentView.width(), view.height());
}

qreal titleBarHeight(const QRectF& frameView, const QRectF& contentView) {
    return frameView.height() - contentView.height();
}

QRectF flipped(const QRectF& rect, qreal containerHeight) {
    return QRectF(rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

namespace {

QRectF frameOf(const QWidget* widget) {
    return widget ? QRectF(widget->geometry()) : QRectF();
}

}  // namespace

void addViewToTitleBar(QMainWindow& window, QWidget* view, double) {
    if (!view) return;
    const QRectF frame(QPointF(), QSizeF(window.size()));
    const QRectF content = window.centralWidget() ? frameOf(window.centralWidget()) : frame;
    // A widget's own height is its size hint, when it gives one.
    QRectF own = frameOf(view);
    if (view->sizeHint().height() >= 0) own.setHeight(view->sizeHint().height());
    const QRectF placed = titleBarViewFrame(frame, content, own);
    view->setFixedHeight(qRound(placed.height()));
    view->setGeometry(flipped(placed, frame.height()).toRect());
    // The main window's layout keeps the strip on top and as wide as the window.
    window.setMenuWidget(view);
    view->show();
}

double heightOfTitleBar(const QMainWindow& window) {
    return titleBarHeight(QRectF(QPointF(), QSizeF(window.size())), frameOf(window.centralWidget()));
}

}  // namespace windowaccessory
