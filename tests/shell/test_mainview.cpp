/*
 * Tests the main window against a real result view and scripted dialogs: the slider's mapping of
 * positions to scales, the zoom toggle and commands, the scale label and slider, the status line
 * and its spinners, the switch from photos to result, the pointer over the image area, import by
 * panel and by drop, stitching on the next import, and background saving with its alerts and
 * rating prompt. The fixture shows a MainView, writes result files through viewtest and loads them
 * with refreshProcessedImg. Tests drive the window by posting on
 * NotificationCenter::defaultCenter(), calling its slots or sending Qt events. They read the posts
 * back through NotificationRecorder and pump the event loop with runUntil and runFor, because much
 * of the window's work arrives queued on the main thread.
 */
#include "photolist/dragdropimageview.h"
#include "photolist/photoslistview.h"
#include "platform/imagetypes.h"
#include "platform/notificationnames.h"
#include "resultview/fakeengine.h"
#include "resultview/viewtestsupport.h"
#include "shell/mainview.h"
#include "shell/spinningindicator.h"
#include "shelltestsupport.h"
#include "support/scripteddialogs.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QUrl>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using shelltest::NotificationRecorder;
using shelltest::runFor;
using shelltest::runUntil;

QString percent(float scale) {
    return QString::asprintf("%.2f%%", double(100.f * scale));
}

// Positions are a thousandth of scale apart. The range 0.25 to 4 spans 3.75, which gives 3750
// positions. A range shorter than one step (0.5 to 0.5004) or an empty one (1 to 1) still gets a
// maximum of 1.
TEST(ScaleSliderMapping, EndsAreExactAndPositionsAThousandthApart) {
    struct Case { float min, max; int maximum; };
    for (const Case& c : {Case{0.25f, 4.f, 3750}, Case{0.123456f, 1.f, 877}, Case{1.f, 1.f, 1}, Case{0.5f, 0.5004f, 1}}) {
        const ScaleSliderMapping m{c.min, c.max};
        SCOPED_TRACE(testing::Message() << c.min << " ... " << c.max);
        EXPECT_EQ(m.maximum(), c.maximum);
        // The ends give the very scales of the range, never one just outside it.
        EXPECT_EQ(m.toScale(0), c.min);
        EXPECT_EQ(m.toScale(m.maximum()), c.max);
        EXPECT_EQ(m.toSlider(c.min), 0);
        // With min equal to max, the top scale is also the bottom one, so it maps to 0 and not to
        // the maximum.
        EXPECT_EQ(m.toSlider(c.max), c.max > c.min ? m.maximum() : 0);
        // Positions strictly inside the slider exist only for a range that is not empty.
        if (!(c.max > c.min)) continue;
        // Each inner position probed must give a scale inside the range that maps back to that
        // same position.
        for (int position : {1, m.maximum() / 3, m.maximum() - 1}) {
            const float scale = m.toScale(position);
            EXPECT_TRUE(scale >= c.min && scale <= c.max);
            EXPECT_EQ(m.toSlider(scale), position);
        }
    }
    const ScaleSliderMapping m{0.5f, 2.f};
    // Scales outside the range are pinned to the nearest end, not rejected.
    EXPECT_EQ(m.toSlider(0.1f), 0);              // below: clamped
    EXPECT_EQ(m.toSlider(9.f), m.maximum());     // above: clamped
    // A NaN scale lands on position 0 rather than on some undefined position.
    EXPECT_EQ(m.toSlider(std::nanf("")), 0);
    // A scale inside the range comes back through its nearest position within a millionth.
    EXPECT_NEAR(m.toScale(m.toSlider(1.f)), 1.f, 1e-6);
}

