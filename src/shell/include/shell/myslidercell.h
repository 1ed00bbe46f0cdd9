#pragma once

#include <QColor>
#include <QProxyStyle>
#include <QRectF>

// Slider look: the bar of a horizontal slider is drawn as two rounded bars
// split at the middle of the knob, blue up to it and dark grey after; the
// base style still draws the knob. Vertical sliders keep the base look.
class MySliderCell : public QProxyStyle {
public:
    explicit MySliderCell(QStyle* base = nullptr);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // The two parts of a bar, in the slider's own coordinates. The first is as
    // wide as the split position (the knob's middle) itself; both are 0.5
    // less high than the bar and share its y.
    struct BarParts {
        QRectF filled;
        QRectF rest;
    };
    static BarParts barParts(const QRectF& bar, const QRectF& knob);

    static constexpr qreal kCornerRadius = 2.5;
    static QColor filledColor() { return QColor(20, 163, 240); }
    static QColor restColor() { return QColor(60, 60, 60); }
};
