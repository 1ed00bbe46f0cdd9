/*
 * A proxy style that repaints horizontal slider grooves as two rounded bars: the filled colour up
 * to the knob's centre and the rest colour after it. The base style then draws the knob over them,
 * and a 2-pixel focus ring goes on top when the slider has focus. Vertical sliders, other controls
 * and calls without the groove sub-control are passed through untouched.
 */
#include "shell/myslidercell.h"

#include "shell/roundedrectpath.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

MySliderCell::MySliderCell(QStyle* base) : QProxyStyle(base) {}

MySliderCell::BarParts MySliderCell::barParts(const QRectF& bar, const QRectF& knob) {
    // The knob's horizontal centre is the boundary between the two parts. Example: a knob at x 40
    // with width 20 gives split 50.
    const qreal split = knob.x() + knob.width() * 0.5;
    // Both parts are half a pixel shorter than the groove.
    const qreal height = bar.height() - 0.5;
    return {QRectF(bar.x(), bar.y(), split, height), QRectF(split, bar.y(), bar.width() - split, height)};
}

void MySliderCell::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                      const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || !slider || slider->orientation != Qt::Horizontal ||
        !(slider->subControls & SC_SliderGroove)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Geometry comes from this style's own subControlRect, so the bars line up with where the base
    // style puts the handle.
    const QRectF bar = subControlRect(CC_Slider, slider, SC_SliderGroove, widget);
    const QRectF knob = subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
    const BarParts parts = barParts(bar, knob);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    QPainterPath filled;
    addRoundedRectPath(filled, kCornerRadius, parts.filled);
    painter->fillPath(filled, filledColor());
    QPainterPath rest;
    addRoundedRectPath(rest, kCornerRadius, parts.rest);
    painter->fillPath(rest, restColor());
    painter->restore();

    // The option is copied and the groove bit cleared, so the base style draws the handle over the
    // custom bars without repainting a groove on top of them.
    QStyleOptionSlider knobOnly(*slider);
    knobOnly.subControls &= ~SC_SliderGroove;
    QProxyStyle::drawComplexControl(control, &knobOnly, painter, widget);

    // Fusion's own focus mark is too faint on the dark panels.
    if (slider->state & State_HasFocus) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(filledColor(), 2));
        painter->setBrush(Qt::NoBrush);
        // The rect is inset 1 pixel on each side so the 2-pixel pen stays inside the widget's
        // rect.
        painter->drawRoundedRect(QRectF(slider->rect).adjusted(1, 1, -1, -1), 4, 4);
        painter->restore();
    }
}