// A main view in a shown window, its result view loading panoramas from a
// private temporary folder, dialogs scripted, settings in a temporary file.
class MainViewTest : public shelltest::AppIdentity {
protected:
    // A fixed 1200 × 760 window makes the fitted scale of a given image, and the image area, the
    // same on every run.
    void SetUp() override {
        AppIdentity::SetUp();
        m_view = std::make_unique<MainView>();
        m_view->resize(1200, 760);
        m_view->show();
        m_view->initView();
    }
    void TearDown() override {
        // The view goes before the base fixture's teardown, while the settings it was built with
        // are still in place.
        m_view.reset();
        AppIdentity::TearDown();
    }

    // As a finished stitch job would: the result file, then its loading.
    void showResult(cv::Size size) {
        // The ASSERT below ends only this helper, not the calling test. The tests after it would
        // then run on a null image and fail on their own checks.
        viewtest::writeResultFile(viewtest::texturedImage(size));
        view()->refreshProcessedImg();
        ASSERT_FALSE(view()->getProcessedImg().isNull());
    }
    ImageProcessView* view() const { return m_view->processImgView(); }
    // The zoom button carries the name of the image it shows in a property, which is how the
    // toggle's look is read.
    QString zoomImage() const { return m_view->btnZoom()->property("imageName").toString(); }
    QString file(const char* name) const { return QString::fromStdString(m_dir.file(name)); }

    viewtest::Watchdog m_watchdog{120};
    viewtest::CacheDirScope m_cache;
    ScopedScriptedDialogs m_dialogs;
    // Declared last, so it is destroyed first, before the dialog script and the cache folder scope
    // it relies on.
    std::unique_ptr<MainView> m_view;
};

// This test uses its own unshown MainView, without initView, so the delayed setup is seen from
// construction onward.
TEST_F(MainViewTest, ControlsGetTheirImagesAndTitlesHalfASecondAfterConstruction) {
    QElapsedTimer clock;
    clock.start();
    MainView fresh;
    EXPECT_TRUE(fresh.btnImport()->text().isEmpty());
    EXPECT_TRUE(fresh.btnDragImg()->icon().isNull());
    // The titles arrive by timer, so the loop is pumped for up to three seconds until the Import
    // title appears.
    ASSERT_TRUE(runUntil([&] { return !fresh.btnImport()->text().isEmpty(); }, 3));
    // 450 ms leaves 50 ms of slack under the half second the titles are held back.
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_EQ(fresh.btnImport()->text(), QStringLiteral("Import"));
    EXPECT_EQ(fresh.btnExport()->text(), QStringLiteral("Export"));
    EXPECT_FALSE(fresh.btnDragImg()->icon().isNull());
    // Observers are there from the start.
    NotificationCenter::defaultCenter().post(notif::kScaleChanged, QVariant(0.5f));
    // The label changes without initView and without pumping, so the observer answers
    // synchronously on the main thread.
    EXPECT_EQ(fresh.labelScale()->text(), QStringLiteral("50.00%"));
}

