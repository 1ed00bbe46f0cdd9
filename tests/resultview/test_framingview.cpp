// The result view laying a stitched panorama out again: quick looks while the
// framing moves, the full panorama once it rests (what the CLI would write),
// the framing kept for the same photos, the Framing panel following, and the
// tools that work on the panorama itself.

#include "cli/samplescene.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/framingpanel.h"
#include "resultview/framingvariant.h"
#include "resultview/imageprocessview.h"
#include "stitch/panoramaengine.h"
#include "support/scripteddialogs.h"
#include "viewtestsupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QTest>
#include <QToolButton>

#include <opencv2/imgproc.hpp>

namespace {

cv::Mat shownMat(const QImage& image) {
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()))
        .clone();
}

class FramingViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_view = std::make_unique<ImageProcessView>();
        m_view->resize(900, 600);
        m_panel = static_cast<FramingPanel*>(m_view->framingPanel());
        m_photos = samplescene::write(m_cache.dir().file("sample"));
        for (const std::string& p : m_photos) m_paths << QString::fromStdString(p);
    }
    void TearDown() override { m_view.reset(); }

    void stitch() {
        NotificationCenter::defaultCenter().post(notif::kStitch, QVariant(m_paths));
        ASSERT_TRUE(viewtest::processUntil([&] { return idleWithResult(); }, 240));
    }
    bool idleWithResult() const {
        return m_view->isEndThreadStatus() && !m_view->getProcessedImg().isNull() && !m_view->isShowingPreview();
    }
    // Posts a framing as the panel does and waits for the full panorama with it.
    void frame(const Framing& framing) {
        NotificationCenter::defaultCenter().post(notif::kFramingChanged, QVariant::fromValue(framing));
        ASSERT_TRUE(viewtest::processUntil([&] { return m_view->isShowingFramingLook(); }, 60)) << "no quick look";
        ASSERT_TRUE(viewtest::processUntil([&] { return idleWithResult() && m_view->framing() == framing; }, 240))
            << "no full panorama";
    }

    viewtest::Watchdog m_watchdog{600};
    viewtest::CacheDirScope m_cache;
    ScopedScriptedDialogs m_dialogs;
    std::unique_ptr<ImageProcessView> m_view;
    FramingPanel* m_panel = nullptr;
    std::vector<std::string> m_photos;
    QStringList m_paths;
};

// A framing change shows a quick look at once (no larger than the first
// look), then the full panorama, which is exactly what the engine gives
// for that framing (and so what seamline-cli writes), and it is exported as
// shown. The panel follows, and gets a thumbnail per projection.
TEST_F(FramingViewTest, FramingChangeShowsALookThenTheFullPanorama) {
    viewtest::Recorder recorder{{notif::kFramingThumbnails, notif::kFramingShown}};
    stitch();
    EXPECT_TRUE(m_panel->isEnabled()) << "framing works on a stitched panorama";
    ASSERT_TRUE(viewtest::processUntil([&] { return !recorder.named(notif::kFramingThumbnails).empty(); }, 60));
    const QVariantList thumbnails = recorder.named(notif::kFramingThumbnails).back().userInfo.value("images").toList();
    ASSERT_EQ(thumbnails.size(), FramingPanel::kChoiceCount);
    for (const QVariant& t : thumbnails) EXPECT_FALSE(t.value<QImage>().isNull());

    const Framing framing{.projection = Projection::Cylindrical, .yaw = 8, .pitch = -3,
                          .crop = CropMode::Aspect, .aspectWidth = 16, .aspectHeight = 9, .fillEdges = true};
    NotificationCenter::defaultCenter().post(notif::kFramingChanged, QVariant::fromValue(framing));
    ASSERT_TRUE(viewtest::processUntil([&] { return m_view->isShowingFramingLook(); }, 60));
    EXPECT_TRUE(m_view->isShowingPreview()) << "export waits for the full panorama";
    EXPECT_LE(double(m_view->getProcessedImg().width()) * m_view->getProcessedImg().height(), 2e6);
    ASSERT_TRUE(viewtest::processUntil([&] { return idleWithResult() && m_view->framing() == framing; }, 240));
    EXPECT_EQ(m_panel->framing(), framing);
    EXPECT_DOUBLE_EQ(m_panel->yawBox()->value(), 8);
    EXPECT_TRUE(m_panel->projectionButton(int(Projection::Cylindrical))->isChecked());
    EXPECT_TRUE(m_view->showsInventedOutlines()) << "16:9 of the sample reaches past the photos";

    cv::Mat expected;
    PanoramaEngine engine([&](cv::Mat m) { expected = m; });
    engine.setOptions({.framing = framing});
    ASSERT_EQ(engine.stitchImages(m_photos), nullptr);
    const cv::Mat shown = shownMat(m_view->getProcessedImg());
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_EQ(cv::norm(shown, expected, cv::NORM_INF), 0);

    // Exported as shown; the outlines of the invented parts go with the export.
    const QString out = QString::fromStdString(m_cache.dir().file("framed.png"));
    bool saved = false;
    ASSERT_TRUE(m_view->beginSaveImage(out, [&](bool ok, const QString&) { saved = ok; }));
    ASSERT_TRUE(viewtest::processUntil([&] { return !m_view->isSaving(); }, 60));
    EXPECT_TRUE(saved);
    cv::Mat written = cv::imread(out.toStdString(), cv::IMREAD_UNCHANGED), bgr;
    cv::cvtColor(expected, bgr, cv::COLOR_BGRA2BGR);
    ASSERT_EQ(written.size(), bgr.size());
    EXPECT_EQ(cv::norm(written, bgr, cv::NORM_INF), 0);
    EXPECT_FALSE(m_view->showsInventedOutlines());
}

