/*
 * Tests how the result view places, zooms, drags and resizes its image. The first test checks the
 * pure arithmetic in the viewgeometry namespace on worked rectangles, whose origin is bottom-left.
 * The fixture tests drive a real ImageProcessView backed by a FakeEngine, after writing an image
 * to the result file and refreshing. A Recorder captures the scale and range notifications, so
 * each test checks the rectangle and also what was posted, and in which order.
 */
#include "fakeengine.h"
#include "platform/notificationnames.h"
#include "resultview/imageprocessview.h"
#include "resultview/viewgeometry.h"
#include "support/scripteddialogs.h"
#include "viewtestsupport.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <fstream>

namespace {

namespace vg = viewgeometry;

// Each component is compared with EXPECT_DOUBLE_EQ, so results such as 39.85 or 240.3 must come
// out of the arithmetic to within a few units in the last place.
void expectRect(const QRectF& r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.x(), x);
    EXPECT_DOUBLE_EQ(r.y(), y);
    EXPECT_DOUBLE_EQ(r.width(), w);
    EXPECT_DOUBLE_EQ(r.height(), h);
}

// The listed cases of placing, zooming and resizing, on the pure arithmetic.
TEST(ViewGeometry, ListedCases) {
    {
        SCOPED_TRACE("1001 x 501 zoomed to 0.5 about its centre");
        const QRectF drawn(0, 0, 1001, 501);
        // The centre (500.5, 250.5) is kept, and the halved size is expected truncated: 500.5
        // becomes 500 and 250.5 becomes 250. This gives x = 500.5 - 250 = 250.5 and y = 250.5 -
        // 125 = 125.5.
        expectRect(vg::zoomAboutCentre(drawn, {1001, 501}, 0.5f), 250.5, 125.5, 500, 250);
    }
    {
        SCOPED_TRACE("4000 x 1000 fitted into 800 x 600");
        // The scale is min(800/4000, 600/1000) = 0.2, giving 800 x 200, centred vertically at (600
        // - 200) / 2 = 200.
        const QRectF fit = vg::fitRect({4000, 1000}, {800, 600});
        expectRect(fit, 0, 200, 800, 200);
        EXPECT_FLOAT_EQ(vg::scaleOf(fit, {4000, 1000}), 0.2f);
        // The range is half to six times the fit scale: 0.2 gives 0.1 to 1.2, and the next case's
        // 2 gives 1 to 12.
        const vg::ScaleRange range = vg::scaleRangeFor(vg::scaleOf(fit, {4000, 1000}));
        EXPECT_FLOAT_EQ(range.minScale, 0.1f);
        EXPECT_FLOAT_EQ(range.maxScale, 1.2f);
    }
    {
        SCOPED_TRACE("400 x 300 fitted into 800 x 600");
        const QRectF fit = vg::fitRect({400, 300}, {800, 600});
        expectRect(fit, 0, 0, 800, 600);
        EXPECT_FLOAT_EQ(vg::scaleOf(fit, {400, 300}), 2.f);
        const vg::ScaleRange range = vg::scaleRangeFor(2.f);
        EXPECT_FLOAT_EQ(range.minScale, 1.f);
        EXPECT_FLOAT_EQ(range.maxScale, 12.f);
    }
    {
        SCOPED_TRACE("a tall image fits by height");
        // The scale is min(800/300, 600/1200) = 0.5, giving 150 x 600, centred at x = (800 - 150)
        // / 2 = 325.
        expectRect(vg::fitRect({300, 1200}, {800, 600}), 325, 0, 150, 600);
    }
    {
        SCOPED_TRACE("view grown by 200 x 100 moves the image by 100 x 50");
        // The image moves by half the growth: (1000 - 800) / 2 = 100 and (700 - 600) / 2 = 50.
        expectRect(vg::resizedRect(QRectF(10, 20, 300, 100), {800, 600}, {1000, 700}), 110, 70, 300, 100);
    }
    {
        SCOPED_TRACE("a first look of 200 x 80 drawn 600 wide carried over to its 2000 x 801 panorama");
        // The width stays 600, so the scale becomes 600/2000 = 0.3 and the height 801 * 0.3 =
        // 240.3. The centre y = 40 + 120 = 160 is kept, so y = 160 - 120.15 = 39.85.
        expectRect(vg::carriedOver(QRectF(-100, 40, 600, 240), {200, 80}, {2000, 801}), -100, 39.85, 600, 240.3);
    }
    {
        SCOPED_TRACE("actual size is centred");
        // Scale 1, centred: (800 - 4000) / 2 = -1600 and (600 - 1000) / 2 = -200.
        expectRect(vg::actualSizeRect({4000, 1000}, {800, 600}), -1600, -200, 4000, 1000);
    }
    // A delta of 10 adds 0.1 to the scale.
    EXPECT_FLOAT_EQ(vg::scrolledScale(0.2f, 10), 0.3f);
    const vg::ScaleRange range{0.1f, 1.2f};
    // Both ends are inclusive; the next float beyond either end is out.
    EXPECT_TRUE(vg::inRange(0.1f, range));
    EXPECT_TRUE(vg::inRange(1.2f, range));
    EXPECT_FALSE(vg::inRange(std::nextafter(1.2f, 2.f), range));
    EXPECT_FALSE(vg::inRange(std::nextafter(0.1f, 0.f), range));
    // The result is the origin plus the offset from the press point to the current point: 10 + 30
    // = 40 and 20 + (80 - 100) = 0.
    EXPECT_EQ(vg::draggedOrigin({10, 20}, {100, 100}, {130, 80}), QPointF(40, 0));
    // The one conversion: bottom-left rectangles to Qt's top-left and back.
    expectRect(vg::toQt(QRectF(10, 20, 100, 50), 600), 10, 530, 100, 50);
    // y = 600 - 530 = 70, the inverse of toQt's 600 - 20 - 50 = 530.
    EXPECT_EQ(vg::fromQt(QPointF(10, 530), 600), QPointF(10, 70));
}