// The toggle's look names what its next click does; the zoom commands and
// notifications change the scale but never the toggle.
TEST_F(MainViewTest, ZoomToggleAndZoomCommands) {
    // A 3000 × 1000 result in a 1200-wide window must be shrunk to fit, so the fitted scale is
    // below 0.9 and tells apart from 1.
    showResult({3000, 1000});
    const float fit = view()->getImgScale();
    ASSERT_LT(fit, 0.9f);
    EXPECT_EQ(zoomImage(), QStringLiteral("bt-ajust@2x.png")) << "before any stitch";

    // Each step acts, then checks the toggle's image and tooltip, the fit mode, the scale and both
    // scale displays.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* image;
        const char* toolTip;
        bool fitMode;
        float scale;   // 0: the fitted scale
    };
    // Builds an action that posts the named notification with no object.
    const auto post = [](const char* name) { return [name] { NotificationCenter::defaultCenter().post(name); }; };
    const auto click = [this] { m_view->btnZoom()->click(); };
    // Trace: a stitch leaves fit mode on, so the toggle offers Normal View. A click goes to 100 %
    // and offers Zoom to Fit. The NormalView notification also sets 100 % but leaves fit mode on,
    // so the next click turns it off at 1. ZoomtoFit refits while fit mode stays off.
    const Step steps[] = {
        {"a stitch starts", [this] { m_view->dealStitch(); }, "bt-100%@2x.png", "Normal View", true, 0},
        {"click", click, "bt-ajust@2x.png", "Zoom to Fit", false, 1.f},
        {"click again", click, "bt-100%@2x.png", "Normal View", true, 0},
        {"\"NormalView\"", post(notif::kNormalView), "bt-100%@2x.png", "Normal View", true, 1.f},
        {"click after it", click, "bt-ajust@2x.png", "Zoom to Fit", false, 1.f},
        {"\"ZoomtoFit\"", post(notif::kZoomtoFit), "bt-ajust@2x.png", "Zoom to Fit", false, 0},
        {"click after that", click, "bt-100%@2x.png", "Normal View", true, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // A scale of 0 in the table stands for the fitted scale measured above.
        const float scale = s.scale == 0 ? fit : s.scale;
        EXPECT_EQ(zoomImage(), QString::fromLatin1(s.image));
        EXPECT_EQ(m_view->btnZoom()->toolTip(), QString::fromLatin1(s.toolTip));
        EXPECT_EQ(m_view->isZoomtoFit(), s.fitMode);
        EXPECT_FLOAT_EQ(view()->getImgScale(), scale);
        EXPECT_EQ(m_view->labelScale()->text(), percent(scale));
        // A thousandth is one slider position, so the knob must be within a step of the scale.
        EXPECT_NEAR(m_view->sliderScaleValue(), scale, 0.001);
    }

    // Zoom In and Out ask for a tenth more or less, formed in double precision;
    // the label shows the scale the result view announces.
    NotificationRecorder scales(notif::kScaleChanged);
    // The recorder counts posts from here on, so each command below must post exactly one scale.
    const float before = view()->getImgScale();
    NotificationCenter::defaultCenter().post(notif::kZoomIn);
    ASSERT_EQ(scales.posts.size(), 1u);
    // The sum is formed in double and then narrowed to float, so the exact float compared here is
    // the one the command asks for.
    EXPECT_EQ(scales.posts.back().object.toFloat(), float(double(before) + 0.1));
    EXPECT_EQ(m_view->labelScale()->text(), percent(scales.posts.back().object.toFloat()));
    const float zoomedIn = view()->getImgScale();
    NotificationCenter::defaultCenter().post(notif::kZoomOut);
    ASSERT_EQ(scales.posts.size(), 2u);
    EXPECT_EQ(scales.posts.back().object.toFloat(), float(double(zoomedIn) - 0.1));
    // Zoom commands leave the toggle on Normal View, as the table ended.
    EXPECT_EQ(zoomImage(), QStringLiteral("bt-100%@2x.png"));

    // Within a tenth of the maximum, Zoom In asks for too much: nothing changes.
    view()->setImgScale(view()->scaleRange().maxScale - 0.05f);
    const float nearMax = view()->getImgScale();
    const QString label = m_view->labelScale()->text();
    // Cleared so that any scale posted by onZoomIn would show up.
    scales.posts.clear();
    m_view->onZoomIn();
    EXPECT_EQ(view()->getImgScale(), nearMax);
    EXPECT_TRUE(scales.posts.empty());
    EXPECT_EQ(m_view->labelScale()->text(), label);

    // Moving the slider asks for the scale it stands for, up to the range's very ends.
    const ScaleSliderMapping& mapping = m_view->scaleSliderMapping();
    // The window's mapping must take its ends from the result view's range, or the slider's ends
    // would not reach it.
    EXPECT_EQ(mapping.minScale, view()->scaleRange().minScale);
    EXPECT_EQ(mapping.maxScale, view()->scaleRange().maxScale);
    // Probes the position for 1.5 and both slider ends. Each move must post the mapped scale,
    // update the label and leave the knob where it was put.
    for (int position : {mapping.toSlider(1.5f), m_view->sliderScale()->minimum(), m_view->sliderScale()->maximum()}) {
        m_view->sliderScale()->setValue(position);
        ASSERT_FALSE(scales.posts.empty());
        EXPECT_EQ(scales.posts.back().object.toFloat(), mapping.toScale(position));
        EXPECT_EQ(m_view->labelScale()->text(), percent(mapping.toScale(position)));
        EXPECT_EQ(m_view->sliderScale()->value(), position);
    }
    // The last position probed is the slider maximum, which must give the range's maximum exactly.
    EXPECT_EQ(scales.posts.back().object.toFloat(), view()->scaleRange().maxScale);
}

