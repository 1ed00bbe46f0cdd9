// ImageProcessView: laying the panorama out again (projection, turn, crop,
// filled edges): quick looks while the framing moves, the full panorama once
// it rests, and the tools that work on the panorama itself.

#include "resultview/imageprocessview.h"

#include "platform/localization.h"
#include "platform/mainthread.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/framingpanel.h"
#include "resultview/framingvariant.h"
#include "resultview/localizedwording.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace vg = viewgeometry;
namespace fg = framinggeometry;

namespace {

// How long a framing must rest before the full panorama is made with it.
constexpr int kRestMilliseconds = 700;
// Thumbnails of the projections: about the panel's icons, twice over for sharp screens.
constexpr double kThumbnailPixels = 84.0 * 42.0 * 4.0;
// Widget pixels within which a crop handle is taken hold of.
constexpr double kHandleReach = 10.0;

// Returns a sorted copy of the paths, so the same photos picked in any order give the same key
// into the remembered framings. Example: {"b.jpg", "a.jpg"} and {"a.jpg", "b.jpg"} both give
// {"a.jpg", "b.jpg"}.
std::vector<std::string> setKey(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Wraps the Mat's bytes with its own row stride, then copy() gives the QImage pixels of its own,
// so it outlives the Mat. An empty Mat gives a null image.
QImage imageOf(const cv::Mat& bgra) {
    if (bgra.empty()) return {};
    return QImage(bgra.data, bgra.cols, bgra.rows, int(bgra.step), QImage::Format_ARGB32).copy();
}

}  // namespace

// Wires the rest timer, the runner and the notifications. Restarting the single-shot timer on
// every change means the full recompose runs only after 700 ms with no change.
void ImageProcessView::initFraming() {
    // Framing must be a registered metatype before it can travel in a Notification's QVariant and
    // pass canConvert<Framing>().
    qRegisterMetaType<Framing>();
    auto* panel = new FramingPanel;
    m_viewFraming = panel;
    m_timerFramingRest = new QTimer(this);
    m_timerFramingRest->setSingleShot(true);
    m_timerFramingRest->setInterval(kRestMilliseconds);
    connect(m_timerFramingRest, &QTimer::timeout, this, [this] { queueRecompose(); });
    // The runner gets three callbacks: one that renders a framing through the engine within a
    // pixel budget and fills the info, and two that hand finished looks and thumbnails to the main
    // thread.
    m_framingRunner = std::make_unique<FramingRunner>(
        [this](const Framing& framing, double maxPixels, PanoramaInfo* info) {
            return m_panoramaEngine->previewFraming(framing, maxPixels, info);
        },
        [self = m_self](FramingRunner::Look look) {
            // The result is moved once into a shared_ptr, so the queued lambda carries only a
            // pointer, and the result is moved out on the main thread. The weak self check drops
            // results for a view that is gone.
            auto shared = std::make_shared<FramingRunner::Look>(std::move(look));
            mainthread::run([self, shared] {
                if (self) self->dealFramingLook(std::move(*shared));
            }, mainthread::Wait::No);
        },
        [self = m_self](FramingRunner::Thumbnails thumbnails) {
            auto shared = std::make_shared<FramingRunner::Thumbnails>(std::move(thumbnails));
            mainthread::run([self, shared] {
                if (self) self->dealThumbnails(std::move(*shared));
            }, mainthread::Wait::No);
        });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, notif::kFramingChanged, [this](const Notification& n) {
        if (n.object.canConvert<Framing>()) setFraming(n.object.value<Framing>());
    });
    center.addObserver(this, notif::kFramingTool, [this](const Notification& n) { setFramingTool(n.object.toString()); });
    center.addObserver(this, notif::kFramingCropAspect, [this](const Notification& n) { dealCropAspect(n.object.toDouble()); });
}

// Called when a full panorama arrives, and it first resets the shown info to that panorama's info,
// so the info matches the panorama even when there is no image. When the result carries a framing,
// it is remembered for this set of photos, and it replaces the person's framing only if nothing is
// still moving.
void ImageProcessView::takeFraming(const LoadedResult& loaded) {
    m_infoShown = m_panoramaInfo;
    if (m_imgProcessed.isNull()) return;
    m_loadedLast = loaded;
    if (loaded.framing) {
        m_framingOfResult = *loaded.framing;
        {
            std::scoped_lock lock(m_mutexFraming);
            // Only a result for the framing last queued ends the recompose. A result for an older
            // framing leaves the flag set, so looks keep showing until the newest one lands.
            if (m_framingToCompose == m_framingOfResult) m_bRecomposing = false;
        }
        // A framing still moving (or a crop being drawn) is the person's, not this panorama's.
        const bool moving = m_timerFramingRest->isActive() || m_bRecomposing || m_strFramingTool == QLatin1String("crop");
        if (!moving) m_framing = m_framingOfResult;
        m_mapFramings[setKey(imagePaths())] = m_framingOfResult;
    }
    m_bShowInvented = true;
    postFramingShown();
    requestThumbnails();
}