// The view itself, with a result loaded from the intermediate file.
class ViewGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The size is set before show so that the first fit uses 800 x 600.
        m_view = std::make_unique<ImageProcessView>(std::make_unique<FakeEngine>(std::make_shared<FakeEngine::Shared>()));
        m_view->resize(800, 600);
        m_view->show();
    }
    void TearDown() override { m_view.reset(); }

    // The image goes through the intermediate file, as a finished stitch would leave it. The
    // ASSERT inside this helper only ends the helper, not the calling test.
    void load(const cv::Mat& image) {
        viewtest::writeResultFile(image);
        m_view->refreshProcessedImg();
        ASSERT_FALSE(m_view->getProcessedImg().isNull());
    }
    // Collects the float payload of every recorded scale change, in posting order, and checks that
    // each payload is typed Float.
    std::vector<float> scales() const {
        std::vector<float> out;
        for (const Notification& n : m_recorder.named(notif::kScaleChanged)) {
            EXPECT_EQ(n.object.typeId(), QMetaType::Float);
            out.push_back(n.object.toFloat());
        }
        return out;
    }
    // Both events are sent at the view's centre. Pixel deltas and angle deltas are passed
    // separately so each path can be tested.
    void wheel(QPoint pixelDelta, QPoint angleDelta = {}) {
        QWheelEvent e(QPointF(400, 300), QPointF(400, 300), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_view.get(), &e);
    }
    void mouse(QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
        // Press and release carry LeftButton as the changed button; a move carries NoButton, and
        // the buttons argument says what is held.
        QMouseEvent e(type, m_view->mapFromGlobal(global), global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &e);
    }

    // These members are declared before m_view, so the recorder already listens while the view is
    // constructed and loads.
    viewtest::CacheDirScope m_cache;
    ScopedScriptedDialogs m_dialogs;
    viewtest::Recorder m_recorder{{notif::kScaleChanged, notif::kScaleRangeChanged}};
    std::unique_ptr<ImageProcessView> m_view;
};

// Loading posts exactly two notifications: the scale first, then the range.
TEST_F(ViewGeometryTest, LoadingFitsAndAnnouncesScaleThenRange) {
    load(viewtest::texturedImage({4000, 1000}));
    expectRect(m_view->imageRect(), 0, 200, 800, 200);
    EXPECT_FLOAT_EQ(m_view->getImgScale(), 0.2f);
    const auto seen = m_recorder.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, notif::kScaleChanged);
    EXPECT_FLOAT_EQ(seen[0].object.toFloat(), 0.2f);
    EXPECT_EQ(seen[1].name, notif::kScaleRangeChanged);
    EXPECT_EQ(seen[1].userInfo.value("minScale").typeId(), QMetaType::Float);
    EXPECT_FLOAT_EQ(seen[1].userInfo.value("minScale").toFloat(), 0.1f);
    EXPECT_FLOAT_EQ(seen[1].userInfo.value("maxScale").toFloat(), 1.2f);
    EXPECT_EQ(m_view->getProcessedImg().size(), QSize(4000, 1000));
}