TEST_F(MainViewTest, LabelAndSliderFollowTheScaleNotifications) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The range comes in the userInfo keys minScale and maxScale.
    center.post(notif::kScaleRangeChanged, {}, {{"minScale", QVariant(0.25f)}, {"maxScale", QVariant(4.f)}});
    EXPECT_EQ(m_view->scaleSliderMapping().minScale, 0.25f);
    EXPECT_EQ(m_view->scaleSliderMapping().maxScale, 4.f);
    struct Case { float scale; const char* label; };
    // 3.75 lies inside both ranges posted in this test, so the knob can keep it when the range
    // changes.
    for (const Case& c : {Case{1.f, "100.00%"}, Case{0.5f, "50.00%"}, Case{0.3333f, "33.33%"}, Case{3.75f, "375.00%"}}) {
        center.post(notif::kScaleChanged, QVariant(c.scale));
        EXPECT_EQ(m_view->labelScale()->text(), QString::fromLatin1(c.label));
        // Half a slider step, since one position is a thousandth of scale.
        EXPECT_NEAR(m_view->sliderScaleValue(), c.scale, 0.0005);
    }
    // A new range: the knob stays on the current scale.
    center.post(notif::kScaleRangeChanged, {}, {{"minScale", QVariant(1.f)}, {"maxScale", QVariant(8.f)}});
    // After the change, 3.75 in the range 1 to 8 sits at position 2750 of 7000.
    EXPECT_NEAR(m_view->sliderScaleValue(), 3.75f, 0.0005);
    EXPECT_EQ(m_view->sliderScale()->minimum(), 0);
    // The range 1 to 8 spans 7, which gives 7000 positions.
    EXPECT_EQ(m_view->sliderScale()->maximum(), 7000);
}

// Texts arrive from the worker thread and are shown later, on the main
// thread, in the order they were posted.
TEST_F(MainViewTest, StatusLineShowsTheWorkersTextsWithBothSpinners) {
    // A non-empty text shows the line and runs both spinners. An empty text and a null QString
    // both hide the line and stop them.
    struct Case { QString text; bool shown; };
    for (const Case& c : {Case{"Panorama photo is being generated.", true}, Case{"", false},
                          Case{"Saving the panorama...", true}, Case{QString(), false}}) {
        SCOPED_TRACE(c.text.toStdString());
        // Posted from a thread of its own and joined before any event is pumped, so the text can
        // only reach the label through the main thread's loop.
        std::thread worker([&] { NotificationCenter::defaultCenter().post(notif::kUpdateStatusInfo, QVariant(c.text)); });
        worker.join();
        ASSERT_TRUE(runUntil([&] { return m_view->labelStatusInfo()->text() == c.text; }));
        // A short pump after the text lands lets the visibility and spinner changes that follow it
        // take effect.
        runFor(0.02);
        EXPECT_EQ(!m_view->labelStatusInfo()->isHidden(), c.shown);
        EXPECT_EQ(m_view->progress()->isAnimating(), c.shown);
        EXPECT_EQ(m_view->progress2()->isAnimating(), c.shown);
    }

    // Three posts back to back, with an empty one between two texts. The empty one must not leave
    // the line hidden once "b" has arrived.
    std::thread worker([] {
        for (const char* text : {"a", "", "b"}) NotificationCenter::defaultCenter().post(notif::kUpdateStatusInfo, QVariant(QString(text)));
    });
    worker.join();
    // The previous case ended on a null text, so the line is still hidden until the queued posts
    // are run.
    EXPECT_TRUE(m_view->labelStatusInfo()->isHidden()) << "nothing is shown before the main thread gets to it";
    ASSERT_TRUE(runUntil([&] { return m_view->labelStatusInfo()->text() == QStringLiteral("b"); }));
    // A further pump would let any later queued text replace "b" if the order were not kept.
    runFor(0.05);
    EXPECT_EQ(m_view->labelStatusInfo()->text(), QStringLiteral("b")) << "the last text posted is the one that stays";
    EXPECT_FALSE(m_view->labelStatusInfo()->isHidden());
    EXPECT_TRUE(m_view->progress()->isAnimating());
}

