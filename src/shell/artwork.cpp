/*
 * Builds the app's drawn images and its window icon. Each image is painted in code at twice its
 * logical size onto a transparent pixmap, using colours from the theme. imageNamed is the only
 * public way to get these drawings: it maps a name constant to a drawing routine and keeps each
 * result in a process-wide cache. applicationIcon instead loads PNGs from the resource tree, one
 * for each size in kApplicationIconSizes. The drop hint and the two zoom glyphs share the canvas
 * helper; the photo-pair figure is drawn only inside the drop hint.
 */
#include "shell/artwork.h"

#include "platform/localization.h"
#include "shell/buildinfo.h"
#include "shell/theme.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace artwork {

namespace {

// Every pixmap from canvas has this many device pixels per logical pixel, so it stays sharp on
// high-density screens while callers keep working in logical units.
constexpr qreal kScale = 2;

// The device pixel ratio lets the draw callback use logical coordinates. For example, QSize(360,
// 240) gives a 720×480 buffer that Qt lays out as 360×240. The buffer is filled with transparent
// first because a new QPixmap's contents are undefined.
QPixmap canvas(QSize logical, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(logical * kScale);
    pixmap.setDevicePixelRatio(kScale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter);
    return pixmap;
}

// Two overlapping photos with a mountain and a sun, the left one tilted.
void drawPhotoPair(QPainter& p, QPointF centre, qreal size, const QColor& line, const QColor& fill) {
    for (int i = 0; i < 2; ++i) {
        // save/restore keeps each photo's translate and rotate from adding up into the next
        // photo's placement.
        p.save();
        // With size 110, the left photo is centred at (-17.6, +4.4) from centre and turned -10°,
        // and the right one at (+17.6, 0) and turned 6°.
        p.translate(centre + QPointF(i ? size * 0.16 : -size * 0.16, i ? 0 : size * 0.04));
        p.rotate(i ? 6 : -10);
        const QRectF photo(-size * 0.42, -size * 0.3, size * 0.84, size * 0.6);
        p.setPen(QPen(line, 2));
        p.setBrush(fill);
        p.drawRoundedRect(photo, 4, 4);
        // The right photo is drawn second, so it lies on top; only that one carries the mountain
        // and the sun.
        if (i == 1) {
            QPainterPath mountain;
            mountain.moveTo(photo.left() + 6, photo.bottom() - 6);
            mountain.lineTo(photo.left() + photo.width() * 0.38, photo.top() + photo.height() * 0.42);
            mountain.lineTo(photo.left() + photo.width() * 0.58, photo.top() + photo.height() * 0.66);
            mountain.lineTo(photo.left() + photo.width() * 0.72, photo.top() + photo.height() * 0.52);
            mountain.lineTo(photo.right() - 6, photo.bottom() - 6);
            mountain.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(line);
            p.drawPath(mountain);
            p.drawEllipse(QPointF(photo.right() - photo.width() * 0.24, photo.top() + photo.height() * 0.28), 4.5, 4.5);
        }
        p.restore();
    }
}

QPixmap drawDropHint(bool pressed) {
    // When pressed, the outline and both text lines switch to the accent colour and the frame gets
    // a faint blue fill.
    const QColor line = pressed ? theme::accentColor() : QColor(110, 110, 110);
    const QColor text = pressed ? theme::accentColor() : theme::secondaryTextColor();
    return canvas(QSize(360, 240), [&](QPainter& p) {
        // The frame is inset 4 px inside the 360×240 canvas so the 2 px dashed pen is not cut off
        // at the edges.
        const QRectF frame(4, 4, 352, 232);
        p.setPen(QPen(line, 2, Qt::DashLine));
        p.setBrush(pressed ? QColor(20, 163, 240, 28) : QColor(255, 255, 255, 8));
        p.drawRoundedRect(frame, 14, 14);
        // The photos are centred at y 96, above the heading row that starts at y 160.
        drawPhotoPair(p, QPointF(180, 96), 110, line, QColor(36, 36, 36));
        QFont font = p.font();
        font.setPixelSize(17);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(text);
        p.drawText(QRectF(10, 160, 340, 28), Qt::AlignCenter,
                   l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Drop photos here")));
        font.setPixelSize(13);
        font.setWeight(QFont::Normal);
        p.setFont(font);
        p.setPen(pressed ? theme::accentColor() : QColor(120, 120, 120));
        p.drawText(QRectF(10, 188, 340, 24), Qt::AlignCenter,
                   l10n::localized(QT_TRANSLATE_NOOP("Seamline", "or click to choose them")));
    });
}

// "1:1": the next click shows the panorama at its actual size.
QPixmap drawActualSize() {
    return canvas(QSize(24, 24), [](QPainter& p) {
        p.setPen(QPen(theme::textColor(), 1.5));
        p.setBrush(Qt::NoBrush);
        // With a 1.5 px pen, half the stroke lies outside the rectangle, so the outer edge runs
        // from x 2 to 22 and y 4 to 20, on whole pixels.
        p.drawRoundedRect(QRectF(2.75, 4.75, 18.5, 14.5), 2.5, 2.5);
        QFont font = p.font();
        font.setPixelSize(9);
        font.setWeight(QFont::Bold);
        p.setFont(font);
        p.drawText(QRectF(2.75, 4.75, 18.5, 14.5), Qt::AlignCenter, QStringLiteral("1:1"));
    });
}

// A frame with arrows into its corners: the next click fits the panorama.
QPixmap drawZoomToFit() {
    return canvas(QSize(24, 24), [](QPainter& p) {
        p.setPen(QPen(theme::textColor(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(2.75, 4.75, 18.5, 14.5), 2.5, 2.5);
        const QPointF centre(12, 12);
        for (const QPointF corner : {QPointF(6.5, 8.5), QPointF(17.5, 8.5), QPointF(6.5, 15.5), QPointF(17.5, 15.5)}) {
            // Each arrow runs from 35% of the way out to the corner. For corner (6.5, 8.5) it
            // starts at (10.075, 10.775), and its ticks reach (9, 8.5) and (6.5, 11), forming a
            // head that points into the corner.
            const QPointF inner = centre + (corner - centre) * 0.35;
            p.drawLine(inner, corner);
            const qreal dx = corner.x() < centre.x() ? 2.5 : -2.5;
            const qreal dy = corner.y() < centre.y() ? 2.5 : -2.5;
            p.drawLine(corner, corner + QPointF(dx, 0));
            p.drawLine(corner, corner + QPointF(0, dy));
        }
    });
}

}  // namespace

// Each picture is drawn once on first request and then reused, so it keeps the theme colours in
// effect at that moment. An unknown name returns a null pixmap and is not cached.
QPixmap imageNamed(const QString& name) {
    static QHash<QString, QPixmap> cache;
    const auto found = cache.constFind(name);
    if (found != cache.constEnd()) return *found;
    QPixmap image;
    if (name == QLatin1String(kDropHint)) image = drawDropHint(false);
    else if (name == QLatin1String(kDropHintPressed)) image = drawDropHint(true);
    else if (name == QLatin1String(kZoomActualSize)) image = drawActualSize();
    else if (name == QLatin1String(kZoomToFit)) image = drawZoomToFit();
    else return {};
    cache.insert(name, image);
    return image;
}

QIcon applicationIcon() {
    // The desktop's icon (data/seamline.svg), rendered at build time at the
    // sizes the icon theme gets.
    QIcon icon;
    // Loads ":/icons/<size>/<app id>.png" for each listed size and adds it to one QIcon, which
    // then picks the closest size when it is shown.
    for (int size : kApplicationIconSizes)
        icon.addPixmap(QPixmap(QStringLiteral(":/icons/%1/%2.png").arg(size).arg(buildinfo::applicationId())));
    return icon;
}

}  // namespace artwork