TEST_F(ViewGeometryTest, SmallImageIsEnlargedToFit) {
    load(viewtest::texturedImage({400, 300}));
    expectRect(m_view->imageRect(), 0, 0, 800, 600);
    EXPECT_FLOAT_EQ(m_view->scaleRange().minScale, 1.f);
    EXPECT_FLOAT_EQ(m_view->scaleRange().maxScale, 12.f);
}

TEST_F(ViewGeometryTest, ZoomStaysInsideTheRangeWithoutClamping) {
    load(viewtest::texturedImage({4000, 1000}));
    m_recorder.clear();
    // Scales one float outside the range are ignored entirely: nothing is posted and the rectangle
    // is unchanged.
    m_view->setImgScale(std::nextafter(1.2f, 2.f));
    m_view->setImgScale(std::nextafter(0.1f, 0.f));
    EXPECT_TRUE(scales().empty());
    expectRect(m_view->imageRect(), 0, 200, 800, 200);

    m_view->setImgScale(0.5f);
    // 4000 * 0.5 = 2000 and 1000 * 0.5 = 500, about (400, 300): x = 400 - 1000 = -600 and y = 300
    // - 250 = 50.
    expectRect(m_view->imageRect(), -600, 50, 2000, 500);   // same centre (400, 300)
    m_view->normalView();
    expectRect(m_view->imageRect(), -1600, -200, 4000, 1000);
    m_view->fitView();
    // The posts are setImgScale's 0.5, then normalView's 1, then the refit's 0.2.
    EXPECT_EQ(scales(), (std::vector<float>{0.5f, 1.f, 0.2f}));
}

TEST_F(ViewGeometryTest, ScrollWheelStepsTheScale) {
    load(viewtest::texturedImage({4000, 1000}));
    m_recorder.clear();
    wheel({0, 10});
    EXPECT_NEAR(m_view->getImgScale(), 0.3f, 1e-6);
    wheel({}, {0, 120});   // one notch of a wheel: a step of 0.1
    EXPECT_NEAR(m_view->getImgScale(), 0.4f, 1e-6);
    // 0.4 - 0.4 = 0, which is below 0.1.
    wheel({0, -40});       // would leave the range (0.1 ... 1.2): ignored
    EXPECT_NEAR(m_view->getImgScale(), 0.4f, 1e-6);
    // Only the two in-range steps were posted.
    EXPECT_EQ(scales().size(), 2u);
}

TEST_F(ViewGeometryTest, DragMovesTheImageOneToOne) {
    load(viewtest::texturedImage({4000, 1000}));
    mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {130, 80}, Qt::LeftButton);
    // Right by 30; up by 20 (Qt's y went down by 20).
    expectRect(m_view->imageRect(), 30, 220, 800, 200);
    mouse(QEvent::MouseMove, {90, 150}, Qt::LeftButton);
    // The offset is measured from the press, not the previous move: x = 0 - 10 and y = 200 - (150
    // - 100).
    expectRect(m_view->imageRect(), -10, 150, 800, 200);
    mouse(QEvent::MouseButtonRelease, {90, 150}, Qt::NoButton);
    mouse(QEvent::MouseMove, {500, 500}, Qt::NoButton);   // hovering does not drag
    expectRect(m_view->imageRect(), -10, 150, 800, 200);
}

TEST_F(ViewGeometryTest, ResizeKeepsTheOffsetFromTheCentre) {
    load(viewtest::texturedImage({4000, 1000}));
    m_view->setImgScale(0.5f);
    m_recorder.clear();
    // Across the live resize, the view grows 200 x 100 in total, so the image moves by 100 x 50
    // from (-600, 50).
    m_view->viewWillStartLiveResize();
    m_view->resize(900, 650);
    m_view->viewResized();   // "WindowResize" after the view's own resize: no second move
    m_view->resize(1000, 700);
    expectRect(m_view->imageRect(), -500, 100, 2000, 500);   // moved by 100 x 50
    m_view->viewDidEndLiveResize();
    // Without a live resize (the window's zoom button) the same rule holds.
    m_view->resize(800, 600);
    // Shrinking back to 800 x 600 undoes the move exactly.
    expectRect(m_view->imageRect(), -600, 50, 2000, 500);
    m_view->viewResized();   // "WindowResize" after the view's own resize: no second move
    expectRect(m_view->imageRect(), -600, 50, 2000, 500);
    // Resizing never changes the scale.
    EXPECT_TRUE(scales().empty());
}