TEST_F(MainViewTest, StitchSwitchesFromThePhotosToTheResult) {
    EXPECT_FALSE(m_view->btnDragImg()->isHidden());
    EXPECT_TRUE(m_view->zoomBar()->isHidden());
    EXPECT_FALSE(m_view->btnExport()->isEnabled()) << "nothing to export yet";
    // A leftover status text, which the switch to the result must hide.
    m_view->dealUpdateStatusInfo(QStringLiteral("left over"));

    // One photo: the result view does not stitch it, but the window switches all the same.
    PhotosListView* list = m_view->photosListView();
    // With a single photo no stitch runs, so this checks only the window's own switch.
    list->updatePhotos({file("a.jpg")});
    list->onStitch();
    EXPECT_TRUE(list->isHidden());
    EXPECT_TRUE(m_view->btnDragImg()->isHidden());
    EXPECT_FALSE(m_view->zoomBar()->isHidden());
    EXPECT_TRUE(m_view->labelStatusInfo()->isHidden());
    EXPECT_FALSE(m_view->progress()->isAnimating() || m_view->progress2()->isAnimating());
    // After the switch the window is in fit mode, so the toggle offers Normal View.
    EXPECT_TRUE(m_view->isZoomtoFit());
    EXPECT_EQ(zoomImage(), QStringLiteral("bt-100%@2x.png"));

    showResult({800, 400});
    // Export is enabled only once a result image has been loaded.
    EXPECT_TRUE(m_view->btnExport()->isEnabled());
}

