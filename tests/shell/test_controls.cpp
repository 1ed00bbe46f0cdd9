/*
 * Tests the custom-drawn controls, first as pure geometry and then as rendered pixels.
 * MySliderCell::barParts, addRoundedRectPath, addArcToPoint, MyScroller::knobFillRect and knobRect
 * are called directly with fixed rectangles. The Styled fixture then puts the style from
 * theme::makeStyle on a real QSlider and QScrollBar and renders them into an image. Pixel colours
 * are read back at positions taken from the style's own subControlRect, so drawing and sub-control
 * geometry are checked to agree.
 */
#include "shell/myscroller.h"
#include "shell/myslidercell.h"
#include "shell/roundedrectpath.h"
#include "shell/theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Paints the path opaque black on a transparent image, so its coverage can be compared by alpha
// alone.
QImage filled(const QPainterPath& path, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillPath(path, Qt::black);
    return image;
}

// The filled part ends at the knob's horizontal centre: a knob at x 90 and 20 wide gives a split
// at 100, and at the maximum, 180 + 10 gives 190.
TEST(MySliderCell, BarSplitsAtTheKnobsMiddleAtEitherEnd) {
    const QRectF bar(0, 10, 200, 7);
    struct Case { const char* where; QRectF knob; qreal split; };
    for (const Case& c : {Case{"minimum", QRectF(0, 5, 20, 17), 10}, Case{"middle", QRectF(90, 5, 20, 17), 100},
                          Case{"maximum", QRectF(180, 5, 20, 17), 190}}) {
        SCOPED_TRACE(c.where);
        const auto parts = MySliderCell::barParts(bar, c.knob);
        // Both parts come out 6.5 high rather than the bar's 7.
        EXPECT_EQ(parts.filled, QRectF(0, 10, c.split, 6.5));
        EXPECT_EQ(parts.rest, QRectF(c.split, 10, 200 - c.split, 6.5));
    }
    // At the maximum the grey part is a sliver at the right end.
    EXPECT_EQ(MySliderCell::barParts(bar, QRectF(180, 5, 20, 17)).rest.width(), 10);
    EXPECT_EQ(MySliderCell::kCornerRadius, 2.5);
}

TEST(RoundedRectPath, MatchesARoundedRectangleWithThatRadius) {
    // Covers a whole-number rectangle and one at fractional offsets, each at two radii.
    for (const QRectF rect : {QRectF(10, 10, 100, 7), QRectF(3.25, 4.5, 60, 40)}) {
        for (qreal radius : {2.5, 4.0}) {
            QPainterPath ours;
            addRoundedRectPath(ours, radius, rect);
            // The path must begin on the left edge, one radius below the top, where the top-left
            // arc ends.
            EXPECT_EQ(ours.elementAt(0), QPointF(rect.x(), rect.y() + radius)) << "starts on the left edge";
            EXPECT_EQ(ours.boundingRect(), rect);
            QPainterPath reference;
            reference.addRoundedRect(rect, radius, radius);
            const QImage a = filled(ours, QSize(130, 60));
            const QImage b = filled(reference, QSize(130, 60));
            int differing = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) differing += qAbs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 40;
            EXPECT_LE(differing, 2) << "radius " << radius;
            // The corner itself is cut away, the middle of each edge is not.
            EXPECT_FALSE(ours.contains(rect.topLeft() + QPointF(0.3, 0.3)));
            EXPECT_TRUE(ours.contains(QPointF(rect.center().x(), rect.top() + 0.3)));
        }
    }
}

TEST(RoundedRectPath, DegenerateCornerBecomesALine) {
    QPainterPath path;
    path.moveTo(0, 0);
    addArcToPoint(path, QPointF(10, 0), QPointF(20, 0), 3);   // straight on
    addArcToPoint(path, QPointF(20, 10), QPointF(30, 20), 0); // no radius
    // Each degenerate call adds only a line to the corner point, so moveTo plus two lines makes
    // three elements ending at (20, 10).
    EXPECT_EQ(path.currentPosition(), QPointF(20, 10));
    EXPECT_EQ(path.elementCount(), 3);
}

TEST(MyScroller, KnobIsInsetOnTheLeftAndRightOnly) {
    // Vertical and horizontal alike.
    EXPECT_EQ(MyScroller::knobFillRect(QRectF(0, 40, 15, 80)), QRectF(3.3, 40, 15 - 6.6, 80));
    // The inset always runs along x, 3.3 on each side, so a 15-wide vertical knob fills 8.4 and an
    // 80-long horizontal knob keeps 73.4.
    EXPECT_EQ(MyScroller::knobFillRect(QRectF(40, 0, 80, 15)), QRectF(43.3, 0, 80 - 6.6, 15));
    EXPECT_EQ(MyScroller::kKnobRadius, 4);
    EXPECT_EQ(MyScroller::knobColor(), QColor(64, 64, 64));
    EXPECT_EQ(MyScroller::trackColor(), QColor(40, 40, 40));
}