// A fitted image stays fitted when the view changes size (the photo list
// shown beside it); one the person zoomed keeps its offset (above).
TEST_F(ViewGeometryTest, AFittedImageIsFittedAgainWhenTheViewChangesSize) {
    load(viewtest::texturedImage({4000, 1000}));
    EXPECT_TRUE(m_view->isFitted());
    m_view->resize(560, 600);
    // The scale becomes 560/4000 = 0.14, giving 560 x 140 at y = (600 - 140) / 2 = 230.
    expectRect(m_view->imageRect(), 0, 230, 560, 140);
    EXPECT_TRUE(m_view->isFitted());
    m_view->setImgScale(0.3f);
    EXPECT_FALSE(m_view->isFitted());
    m_view->resize(800, 600);
    // At 0.3 in 560 x 600 the rectangle is at (-320, 150). Growing by 240 moves it by 120, to x =
    // -200.
    expectRect(m_view->imageRect(), -200, 150, 1200, 300);
}

// With no image loaded, every call below is a no-op: the scale stays 0 and nothing is posted.
TEST_F(ViewGeometryTest, WithoutAnImageNothingMovesAndNothingIsPosted) {
    m_view->fitView();
    m_view->normalView();
    m_view->setImgScale(0.5f);
    wheel({0, 10});
    mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {130, 80}, Qt::LeftButton);
    m_view->viewWillStartLiveResize();
    m_view->resize(1000, 700);
    m_view->viewResized();
    EXPECT_EQ(m_view->getImgScale(), 0.f);
    EXPECT_TRUE(m_recorder.seen().empty());
}

TEST_F(ViewGeometryTest, UnreadableResultShowsNothingAndAnnouncesRangeZeroToOne) {
    // Bytes that are not a PNG make the refresh leave the image null. The view then posts one
    // range of 0 to 1 and no scale.
    std::ofstream(stitchResultPath()) << "not a png";
    m_view->refreshProcessedImg();
    EXPECT_TRUE(m_view->getProcessedImg().isNull());
    const auto ranges = m_recorder.named(notif::kScaleRangeChanged);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_FLOAT_EQ(ranges[0].userInfo.value("minScale").toFloat(), 0.f);
    EXPECT_FLOAT_EQ(ranges[0].userInfo.value("maxScale").toFloat(), 1.f);
    EXPECT_TRUE(scales().empty());
}

// Drawing: bottom-left placement reaches the right pixels, and zoomed-out
// drawing is smooth (fine stripes average to grey instead of aliasing).
TEST_F(ViewGeometryTest, DrawsTheImageWhereTheGeometrySaysSmoothly) {
    // OpenCV stores channels as BGRA, so (0, 0, 255, 255) is opaque red. The left half is red and
    // the right half has alternating 1-pixel black and white columns.
    cv::Mat image(1000, 4000, CV_8UC4);
    for (int x = 0; x < image.cols; ++x)
        image.col(x).setTo(x < 2000 ? cv::Scalar(0, 0, 255, 255) : ((x % 2) ? cv::Scalar(255, 255, 255, 255)
                                                                               : cv::Scalar(0, 0, 0, 255)));
    load(image);
    // The grab is in device pixels; at() multiplies logical points by the ratio.
    const QImage shot = m_view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shot.size() / shot.devicePixelRatio(), QSize(800, 600));
    const double dpr = shot.devicePixelRatio();
    auto at = [&](int x, int y) { return shot.pixelColor(int(x * dpr), int(y * dpr)); };
    // At scale 0.2 the image spans y 200 to 400, and x 200 falls in the red half, which is drawn
    // up to x 400.
    EXPECT_EQ(at(200, 300), QColor(255, 0, 0));   // left half: red
    const QColor stripes = at(600, 300);
    EXPECT_NEAR(stripes.red(), 128, 25);          // 1-pixel stripes at 0.2: grey
    EXPECT_NEAR(stripes.green(), stripes.red(), 3);
    // The image lies from y = 200 to 400 in both systems here; move it up by
    // 100 in view coordinates and it is drawn 100 higher on screen.
    m_view->setImgScale(0.2f);
    // Moving from local y 10 to -90 lowers Qt's y by 100, which raises the bottom-left y from 200
    // to 300.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), m_view->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view.get(), &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(10, -90), m_view->mapToGlobal(QPointF(10, -90)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view.get(), &move);
    expectRect(m_view->imageRect(), 0, 300, 800, 200);
    const QImage moved = m_view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The image now covers Qt's y 100 to 300, so y 150 is red and y 350 lies below the image.
    EXPECT_EQ(moved.pixelColor(int(200 * dpr), int(150 * dpr)), QColor(255, 0, 0));
    EXPECT_NE(moved.pixelColor(int(200 * dpr), int(350 * dpr)), QColor(255, 0, 0));
}

}  // namespace