TEST_F(MainViewTest, PointerIsAnOpenHandOverTheImageAreaOnceTheResultShows) {
    showResult({2000, 800});
    ImageProcessView* canvas = view();
    // The image area is the canvas in MainView coordinates minus the zoom bar's height at its
    // bottom.
    const QRect area = m_view->imageArea();
    const QPoint origin = canvas->mapTo(m_view.get(), QPoint(0, 0));
    const int zh = m_view->zoomBar()->height();
    EXPECT_EQ(area, QRect(origin, QSize(canvas->width(), canvas->height() - zh)));

    // While the drop hint shows, the pointer is the platform's affair.
    m_view->cursorUpdate(area.center());
    // With no cursor set on the canvas, WA_SetCursor stays unset and the widget uses the inherited
    // pointer.
    EXPECT_FALSE(canvas->testAttribute(Qt::WA_SetCursor));

    // A stitch hides the drop hint, after which the window sets the pointer over the canvas.
    m_view->dealStitch();
    // The canvas's last row. The strip is its bottom zh rows, so with zh = 30 and bottom = 699 it
    // covers rows 670 to 699, and row 669 is the last with the open hand.
    const int bottom = origin.y() + canvas->height() - 1;
    struct Case { const char* where; QPoint at; Qt::CursorShape shape; };
    for (const Case& c : {Case{"middle", area.center(), Qt::OpenHandCursor},
                          Case{"zoom bar strip", QPoint(area.center().x(), bottom - zh / 2), Qt::ArrowCursor},
                          Case{"strip's first row", QPoint(area.center().x(), bottom - zh + 1), Qt::ArrowCursor},
                          Case{"just above the strip", QPoint(area.center().x(), bottom - zh), Qt::OpenHandCursor},
                          Case{"top left corner", origin, Qt::OpenHandCursor},
                          Case{"beside the result", origin + QPoint(canvas->width() + 5, 10), Qt::ArrowCursor}}) {
        m_view->cursorUpdate(c.at);
        // The canvas carries the shape set for each point, including points beside it.
        EXPECT_EQ(canvas->cursor().shape(), c.shape) << c.where;
    }

    // Moves over the result view reach it through its own mouse events.
    const QPointF inside = canvas->mapFrom(m_view.get(), area.center());
    // Sent straight to the canvas in its own coordinates, so the shape comes from the canvas's
    // mouse handling and not from cursorUpdate.
    QMouseEvent move(QEvent::MouseMove, inside, canvas->mapToGlobal(inside), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    EXPECT_EQ(canvas->cursor().shape(), Qt::OpenHandCursor);
    // Half a zoom bar's height above the canvas's bottom, inside the strip.
    const QPointF strip(inside.x(), canvas->height() - zh / 2);
    QMouseEvent moveDown(QEvent::MouseMove, strip, canvas->mapToGlobal(strip), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &moveDown);
    EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MainViewTest, ImportReplacesTheListAndShowsItAgain) {
    PhotosListView* list = m_view->photosListView();
    list->updatePhotos({file("a.jpg"), file("b.jpg")});
    // The list is hidden to check that a cancelled import leaves it hidden and a completed import
    // shows it again.
    list->hide();   // as after a stitch

    // Answers are used in order, one per panel: the first panel is cancelled, and the second
    // returns c, d and c again.
    m_dialogs->openPanelAnswers = {{kPanelCancel, {}}, {kPanelOK, {file("c.jpg"), file("d.jpg"), file("c.jpg")}}};
    m_view->onImport();
    EXPECT_EQ(list->imgPaths(), (QStringList{file("a.jpg"), file("b.jpg")})) << "a cancelled panel changes nothing";
    EXPECT_TRUE(list->isHidden());

    m_view->btnImport()->click();
    // The repeated c is dropped, and the first-seen order stays.
    EXPECT_EQ(list->imgPaths(), (QStringList{file("c.jpg"), file("d.jpg")}));
    EXPECT_FALSE(list->isHidden());
    ASSERT_EQ(m_dialogs->openPanels.size(), 2u);
    // The second panel, the one answered OK, must allow several files and offer the image types.
    EXPECT_TRUE(m_dialogs->openPanels[1].allowsMultipleSelection);
    EXPECT_EQ(m_dialogs->openPanels[1].allowedFileTypes, imageFileTypes());
}

// A drop anywhere on the result area, on the canvas or on the drop hint,
// imports the files: the widgets there leave drops to the drop target.
TEST_F(MainViewTest, DropOnTheResultAreaImports) {
    const QString a = file("a.jpg");
    const QString b = file("b.png");
    // Real image files are written so that the drop has files on disk to import.
    ASSERT_TRUE(cv::imwrite(a.toStdString(), cv::Mat(40, 60, CV_8UC3, cv::Scalar(10, 120, 200))));
    ASSERT_TRUE(cv::imwrite(b.toStdString(), cv::Mat(40, 60, CV_8UC3, cv::Scalar(200, 120, 10))));
    m_view->photosListView()->hide();

    // The canvas and the drop hint button must each pass the drop on to the window's drop target.
    for (QWidget* target : {static_cast<QWidget*>(view()), static_cast<QWidget*>(m_view->btnDragImg())}) {
        SCOPED_TRACE(target->metaObject()->className());
        // A fresh recorder for each target, so each drop must post exactly one import.
        NotificationRecorder imports(notif::kImportImage);
        QMimeData mime;
        // b comes before a, so the checks below prove the dropped order is kept and not sorted.
        mime.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // A drag whose entry is refused would never be dropped, so acceptance is checked first.
        ASSERT_TRUE(enter.isAccepted());
        // As a real drag does it: the drop goes to the widget that took the entry.
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        ASSERT_EQ(imports.posts.size(), 1u);
        // The import notification carries the paths in userInfo under fileNames.
        EXPECT_EQ(imports.posts[0].userInfo.value("fileNames").toStringList(), (QStringList{b, a}));
        EXPECT_EQ(m_view->photosListView()->imgPaths(), (QStringList{b, a}));
        EXPECT_FALSE(m_view->photosListView()->isHidden());
    }
}

// What --stitch does: the photos of the next import are stitched at once,
// through the photo list's own Stitch; later imports are left alone.
TEST(StitchOnNextImport, StitchesThoseFilesOnce) {
    // A bare MainView with a FakeEngine, neither shown nor initialised, is enough for the import
    // path.
    viewtest::CacheDirScope cache;
    ScopedScriptedDialogs dialogs;
    testsupport::TempDir dir;
    auto engine = std::make_shared<FakeEngine::Shared>();
    // The held run keeps the engine busy so no second stitch can start behind the first.
    engine->holdUntilCancelled = true;   // the run ends when the view goes
    MainView app(std::make_unique<FakeEngine>(engine));
    QStringList photos;
    for (const char* name : {"one.jpg", "two.jpg"}) {
        photos << QString::fromStdString(dir.file(name));
        ASSERT_TRUE(cv::imwrite(photos.back().toStdString(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(90, 60, 30))));
    }
    NotificationRecorder stitches(notif::kStitch);
    // The request is armed before any import arrives.
    app.stitchOnNextImport();
    // First import: no stitch while posting, one after a pump. Second import: still one, so the
    // request was used up by the first.
    for (int i = 0; i < 2; ++i) {
        NotificationCenter::defaultCenter().post(notif::kImportImage, {}, {{"fileNames", photos}});
        EXPECT_EQ(stitches.posts.size(), size_t(i)) << "not before the list has taken the photos in";
        runFor(0.1);
        ASSERT_EQ(stitches.posts.size(), 1u);
    }
    EXPECT_EQ(stitches.posts[0].object.toStringList(), photos);
    // The engine must start exactly once and receive the photos in their listed order.
    ASSERT_TRUE(waitShared(*engine, [](const FakeEngine::Shared& s) { return s.started == 1; }));
    EXPECT_EQ(engine->calls[0], (std::vector<std::string>{photos[0].toStdString(), photos[1].toStdString()}));
}

// The file is written on a thread of its own while the status line says so;
// meanwhile another export is refused, and the rating prompt comes a second
// after the write.
TEST_F(MainViewTest, SaveRunsInTheBackgroundAndHoldsOffTheNextExport) {
    // A 1600 × 1000 result, whose size line is checked at the end.
    showResult({1600, 1000});
    const QString path = file("big.jpf");
    QElapsedTimer clock;
    clock.start();
    // dealSaveImage returns before the file exists.
    m_view->dealSaveImage(path);
    EXPECT_FALSE(QFileInfo::exists(path)) << "the window is not kept waiting for the write";
    EXPECT_TRUE(view()->isSaving());
    EXPECT_EQ(m_view->labelStatusInfo()->text(), QStringLiteral("Saving the panorama..."));
    EXPECT_FALSE(m_view->labelStatusInfo()->isHidden());
    EXPECT_TRUE(m_view->progress()->isAnimating() && m_view->progress2()->isAnimating());

    // While a save runs, Export opens no save panel and shows one alert instead.
    m_view->onExport();
    EXPECT_TRUE(m_dialogs->savePanels.empty());
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);
    EXPECT_EQ(m_dialogs->alerts[0].alert.informativeText, QStringLiteral("Image is in processing. Please wait a moment."));

    // Up to a minute for the background write to finish.
    ASSERT_TRUE(runUntil([&] { return !view()->isSaving(); }, 60));
    // The time of the write's end, from which the rating prompt's delay is measured.
    const qint64 written = clock.elapsed();
    EXPECT_TRUE(QFileInfo::exists(path));
    // Said for a few seconds, without a spinner: the save is done.
    EXPECT_EQ(m_view->labelStatusInfo()->text(), QStringLiteral("Saved big.jpf"));
    EXPECT_FALSE(m_view->labelStatusInfo()->isHidden());
    EXPECT_FALSE(m_view->progress()->isAnimating());

    // Scripted before the prompt appears. The Other answer records nothing, so this run leaves no
    // rating stored.
    m_dialogs->alertAnswers = {kAlertOtherReturn};
    ASSERT_TRUE(runUntil([&] { return m_dialogs->alerts.size() == 2; }, 3));
    EXPECT_EQ(m_dialogs->alerts[1].alert.messageText, QStringLiteral("Rate the app please"));
    // At least 950 ms, leaving 50 ms of slack under the one second.
    EXPECT_GE(clock.elapsed() - written, 950);
    // Then the line tells the panorama's size again.
    ASSERT_TRUE(runUntil([&] { return m_view->labelStatusInfo()->text() != QStringLiteral("Saved big.jpf"); },
                         MainView::kNoticeSeconds + 2));
    // After the notice's seconds, the line falls back to the size of the 1600 × 1000 panorama.
    EXPECT_EQ(m_view->labelStatusInfo()->text(), MainView::sizeText({1600, 1000}));
}