TEST(MyScroller, KnobLengthShowsThePageAndItsPlaceThePosition) {
    const QRect track(0, 0, 15, 400);
    // Worked case: a 400-long track with a range of 0 to 300 plus a page of 100 gives a knob
    // 100/400 of the track, or 100 long. Value 150 then places it at 150/300 of the remaining 300
    // pixels, at 150.
    struct Case { MyScroller::Range range; QRect knob; };
    for (const Case& c : {Case{{0, 300, 100, 0}, QRect(0, 0, 15, 100)},      // a quarter of the whole
                          Case{{0, 300, 100, 300}, QRect(0, 300, 15, 100)},   // at the end
                          Case{{0, 300, 100, 150}, QRect(0, 150, 15, 100)},
                          Case{{0, 100000, 10, 0}, QRect(0, 0, 15, 30)},       // never below the minimum
                          Case{{0, 0, 10, 0}, QRect(0, 0, 15, 400)}}) {        // nothing to scroll
        // The last argument is the shortest the knob may become, which is why the huge range still
        // yields 30.
        EXPECT_EQ(MyScroller::knobRect(track, Qt::Vertical, c.range, 30), c.knob);
    }
    EXPECT_EQ(MyScroller::knobRect(QRect(0, 0, 400, 15), Qt::Horizontal, {0, 300, 100, 300}, 30), QRect(300, 0, 100, 15));
}

// Owns one style instance for each test. The widgets only borrow it through setStyle, and the
// fixture member outlives the widgets created in the test body.
class Styled : public ::testing::Test {
protected:
    std::unique_ptr<QStyle> m_style{theme::makeStyle()};

    QImage render(QWidget& widget) {
        widget.setStyle(m_style.get());
        widget.ensurePolished();
        QImage image(widget.size(), QImage::Format_ARGB32);
        // The magenta background makes any unpainted pixel stand out against the expected colours.
        image.fill(Qt::magenta);
        widget.render(&image);
        return image;
    }
};

TEST_F(Styled, SliderIsBlueUpToTheKnobAndGreyAfter) {
    QSlider slider(Qt::Horizontal);
    slider.resize(300, 24);
    slider.setRange(0, 100);
    for (int value : {0, 50, 100}) {
        SCOPED_TRACE(value);
        slider.setValue(value);
        const QImage image = render(slider);
        QStyleOptionSlider opt;
        opt.initFrom(&slider);
        opt.orientation = Qt::Horizontal;
        opt.minimum = 0;
        opt.maximum = 100;
        opt.sliderPosition = opt.sliderValue = value;
        opt.subControls = QStyle::SC_All;
        // The option mirrors the slider's state, so the style reports the same knob and groove
        // rectangles it used while painting.
        const QRect knob = m_style->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &slider);
        const QRect bar = m_style->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, &slider);
        const int y = bar.center().y();
        // Near either end there is no bar beside the knob to sample, so the filled side is checked
        // only past 6 pixels from the left and the grey side only before 294 on the 300-wide
        // slider.
        if (knob.left() > 6) {
            EXPECT_EQ(QColor(image.pixel(knob.left() - 3, y)), MySliderCell::filledColor());
        }
        if (knob.right() < 294) {
            EXPECT_EQ(QColor(image.pixel(knob.right() + 3, y)), MySliderCell::restColor());
        }
    }
}

TEST_F(Styled, ScrollBarHasADarkTrackAndAnInsetKnobWithoutArrows) {
    QScrollBar bar(Qt::Vertical);
    bar.resize(15, 300);
    bar.setRange(0, 200);
    bar.setPageStep(100);
    bar.setValue(0);
    const QImage image = render(bar);
    QStyleOptionSlider opt;
    opt.initFrom(&bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = 0;
    opt.maximum = 200;
    opt.pageStep = 100;
    opt.sliderPosition = opt.sliderValue = 0;
    opt.subControls = QStyle::SC_All;
    const QRect knob = m_style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
    // A page of 100 over a range of 200 gives 100/(200+100) of the 300 pixels, so the knob is 100
    // long and starts at the top for value 0. The full height also shows that no arrow buttons
    // take space.
    EXPECT_EQ(knob, QRect(0, 0, 15, 100)) << "the whole height is the track";
    EXPECT_TRUE(m_style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
    EXPECT_EQ(QColor(image.pixel(7, 50)), MyScroller::knobColor());
    // Columns 1 and 13 lie in the 3.3-pixel insets inside the knob's rectangle, so they show the
    // track colour.
    EXPECT_EQ(QColor(image.pixel(1, 50)), MyScroller::trackColor()) << "inset 3.3 from the left";
    EXPECT_EQ(QColor(image.pixel(13, 50)), MyScroller::trackColor()) << "inset 3.3 from the right";
    EXPECT_EQ(QColor(image.pixel(7, 250)), MyScroller::trackColor());
    // A click on the track below the knob pages forward.
    EXPECT_EQ(m_style->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, QPoint(7, 250), &bar), QStyle::SC_ScrollBarAddPage);
    // The hit test must place the knob where subControlRect reported it.
    EXPECT_EQ(m_style->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, QPoint(7, 50), &bar), QStyle::SC_ScrollBarSlider);
}

}  // namespace
