// ImageProcessView: zoom, fit, pan, resize and drawing.

#include "resultview/imageprocessview.h"

#include "platform/localization.h"
#include "resultview/busycue.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <QResizeEvent>
#include <QWheelEvent>

namespace vg = viewgeometry;

namespace {

// Qt's angle delta of one wheel notch (15 degrees, in eighths of a degree)
// counts as a scroll of 10, the size of a zoom button's step.
constexpr double kAngleDeltaPerScroll = 12.0;

// Levels up to this many pixels are brought into the display's colours
// whole, once; from larger ones only the part drawn, with a margin for panning.
constexpr qint64 kWholeLevelPixels = 4'000'000;

}  // namespace

float ImageProcessView::getImgScale() const {
    if (m_imgProcessed.isNull()) return 0.f;
    return vg::scaleOf(m_imgRect, m_imgSize);
}

void ImageProcessView::postScaleChanged(float scale) {
    NotificationCenter::defaultCenter().post(notif::kScaleChanged, QVariant(scale));
}

void ImageProcessView::setImgScale(float scale) {
    if (m_imgProcessed.isNull() || !vg::inRange(scale, scaleRange())) return;
    m_bFitted = false;
    m_imgRect = vg::zoomAboutCentre(m_imgRect, m_imgSize, scale);
    update();
    postScaleChanged(scale);
}

void ImageProcessView::normalView() {
    if (m_imgProcessed.isNull()) return;
    m_sizeLaidOut = QSizeF(size());
    m_bFitted = false;
    m_imgRect = vg::actualSizeRect(m_imgSize, m_sizeLaidOut);
    update();
    postScaleChanged(1.f);
}

void ImageProcessView::fitView() {
    if (m_imgProcessed.isNull()) return;
    m_sizeLaidOut = QSizeF(size());
    m_bFitted = true;
    m_imgRect = vg::fitRect(m_imgSize, m_sizeLaidOut);
    update();
    postScaleChanged(vg::scaleOf(m_imgRect, m_imgSize));
}

void ImageProcessView::viewWillStartLiveResize() {
    m_startViewSize = QSizeF(size());
    m_imgRectOriginal = m_imgRect;
    m_bLiveResize = true;
}

void ImageProcessView::viewDidEndLiveResize() {
    m_bLiveResize = false;
}

void ImageProcessView::viewResized() {
    if (m_imgProcessed.isNull()) return;
    const QSizeF now(size());
    // A fitted image stays fitted when the view changes size for a reason
    // of its own (the photo list shown or hidden beside it, the window's
    // zoom button); a live resize keeps its rule below.
    if (m_bFitted && !m_bLiveResize) {
        if (now != m_sizeLaidOut) fitView();
        return;
    }
    if (m_bLiveResize) {
        // From the state at the start, so that many small steps add no rounding.
        const QRectF moved = vg::resizedRect(m_imgRectOriginal, m_startViewSize, now);
        m_imgRect.moveTo(moved.x(), moved.y());
    } else {
        // Not announced as a live resize (a zoom button, a layout change): the
        // image keeps its offset from the centre all the same.
        if (now == m_sizeLaidOut) return;
        m_imgRect = vg::resizedRect(m_imgRect, m_sizeLaidOut, now);
    }
    m_sizeLaidOut = now;
    update();
}

void ImageProcessView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_busyCue) m_busyCue->move(width() - m_busyCue->width() - 12, 12);
    placeGroupRow();
    viewResized();
}