// Stitching the same photos again keeps their framing; other photos start
// from the stitcher's own.
TEST_F(FramingViewTest, SamePhotosKeepTheirFraming) {
    stitch();
    const cv::Size plain(m_view->getProcessedImg().width(), m_view->getProcessedImg().height());
    const Framing framing{.projection = Projection::Mercator, .roll = 2};
    frame(framing);
    const cv::Size framed(m_view->getProcessedImg().width(), m_view->getProcessedImg().height());
    EXPECT_NE(framed, plain);

    QStringList reversed(m_paths.rbegin(), m_paths.rend());
    std::swap(m_paths, reversed);   // the same photos in another order
    stitch();
    EXPECT_EQ(m_view->framing(), framing);
    EXPECT_EQ(m_panel->framing(), framing);

    m_paths.removeLast();
    stitch();
    EXPECT_EQ(m_view->framing(), Framing{});
    EXPECT_EQ(m_panel->framing(), Framing{});
}

// The tools: a drag with Move turns the view, a line drawn with Straighten
// sets the roll that levels it, the crop tool's handles give a rectangle that
// becomes the crop when the tool is left.
TEST_F(FramingViewTest, ToolsWorkOnThePanorama) {
    stitch();
    ImageProcessView& view = *m_view;
    view.show();
    auto press = [&](QPointF from, QPointF to) {
        QTest::mousePress(&view, Qt::LeftButton, {}, from.toPoint());
        for (int i = 1; i <= 4; ++i) {
            const QPointF at = from + (to - from) * i / 4.0;
            QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &move);
        }
        QTest::mouseRelease(&view, Qt::LeftButton, {}, to.toPoint());
    };
    const QPointF centre(view.width() / 2.0, view.height() / 2.0);

    m_panel->toolButton("move")->click();
    EXPECT_EQ(view.framingTool(), "move");
    press(centre, centre + QPointF(-60, 0));
    EXPECT_GT(view.framing().yaw, 0) << "dragging the picture left looks to the right";
    EXPECT_EQ(view.framing().pitch, 0);

    m_panel->toolButton("straighten")->click();
    const Framing before = view.framing();
    press(centre + QPointF(-150, 10), centre + QPointF(150, -10));   // a line climbing to the right
    EXPECT_GT(std::abs(view.framing().roll - before.roll), 1.0);

    m_panel->toolButton("crop")->click();
    ASSERT_TRUE(viewtest::processUntil([&] { return view.isShowingFramingLook() && view.isFramingLookCurrent(); }, 60));
    const cv::Rect2d rect = view.cropToolRect();
    ASSERT_GT(rect.area(), 0);
    // The crop's bottom-right handle, dragged up and left.
    const cv::Rect2d shownRect = framinggeometry::fromCanvas(view.shownInfo(), rect);
    const QPointF handle = view.widgetPoint(shownRect.br());
    press(handle, handle + QPointF(-80, -40));
    EXPECT_LT(view.cropToolRect().width, rect.width);
    EXPECT_LT(view.cropToolRect().height, rect.height);
    m_panel->toolButton("crop")->click();   // leaves the tool
    EXPECT_EQ(view.framingTool(), "");
    EXPECT_EQ(view.framing().crop, CropMode::Rect);
    EXPECT_NEAR(view.framing().cropRect.width, view.cropToolRect().width, 1);
    ASSERT_TRUE(viewtest::processUntil([&] { return idleWithResult() && view.framing().crop == CropMode::Rect; }, 240));
    EXPECT_EQ(m_panel->cropBox()->currentIndex(), m_panel->cropBox()->count() - 1) << "shown as a manual crop";
}

}  // namespace