// Returns to the last full result and its framing, and cancels any pending recompose.
void ImageProcessView::restoreResult() {
    m_bRecomposing = false;
    m_timerFramingRest->stop();
    m_framing = m_framingOfResult;
    // With no full image kept, only the framing goes back.
    if (m_loadedLast.image.full.empty()) return;
    // A local copy, so the argument stays the same whatever takeResult does to m_loadedLast.
    const LoadedResult last = m_loadedLast;
    takeResult(last);
}

void ImageProcessView::postFramingShown() {
    // Framing works on a panorama that was stitched, not on a first look.
    const bool available = !m_imgProcessed.isNull() && (!m_bPreview || m_bFramingLook);
    NotificationCenter::defaultCenter().post(notif::kFramingShown, QVariant::fromValue(m_framing),
                                             QVariantMap{{"available", available}, {"clipped", m_infoShown.clipped}});
}

// Ignored while tearing down, with no panorama, or while a first stitch look is shown. A repeat of
// the framing already shown in full is also ignored. If a look is on screen, even the result's own
// framing goes on, so the full panorama can replace the look.
void ImageProcessView::setFraming(const Framing& framing) {
    if (m_bTearingDown.load() || m_imgProcessed.isNull() || (m_bPreview && !m_bFramingLook)) return;
    if (framing == m_framing && !m_bFramingLook && m_framingOfResult == framing) return;
    m_framing = framing;
    requestFramingLook();
    // The crop tool shows the whole canvas until it is left; the rest waits for the framing to rest.
    if (m_strFramingTool != QLatin1String("crop")) m_timerFramingRest->start();
}

// Every request takes a new generation, and dealFramingLook shows only the newest.
void ImageProcessView::requestFramingLook() {
    Framing look = m_framing;
    if (m_strFramingTool == QLatin1String("crop")) {
        // The whole canvas, and whatever of the crop reaches past it, unfilled:
        // the handles work on what the photos cover.
        const double k = m_infoShown.composeScale > 0 ? m_infoShown.composeScale : 1.0;
        cv::Rect2d whole(0, 0, m_infoShown.photos.width / k, m_infoShown.photos.height / k);
        if (m_rectCrop.area() > 0) whole |= m_rectCrop;
        look.crop = CropMode::Rect;
        // Rounds outward with floor and ceil, so the integer rectangle covers the whole union.
        // Example: x 10.4 with width 20.2 spans 10 to 31.
        look.cropRect = cv::Rect(cv::Point(int(std::floor(whole.x)), int(std::floor(whole.y))),
                                 cv::Point(int(std::ceil(whole.x + whole.width)), int(std::ceil(whole.y + whole.height))));
        look.fillEdges = false;
    }
    m_framingRunner->requestLook(++m_nFramingGeneration, look, PanoramaEngine::kPreviewPixels);
}

void ImageProcessView::dealFramingLook(FramingRunner::Look look) {
    if (m_bTearingDown.load()) return;
    // A look asked for by dealCropAspect: its whole image is the crop the preset chose, mapped
    // back to canvas pixels. A second look is then asked for to show the whole canvas around that
    // crop.
    if (look.generation == m_nCropPresetGeneration) {
        // Asked for to learn where an aspect preset puts the crop.
        m_nCropPresetGeneration = 0;
        if (!look.bgra.empty()) {
            m_rectCrop = fg::toCanvas(look.info, cv::Rect2d(0, 0, look.bgra.cols, look.bgra.rows));
            requestFramingLook();
        }
        return;
    }
    // Stale looks from older requests, and empty renders, are dropped.
    if (look.generation != m_nFramingGeneration || look.bgra.empty()) return;
    if (m_imgProcessed.isNull()) return;   // the panorama went meanwhile
    // The full panorama with this framing came first: the look has nothing to add.
    if (!m_bFramingLook && !m_bRecomposing && look.framing == m_framingOfResult) return;
    // From here on, m_bPreview and m_bFramingLook are both set, so setFraming and queueRecompose
    // still accept changes. Adjustments are turned off, and the look is shown with default
    // adjustments.
    releaseImage();
    m_bPreview = true;
    m_bFramingLook = true;
    if (m_viewAdjust) m_viewAdjust->setEnabled(false);
    showImage(adjustForDisplay(look.bgra, AdjustmentParams{}));
    m_infoShown = look.info;
    m_nShownGeneration = look.generation;
    const QSizeF size(look.bgra.cols, look.bgra.rows);
    // Only a change of size refits the view and posts a new scale range. Looks of the same size
    // keep the person's zoom.
    if (size != m_imgSize) {
        m_imgSize = size;
        fitView();
        const viewgeometry::ScaleRange range = viewgeometry::scaleRangeFor(getImgScale());
        m_fMinScale = range.minScale;
        m_fMaxScale = range.maxScale;
        NotificationCenter::defaultCenter().post(notif::kScaleRangeChanged, {},
                                                 QVariantMap{{"minScale", QVariant(m_fMinScale)},
                                                             {"maxScale", QVariant(m_fMaxScale)}});
    }
    m_bShowInvented = true;
    postFramingShown();
    emit processedImageChanged();
}

