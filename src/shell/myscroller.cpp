/*
 * A proxy style that replaces only scroll bar geometry and painting, and passes every other
 * control to the wrapped style. subControlRect derives the knob from the bar's range with
 * knobRect, then cuts the groove into the page regions on either side of it. drawComplexControl
 * fills the whole track and draws a rounded knob inside that same knob rect, shrunk by
 * knobFillRect. Arrow and first/last buttons get empty rects, so the knob's travel spans the whole
 * bar.
 */
#include "shell/myscroller.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include <algorithm>

MyScroller::MyScroller(QStyle* base) : QProxyStyle(base) {}

// Only the width shrinks, by kKnobInset on each side; the height is kept as given.
QRectF MyScroller::knobFillRect(const QRectF& knob) {
    return knob.adjusted(kKnobInset, 0, -kKnobInset, 0);
}

// When maximum <= minimum the knob fills the whole track and sits at offset 0.
QRect MyScroller::knobRect(const QRect& track, Qt::Orientation orientation, const Range& range, int minLength) {
    const bool horizontal = orientation == Qt::Horizontal;
    const int trackLength = horizontal ? track.width() : track.height();
    int length = trackLength;
    if (range.maximum > range.minimum) {
        const qint64 span = qint64(range.maximum) - range.minimum;
        // The knob length is the visible share of the content: pageStep / (span + pageStep) of the
        // track, computed in 64 bits so the product cannot overflow int. Example: range 0..90,
        // pageStep 10, track 200 gives 10*200/100 = 20.
        length = int(qint64(range.pageStep) * trackLength / (span + range.pageStep));
        // Clamped to at least minLength and at most trackLength; if minLength exceeds the track,
        // trackLength wins.
        length = std::min(std::max(length, minLength), trackLength);
    }
    // The knob travels over trackLength - length pixels, honouring upsideDown. Example: position
    // 45 in 0..90 with 180 free pixels gives offset 90.
    const int offset = sliderPositionFromValue(range.minimum, range.maximum, range.position, trackLength - length,
                                               range.upsideDown);
    return horizontal ? QRect(track.x() + offset, track.y(), length, track.height())
                      : QRect(track.x(), track.y() + offset, track.width(), length);
}

QRect MyScroller::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                 const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Non-scroll-bar controls, or options that are not slider options, keep the base style's
    // geometry.
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, part, widget);

    const QRect track = bar->rect;
    const QRect knob = knobRect(track, bar->orientation,
                                {bar->minimum, bar->maximum, bar->pageStep, bar->sliderPosition, bar->upsideDown},
                                pixelMetric(PM_ScrollBarSliderMin, bar, widget));
    const bool horizontal = bar->orientation == Qt::Horizontal;
    QRect rect;
    switch (part) {
    case SC_ScrollBarGroove:
        rect = track;
        break;
    case SC_ScrollBarSlider:
        rect = knob;
        break;
    case SC_ScrollBarSubPage:
        // SubPage runs from the track start to the knob's leading edge. It is empty when the knob
        // sits at the start.
        rect = horizontal ? QRect(track.left(), track.top(), knob.left() - track.left(), track.height())
                          : QRect(track.left(), track.top(), track.width(), knob.top() - track.top());
        break;
    case SC_ScrollBarAddPage:
        // QRect::right() is left + width - 1, so AddPage starts one pixel past the knob and its
        // width is the remaining pixels to the track's end.
        rect = horizontal ? QRect(knob.right() + 1, track.top(), track.right() - knob.right(), track.height())
                          : QRect(track.left(), knob.bottom() + 1, track.width(), track.bottom() - knob.bottom());
        break;
    default:   // no arrow buttons, no first/last buttons
        return {};
    }
    // visualRect mirrors the part within the track for right-to-left layouts.
    return visualRect(bar->direction, track, rect);
}

void MyScroller::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // save/restore keeps the antialiasing hint from leaking into later painting with this painter.
    painter->save();
    painter->fillRect(bar->rect, trackColor());
    // The knob is drawn only when the caller asked for the slider sub-control; the track is always
    // filled.
    if (bar->subControls & SC_ScrollBarSlider) {
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath knob;
        knob.addRoundedRect(knobFillRect(subControlRect(control, bar, SC_ScrollBarSlider, widget)), kKnobRadius,
                            kKnobRadius);
        painter->fillPath(knob, knobColor());
    }
    painter->restore();
}