// The export alone reports a failed write: one alert, and no rating prompt.
TEST_F(MainViewTest, FailedSaveShowsExactlyOneAlert) {
    showResult({600, 300});
    // A folder that does not exist, so the write must fail.
    const QString folder = file("no/such/folder");
    // The panel is answered OK with that folder and no file name, so the default name
    // untitled_stitcher.png is used.
    m_dialogs->savePanelAnswers = {{kPanelOK, {}, {}, folder}};
    NotificationCenter::defaultCenter().post(notif::kSave);   // what File > Export posts
    ASSERT_EQ(m_dialogs->savePanels.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return !m_dialogs->alerts.empty(); }));
    ASSERT_TRUE(runUntil([&] { return !view()->isSaving(); }));
    // Longer than the one second after which a successful save brings the rating prompt, so a
    // prompt would have come by now.
    runFor(1.2);
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);
    EXPECT_EQ(m_dialogs->alerts[0].alert.messageText, QStringLiteral("The panorama could not be saved."));
    // The alert's details name the full path that could not be written.
    EXPECT_TRUE(m_dialogs->alerts[0].alert.informativeText.contains(folder + "/untitled_stitcher.png"));
    // After a failed save the line shows the panorama's size again and no Saved notice.
    EXPECT_EQ(m_view->labelStatusInfo()->text(), MainView::sizeText({600, 300})) << "nothing was saved";
    EXPECT_FALSE(m_view->progress()->isAnimating());
}