void ImageProcessView::mousePressEvent(QMouseEvent* event) {
    if (framingMousePress(event)) return;
    if (m_imgProcessed.isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Screen points enter the view's coordinates through the same flip; only
    // their differences are used, so the height does not matter.
    m_pointDown = vg::fromQt(event->globalPosition(), 0.0);
    m_startImgRectOrigin = QPointF(m_imgRect.x(), m_imgRect.y());
    event->accept();
}

void ImageProcessView::mouseMoveEvent(QMouseEvent* event) {
    if (framingMouseMove(event)) return;
    if (m_imgProcessed.isNull() || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF origin = vg::draggedOrigin(m_startImgRectOrigin, m_pointDown, vg::fromQt(event->globalPosition(), 0.0));
    if (origin != QPointF(m_imgRect.x(), m_imgRect.y())) m_bFitted = false;
    m_imgRect.moveTo(origin);
    event->accept();
    update();
}

void ImageProcessView::mouseReleaseEvent(QMouseEvent* event) {
    if (framingMouseRelease(event)) return;
    QWidget::mouseReleaseEvent(event);
}

void ImageProcessView::wheelEvent(QWheelEvent* event) {
    if (m_imgProcessed.isNull()) {
        QWidget::wheelEvent(event);
        return;
    }
    // Touchpads report pixels; wheels report angles.
    const double deltaY = !event->pixelDelta().isNull() ? event->pixelDelta().y()
                                                         : event->angleDelta().y() / kAngleDeltaPerScroll;
    const float scale = vg::scrolledScale(getImgScale(), deltaY);
    if (vg::inRange(scale, scaleRange())) setImgScale(scale);
    event->accept();
}

void ImageProcessView::paintEvent(QPaintEvent*) {
    if (m_imgProcessed.isNull() || m_imgRect.isEmpty()) return;
    const QRectF target = vg::toQt(m_imgRect, height());
    const QRectF visible = target.intersected(QRectF(rect()));
    if (visible.isEmpty()) return;

    // The smallest stored copy that still has at least one pixel per device
    // pixel, so zoomed-out drawing never scales the full panorama and HiDPI
    // screens get their full resolution.
    const double devicePixelsPerImagePixel = target.width() * devicePixelRatioF() / m_imgSize.width();
    const QImage* source = &m_imgProcessed;
    for (const QImage& level : m_vImgReduced) {
        if (double(level.width()) / m_imgSize.width() < devicePixelsPerImagePixel) break;
        source = &level;
    }
    const double sx = source->width() / target.width();
    const double sy = source->height() / target.height();
    const QRectF from((visible.x() - target.x()) * sx, (visible.y() - target.y()) * sy, visible.width() * sx,
                      visible.height() * sy);

    QRectF part = from;
    const QImage shown = m_colorTransformDisplay.isIdentity() ? *source : displayPart(*source, part);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(visible, shown, part);
    // Zoomed in past the proxy's own pixels: the real ones, read on demand.
    if (isProxy() && devicePixelsPerImagePixel > double(m_imgProcessed.width()) / m_imgSize.width() * 1.05)
        drawDetail(painter, target);
    drawScreenPart(painter, target);
    drawFramingOverlay(painter, target);
    if (m_bPreview) drawPreviewBadge(painter);
}

void ImageProcessView::drawDetail(QPainter& painter, const QRectF& target) {
    const QRectF visible = target.intersected(QRectF(rect()));
    const double px = m_imgSize.width() / target.width();   // panorama pixels per widget pixel
    const cv::Rect whole(0, 0, int(m_imgSize.width()), int(m_imgSize.height()));
    const cv::Rect wanted = cv::Rect(int(std::floor((visible.x() - target.x()) * px)),
                                     int(std::floor((visible.y() - target.y()) * px)),
                                     int(std::ceil(visible.width() * px)) + 1, int(std::ceil(visible.height() * px)) + 1) &
                            whole;
    if (wanted.empty()) return;
    const bool current = !m_imgDetail.isNull() && m_nDetailGeneration == m_nDisplayedGeneration &&
                         (m_rectDetail & wanted) == wanted;
    if (!current) {
        // A quarter more on every side, so that a little panning needs no new read.
        const cv::Rect grown = cv::Rect(wanted.x - wanted.width / 4, wanted.y - wanted.height / 4,
                                        wanted.width * 3 / 2, wanted.height * 3 / 2) & whole;
        requestDetail(grown);
    }
    if (m_imgDetail.isNull() || m_nDetailGeneration != m_nDisplayedGeneration) return;
    const cv::Rect shown = m_rectDetail & wanted;
    if (shown.empty()) return;
    const QRectF to(target.x() + shown.x / px, target.y() + shown.y / px, shown.width / px, shown.height / px);
    const QRectF from(shown.x - m_rectDetail.x, shown.y - m_rectDetail.y, shown.width, shown.height);
    painter.drawImage(to, m_imgDetail, from);
}

void ImageProcessView::drawScreenPart(QPainter& painter, const QRectF& target) {
    if (m_nDisplayedGeneration >= m_nRequestedGeneration) return;   // the full image is current
    const QRectF& area = m_screenPart.area;
    if (!m_screenPart.image.isNull() && m_screenPart.generation > m_nDisplayedGeneration) {
        const double px = target.width() / m_imgSize.width(), py = target.height() / m_imgSize.height();
        painter.drawImage(QRectF(target.x() + area.x() * px, target.y() + area.y() * py, area.width() * px,
                                 area.height() * py),
                          m_screenPart.image);
    }
    // Panned or zoomed since it was asked for: the part on screen now.
    requestScreenPart(false);
}

void ImageProcessView::drawPreviewBadge(QPainter& painter) {
    // A pill at the top left saying this is not the panorama yet.
    const QString text = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Preview"));
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QRectF badge(12, 12, metrics.horizontalAdvance(text) + 20, metrics.height() + 8);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    painter.setPen(QColor(255, 200, 60));
    painter.drawText(badge, Qt::AlignCenter, text);
}

QImage ImageProcessView::displayPart(const QImage& level, QRectF& from) {
    const QRect bounds = level.rect();
    QRect wanted = from.toAlignedRect().intersected(bounds);
    if (qint64(level.width()) * level.height() <= kWholeLevelPixels) wanted = bounds;
    if (m_imgDisplayPart.isNull() || m_nDisplayPartKey != level.cacheKey() || !m_rectDisplayPart.contains(wanted)) {
        const QRect cut = wanted == bounds ? bounds
                                           : wanted.adjusted(-wanted.width() / 4, -wanted.height() / 4,
                                                             wanted.width() / 4, wanted.height() / 4)
                                                 .intersected(bounds);
        // The panorama is opaque, and the transform is quicker without alpha.
        QImage converted = level.copy(cut).convertToFormat(QImage::Format_RGB32);
        converted.applyColorTransform(m_colorTransformDisplay);
        m_imgDisplayPart = converted;
        m_nDisplayPartKey = level.cacheKey();
        m_rectDisplayPart = cut;
    }
    from.translate(-m_rectDisplayPart.topLeft());
    return m_imgDisplayPart;
}