void ImageProcessView::requestThumbnails() {
    std::vector<Framing> framings;
    // One icon per panel choice, each built from the current framing. It uses the current
    // generation without moving it on, so pending looks stay valid.
    for (int choice = 0; choice < FramingPanel::kChoiceCount; ++choice) {
        Framing f = FramingPanel::choose(m_framing, choice);
        // The projection's own shape, uncut, as an icon.
        f.crop = CropMode::None;
        f.fillEdges = false;
        framings.push_back(f);
    }
    m_framingRunner->requestThumbnails(m_nFramingGeneration, std::move(framings), kThumbnailPixels);
}

void ImageProcessView::dealThumbnails(FramingRunner::Thumbnails thumbnails) {
    if (m_bTearingDown.load()) return;
    QVariantList images;
    // Each Mat becomes a QImage, in the order the runner gave them.
    for (const cv::Mat& m : thumbnails.bgra) images << QVariant::fromValue(imageOf(m));
    NotificationCenter::defaultCenter().post(notif::kFramingThumbnails, {}, QVariantMap{{"images", images}});
}

void ImageProcessView::queueRecompose() {
    // The look may still be on its way: the full panorama need not wait for it.
    if (m_bTearingDown.load() || m_imgProcessed.isNull() || (m_bPreview && !m_bFramingLook)) return;
    // Nothing to do when the full panorama already has this framing and no look or recompose is
    // pending.
    if (m_framing == m_framingOfResult && !m_bFramingLook && !m_bRecomposing) return;
    {
        // The worker reads m_framingToCompose in dealRecomposeFull, so both sides take
        // m_mutexFraming.
        std::scoped_lock lock(m_mutexFraming);
        m_framingToCompose = m_framing;
    }
    // A recompose under way for an older framing is of no use any more.
    if (m_bRecomposing) stopProcessThread();
    m_bRecomposing = true;
    // m_bRecomposing is set before queueing, so takeFraming keeps the person's framing until the
    // matching result arrives.
    queueCommand(kCommandRecompose);
}

// On the worker thread, for kCommandRecompose.
void ImageProcessView::dealRecomposeFull() {
    // Not a stitch: the request for every group stays for the next one, and
    // the result replaces the panorama shown.
    StitchOptions options = engineOptions();
    m_bEachGroupRun = false;
    {
        std::scoped_lock lock(m_mutexFraming);
        // The job works on its own copy, so a framing queued during the run does not change this
        // job.
        m_framingOfJob = m_framingToCompose;
        options.framing = m_framingOfJob;
    }
    m_panoramaEngine->setOptions(options);
    // A null return means success. Otherwise it is the failure text.
    const char* failure = m_panoramaEngine->recompose(options.framing);
    // A stopped job reports nothing, since a newer recompose has taken its place.
    if (m_bTreadStopFlagProcess.load() || !failure) return;
    const QString reason = QString::fromStdString(failureReason(m_panoramaEngine->outcome(), LocalizedWording()));
    // Restoring and reporting touch the view, so they run on the main thread, and only if the view
    // still exists.
    mainthread::run([self = m_self, text = QString::fromUtf8(failure), reason] {
        if (!self) return;
        // Back to the panorama as it was, and the framing it has.
        self->restoreResult();
        self->dealException(text, reason);
    }, mainthread::Wait::No);
}

// Picking the tool already active does nothing. Leaving crop commits the crop before the new tool
// starts.
void ImageProcessView::setFramingTool(const QString& tool) {
    if (tool == m_strFramingTool) return;
    const bool wasCrop = m_strFramingTool == QLatin1String("crop");
    m_strFramingTool = tool;
    m_bToolDragging = false;
    if (wasCrop) leaveCropTool();
    if (tool == QLatin1String("crop")) enterCropTool();
    setCursor(tool.isEmpty() ? Qt::ArrowCursor : tool == QLatin1String("move") ? Qt::SizeAllCursor : Qt::CrossCursor);
    update();
}

