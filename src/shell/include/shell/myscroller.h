#pragma once

#include <QColor>
#include <QProxyStyle>
#include <QRect>
#include <QRectF>

// Scroll bar look: a dark track with a rounded grey knob inset from its
// sides, and no arrow buttons (the whole track is the knob's range).
class MyScroller : public QProxyStyle {
public:
    explicit MyScroller(QStyle* base = nullptr);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget = nullptr) const override;

    // The filled part of a knob: inset kKnobInset on the left and on the
    // right, not at top or bottom, whatever the scroll bar's orientation.
    static QRectF knobFillRect(const QRectF& knob);

    // The knob within `track` (logical, left to right / top to bottom): its
    // length shows the page's share of the whole, never below `minLength`,
    // and its place the position within [minimum, maximum].
    struct Range {
        int minimum = 0;
        int maximum = 0;
        int pageStep = 0;
        int position = 0;
        bool upsideDown = false;
    };
    static QRect knobRect(const QRect& track, Qt::Orientation orientation, const Range& range, int minLength);

    static constexpr qreal kKnobInset = 3.3;
    static constexpr qreal kKnobRadius = 4;
    static QColor trackColor() { return QColor(40, 40, 40); }
    static QColor knobColor() { return QColor(64, 64, 64); }   // white level 0.25
};