// Once a panorama shows, the idle status line tells its size, in pixels and
// megapixels; a stitch under way speaks over it.
TEST_F(MainViewTest, StatusLineTellsThePanoramasSize) {
    EXPECT_TRUE(m_view->labelStatusInfo()->isHidden());
    showResult({2400, 1000});
    // The default locale is used, so the expected digits and separators follow the machine's
    // locale. 2400 × 1000 is 2.4 million pixels, shown with one decimal.
    const QLocale locale;
    const QString expected = QStringLiteral("%1 \u00d7 %2 pixels (%3 MP)")
                                 .arg(locale.toString(2400), locale.toString(1000), locale.toString(2.4, 'f', 1));
    EXPECT_EQ(MainView::sizeText({2400, 1000}), expected);
    EXPECT_EQ(m_view->labelStatusInfo()->text(), expected);
    EXPECT_FALSE(m_view->labelStatusInfo()->isHidden());
    EXPECT_FALSE(m_view->progress()->isAnimating());
    // Stitch text replaces the size line while it is posted.
    m_view->dealUpdateStatusInfo(QStringLiteral("Panorama photo is being generated."));
    EXPECT_EQ(m_view->labelStatusInfo()->text(), QStringLiteral("Panorama photo is being generated."));
}

}  // namespace