void ImageProcessView::enterCropTool() {
    if (m_imgProcessed.isNull()) return;
    // Stops the rest timer, so no full recompose runs while the crop is edited.
    m_timerFramingRest->stop();
    // The crop as it is now: the whole shown panorama, in canvas pixels.
    m_rectCrop = fg::toCanvas(m_infoShown, cv::Rect2d(0, 0, m_imgSize.width(), m_imgSize.height()));
    requestFramingLook();
}

void ImageProcessView::leaveCropTool() {
    // An empty crop is not committed.
    if (m_imgProcessed.isNull() || m_rectCrop.area() <= 0) return;
    Framing f = m_framing;
    f.crop = CropMode::Rect;
    // Rounds each edge to the nearest canvas pixel. The rest timer then brings the full panorama
    // with the new crop.
    f.cropRect = cv::Rect(cv::Point(int(std::lround(m_rectCrop.x)), int(std::lround(m_rectCrop.y))),
                          cv::Point(int(std::lround(m_rectCrop.x + m_rectCrop.width)),
                                    int(std::lround(m_rectCrop.y + m_rectCrop.height))));
    m_framing = f;
    requestFramingLook();
    m_timerFramingRest->start();
    postFramingShown();
}

void ImageProcessView::dealCropAspect(double aspect) {
    // The aspect is kept even outside the crop tool, because dragCrop uses it on later drags.
    // Example: 1.5 asks for 3:2, sent as 1.5 : 1.
    m_fCropAspect = aspect;
    if (m_strFramingTool != QLatin1String("crop") || m_imgProcessed.isNull() || aspect <= 0) return;
    // Where the preset puts the crop is the engine's to say (2:1 of a sphere is
    // the whole sphere); a look tells it.
    Framing preset = m_framing;
    preset.crop = CropMode::Aspect;
    preset.aspectWidth = aspect;
    preset.aspectHeight = 1;
    // Tags this look so dealFramingLook reads it as a preset answer rather than showing it.
    m_nCropPresetGeneration = ++m_nFramingGeneration;
    m_framingRunner->requestLook(m_nCropPresetGeneration, preset, PanoramaEngine::kPreviewPixels);
}

// Maps widget coordinates to pixels of the shown image. Example: target x 100, width 400, image
// 2000 wide: p.x 300 gives (300−100)×2000/400 = 1000. A degenerate target gives (0,0).
cv::Point2d ImageProcessView::shownPoint(QPointF p) const {
    const QRectF target = vg::toQt(m_imgRect, height());
    if (target.width() <= 0 || target.height() <= 0) return {};
    return {(p.x() - target.x()) * m_imgSize.width() / target.width(),
            (p.y() - target.y()) * m_imgSize.height() / target.height()};
}

// The inverse of shownPoint. An image of zero size gives (0,0).
QPointF ImageProcessView::widgetPoint(cv::Point2d p) const {
    const QRectF target = vg::toQt(m_imgRect, height());
    if (m_imgSize.width() <= 0 || m_imgSize.height() <= 0) return {};
    return {target.x() + p.x * target.width() / m_imgSize.width(), target.y() + p.y * target.height() / m_imgSize.height()};
}

bool ImageProcessView::framingMousePress(QMouseEvent* event) {
    if (m_strFramingTool.isEmpty() || m_imgProcessed.isNull() || event->button() != Qt::LeftButton) return false;
    // No tools while a first stitch look is shown.
    if (m_bPreview && !m_bFramingLook) return false;
    m_bToolDragging = true;
    m_pointToolDown = m_pointToolNow = event->position();
    m_framingAtDown = m_framing;
    if (m_strFramingTool == QLatin1String("crop")) {
        const cv::Rect2d shown = fg::fromCanvas(m_infoShown, m_rectCrop);
        // Turns the handle reach from widget pixels into image pixels. Example: an image 2000 wide
        // shown 400 wide gives a reach of 10×2000/400 = 50.
        const double reach = kHandleReach * m_imgSize.width() / std::max(1.0, vg::toQt(m_imgRect, height()).width());
        m_handleCrop = fg::handleAt(shown, shownPoint(event->position()), reach);
        m_rectCropAtDown = m_rectCrop;
    }
    event->accept();
    return true;
}

bool ImageProcessView::framingMouseMove(QMouseEvent* event) {
    if (!m_bToolDragging) return false;
    m_pointToolNow = event->position();
    const cv::Point2d from = shownPoint(m_pointToolDown), to = shownPoint(m_pointToolNow);
    if (m_strFramingTool == QLatin1String("move")) {
        // Offsets are measured from the press point and applied to the framing at press time, so
        // small errors do not add up over a drag.
        setFraming(dragged(m_framingAtDown, fg::shownOf(m_infoShown), to.x - from.x, to.y - from.y));
        postFramingShown();
    } else if (m_strFramingTool == QLatin1String("crop")) {
        const cv::Point2d delta = fg::toCanvas(m_infoShown, to) - fg::toCanvas(m_infoShown, from);
        // The crop is dragged in canvas pixels and held within the shown panorama's canvas extent.
        const cv::Rect2d bounds = fg::toCanvas(m_infoShown, cv::Rect2d(0, 0, m_imgSize.width(), m_imgSize.height()));
        m_rectCrop = fg::dragCrop(m_rectCropAtDown, m_handleCrop, delta, m_fCropAspect, bounds);
    }
    event->accept();
    update();
    return true;
}

bool ImageProcessView::framingMouseRelease(QMouseEvent* event) {
    if (!m_bToolDragging) return false;
    m_bToolDragging = false;
    if (m_strFramingTool == QLatin1String("straighten")) {
        const cv::Point2d a = shownPoint(m_pointToolDown), b = shownPoint(event->position());
        // Lines under 4 shown pixels are ignored. A line counts as vertical when it rises more
        // than it runs: from (0,0) to (3,10) is vertical.
        if (cv::norm(b - a) >= 4) {
            const bool vertical = std::abs(b.y - a.y) > std::abs(b.x - a.x);
            if (const auto level = straightened(m_framing, fg::shownOf(m_infoShown), a, b, vertical)) {
                setFraming(*level);
                postFramingShown();
            }
        }
    }
    event->accept();
    update();
    return true;
}

void ImageProcessView::drawFramingOverlay(QPainter& painter, const QRectF& target) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // What was invented to fill the crop, outlined until the panorama is exported.
    if (showsInventedOutlines() && m_strFramingTool != QLatin1String("crop")) {
        QPen pen(QColor(255, 200, 60), 1.5, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Contours are in shown-image pixels and are scaled to the widget target.
        const double sx = target.width() / m_imgSize.width(), sy = target.height() / m_imgSize.height();
        for (const auto& contour : m_infoShown.invented) {
            QPolygonF polygon;
            for (const cv::Point& p : contour) polygon << QPointF(target.x() + p.x * sx, target.y() + p.y * sy);
            painter.drawPolygon(polygon);
        }
    }
    if (m_strFramingTool == QLatin1String("straighten") && m_bToolDragging) {
        painter.setPen(QPen(QColor(255, 255, 255), 2));
        painter.drawLine(m_pointToolDown, m_pointToolNow);
        painter.setPen(QPen(QColor(30, 144, 255), 1, Qt::DashLine));
        painter.drawLine(m_pointToolDown, m_pointToolNow);
    }
    if (m_strFramingTool == QLatin1String("crop") && m_rectCrop.area() > 0) {
        const cv::Rect2d shown = fg::fromCanvas(m_infoShown, m_rectCrop);
        const QRectF r(widgetPoint(shown.tl()), widgetPoint(shown.br()));
        // Outside the crop darkened; the rectangle, its thirds and its handles.
        QPainterPath outside;
        // With QPainterPath's default odd-even fill, the inner rectangle is cut out of the outer
        // one, so only the outside is darkened.
        outside.addRect(target);
        outside.addRect(r);
        painter.fillPath(outside, QColor(0, 0, 0, 140));
        painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
        for (int i = 1; i < 3; ++i) {
            painter.drawLine(QPointF(r.x() + r.width() * i / 3, r.top()), QPointF(r.x() + r.width() * i / 3, r.bottom()));
            painter.drawLine(QPointF(r.left(), r.y() + r.height() * i / 3), QPointF(r.right(), r.y() + r.height() * i / 3));
        }
        painter.setPen(QPen(QColor(255, 255, 255), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
        painter.setBrush(QColor(255, 255, 255));
        // Eight square handles, 10 widget pixels wide, sit at the corners and edge midpoints.
        const double h = 5;
        for (const QPointF c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), QPointF(r.center().x(), r.top()),
                                QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y()),
                                QPointF(r.right(), r.center().y())})
            painter.drawRect(QRectF(c.x() - h, c.y() - h, 2 * h, 2 * h));
    }
    painter.restore();
}
