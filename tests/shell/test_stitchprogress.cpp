// What the window shows while a stitch runs and when it ends: the stage and
// a progress bar with Cancel, the time left once composing has begun, the
// first look with its badge, and the photos left out.

#include "photolist/photoslistview.h"
#include "photolist/thumbnailcell.h"
#include "platform/mainthread.h"
#include "platform/notificationnames.h"
#include "platform/userdefaults.h"
#include "resultview/fakeengine.h"
#include "resultview/viewtestsupport.h"
#include "shell/mainview.h"
#include "shelltestsupport.h"
#include "support/scripteddialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <condition_variable>
#include <mutex>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using shelltest::runFor;
using shelltest::runUntil;

class StitchProgressTest : public shelltest::AppIdentity {
protected:
    // Each test gets a FakeEngine whose shared state it scripts: the run body, the outcome and the
    // hold. The counters read back are started, finished and sawCancel.
    void SetUp() override {
        AppIdentity::SetUp();
        m_engine = std::make_shared<FakeEngine::Shared>();
        m_view = std::make_unique<MainView>(std::make_unique<FakeEngine>(m_engine));
        m_view->resize(1200, 760);
        m_view->show();
        m_view->initView();
    }
    void TearDown() override {
        // A held run is let go before the view is destroyed, so no run is left waiting on a window
        // that is gone.
        release(*m_engine, 1000);
        m_view.reset();
        AppIdentity::TearDown();
    }
    // Only the three names are posted. The FakeEngine is given them and no files are read.
    void stitch() { NotificationCenter::defaultCenter().post(notif::kStitch, QStringList{"a.jpg", "b.jpg", "c.jpg"}); }
    ImageProcessView* view() const { return m_view->processImgView(); }
    // The FakeEngine itself, through which a run's body reports progress and delivers images from
    // the engine's thread.
    FakeEngine& engine() const { return *m_engine->engine; }

    viewtest::Watchdog m_watchdog{120};
    viewtest::CacheDirScope m_cache;
    ScopedScriptedDialogs m_dialogs;
    std::shared_ptr<FakeEngine::Shared> m_engine;
    std::unique_ptr<MainView> m_view;
};

TEST_F(StitchProgressTest, StageBarAndTimeLeftWhileItRunsThenNothing) {
    // Time moves only as the engine reports: 0.12 s a report while composing.
    std::atomic<int> milliseconds{0};
    const auto start = std::chrono::steady_clock::now();
    // The window's clock reads the counter above, so the time left depends only on the
    // milliseconds the body adds.
    m_view->setClock([&] { return start + std::chrono::milliseconds(milliseconds.load()); });
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the mutex and waited on with the condition variable, so the body
    // waits on the engine's thread until the test's main thread sets them.
    bool composing = false, looked = false;
    std::atomic<bool> reported{false};
    m_engine->body = [&](int, bool) -> const char* {
        // The report's third value, 0.25, becomes 250 on the bar and "25 %" in the line.
        engine().report({Stage::Matching, 0.5, 0.25});
        reported = true;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return composing; });
        }
        // 21 reports, each 120 ms later than the one before, with the third value rising from 0.5
        // to 0.9.
        for (int i = 0; i <= 20; ++i) {
            milliseconds += 120;
            engine().report({Stage::Composing, i / 20.0, 0.5 + i / 50.0});
            mainthread::run([] {}, mainthread::Wait::Yes);   // the window has taken it in
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return looked; });
        return nullptr;
    };
    stitch();
    // Lets the first run begin.
    release(*m_engine, 1);
    // The flag guarantees the report was sent, and the bar's 250 shows the window has taken it in.
    ASSERT_TRUE(runUntil([&] { return reported && m_view->progressBar()->value() == 250; }));
    EXPECT_TRUE(m_view->progressBar()->isVisible());
    EXPECT_TRUE(m_view->btnCancel()->isVisible());
    EXPECT_EQ(m_view->labelStatusInfo()->text(), QStringLiteral("Matching photos: 25 %"));
    {
        std::scoped_lock lock(mutex);
        composing = true;
    }
    changed.notify_all();
    // The time left shows only once composing reports have come in.
    ASSERT_TRUE(runUntil([&] { return m_view->labelStatusInfo()->text().contains(QStringLiteral("left")); }));
    EXPECT_TRUE(m_view->labelStatusInfo()->text().startsWith(QStringLiteral("Composing the panorama: ")));
    {
        std::scoped_lock lock(mutex);
        looked = true;
    }
    changed.notify_all();
    // After the run ends, the status line, the bar and Cancel all go.
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus() && m_view->labelStatusInfo()->isHidden(); }));
    EXPECT_FALSE(m_view->progressBar()->isVisible());
    EXPECT_FALSE(m_view->btnCancel()->isVisible());
}

// Photos are read and their features found at once, photo by photo: the
// status line names one stage for both, whichever reports.
TEST_F(StitchProgressTest, ReadingAndFeaturesAreOneStage) {
    std::atomic<int> reports{0};
    std::atomic<bool> done{false};
    m_engine->body = [&](int, bool) -> const char* {
        for (int i = 1; i <= 12; ++i) {
            // Odd reports are Reading and even ones Features, 40 ms apart.
            engine().report({i % 2 ? Stage::Reading : Stage::Features, i / 12.0, i / 40.0});
            ++reports;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return nullptr;
    };
    stitch();
    release(*m_engine, 1);
    QStringList seen;
    ASSERT_TRUE(runUntil([&] {
        const QString text = m_view->labelStatusInfo()->text();
        // Only distinct stage texts are kept, those with a colon, each once when it changes.
        if (text.contains(QLatin1Char(':')) && (seen.isEmpty() || seen.back() != text)) seen << text;
        return reports == 12;
    }));
    // Time for the last report's text to reach the window before the run is let finish.
    runFor(0.15);
    done = true;
    // The run reads `done`: it must be over before the test's locals go.
    ASSERT_TRUE(waitShared(*m_engine, [](const FakeEngine::Shared& s) { return s.finished == 1; }));
    ASSERT_FALSE(seen.isEmpty());
    // Whichever of the two stages reports, every text seen names the same combined stage.
    for (const QString& text : seen)
        EXPECT_TRUE(text.startsWith(QStringLiteral("Reading photos and finding features: "))) << text.toStdString();
}

TEST(RemainingText, OnlyOnceItCanBeTold) {
    // The expected texts fit the time so far scaled by the work left over the work done: 10 s × (1
    // − 0.6) / (0.6 − 0.5) = 40 s, and 100 s gives 400 s, shown as about 7 min.
    EXPECT_TRUE(MainView::remainingText(0.51, 0.5, 0.5).isEmpty()) << "under a second";
    EXPECT_TRUE(MainView::remainingText(0.505, 0.5, 3).isEmpty()) << "too little done";
    EXPECT_EQ(MainView::remainingText(0.6, 0.5, 10), QStringLiteral("about 40 s left"));
    EXPECT_EQ(MainView::remainingText(0.6, 0.5, 100), QStringLiteral("about 7 min left"));
}

// Cancel stops the job at once and leaves no alert behind.
TEST_F(StitchProgressTest, CancelStopsTheRunningStitch) {
    // The run is held until cancelled and then returns no error. Had the cancel been missed, it
    // would return a failure message and an alert would follow.
    m_engine->holdUntilCancelled = true;
    m_engine->body = [](int, bool cancelled) -> const char* { return cancelled ? nullptr : "Can't stitch images."; };
    stitch();
    ASSERT_TRUE(waitShared(*m_engine, [](const FakeEngine::Shared& s) { return s.started == 1; }));
    ASSERT_TRUE(runUntil([&] { return m_view->btnCancel()->isVisible(); }));
    m_view->btnCancel()->click();
    ASSERT_TRUE(waitShared(*m_engine, [](const FakeEngine::Shared& s) { return s.finished == 1; }));
    EXPECT_TRUE(m_engine->sawCancel[0]);
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus(); }));
    // Time for any alert to arrive, of which there must be none.
    runFor(0.2);
    EXPECT_TRUE(m_dialogs->alerts.empty());
}

// The first look shows with its badge while sliders and export wait; the
// panorama then takes its place.
TEST_F(StitchProgressTest, PreviewWaitsForThePanorama) {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    m_engine->body = [&](int, bool) -> const char* {
        // A 120 × 50 first look is delivered before the run waits.
        engine().deliverPreview(cv::Mat(50, 120, CV_8UC4, cv::Scalar(10, 200, 30, 255)));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return go; });
        }
        engine().deliver(viewtest::texturedImage({240, 100}), PanoramaInfo{});
        return nullptr;
    };
    stitch();
    release(*m_engine, 1);
    ASSERT_TRUE(runUntil([&] { return view()->isShowingPreview(); }));
    EXPECT_EQ(view()->getProcessedImg().size(), QSize(120, 50));
    // While only the first look shows, export and the adjustment panel stay disabled.
    EXPECT_FALSE(m_view->btnExport()->isEnabled());
    EXPECT_FALSE(view()->adjustmentPanel()->isEnabled());
    {
        std::scoped_lock lock(mutex);
        go = true;
    }
    changed.notify_all();
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus() && !view()->isShowingPreview(); }));
    EXPECT_EQ(view()->getProcessedImg().size(), QSize(240, 100));
    // The panorama's arrival enables both.
    EXPECT_TRUE(m_view->btnExport()->isEnabled());
    EXPECT_TRUE(view()->adjustmentPanel()->isEnabled());
}

// The person zoomed into the first look and moved it: the panorama takes
// its place at the same zoom and position, where the crop allows.
TEST_F(StitchProgressTest, PanoramaKeepsTheZoomAndPlaceOfTheFirstLook) {
    std::atomic<bool> go{false};
    m_engine->body = [&](int, bool) -> const char* {
        // The first look is 200 wide and the panorama 2000, ten times wider.
        engine().deliverPreview(viewtest::texturedImage({200, 80}, 3));
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        engine().deliver(viewtest::texturedImage({2000, 801}, 4), PanoramaInfo{});   // its crop a row taller
        return nullptr;
    };
    stitch();
    release(*m_engine, 1);
    ASSERT_TRUE(runUntil([&] { return view()->isShowingPreview(); }));
    const float fitted = view()->getImgScale();
    // Three times the fitted scale, so the first look is larger than the view and can be dragged.
    view()->setImgScale(3 * fitted);
    // Dragged a little to the right and down.
    const QPoint at = view()->rect().center();
    // A left-button press and a move of 40, 25 pixels make a drag.
    QMouseEvent press(QEvent::MouseButtonPress, at, view()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &press);
    QMouseEvent drag(QEvent::MouseMove, at + QPoint(40, 25), view()->mapToGlobal(at + QPoint(40, 25)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &drag);
    // Where the first look lies after the drag, to compare with the panorama.
    const QRectF before = view()->imageRect();
    go = true;
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus() && !view()->isShowingPreview(); }));
    ASSERT_EQ(view()->getProcessedImg().size(), QSize(2000, 801));
    const QRectF after = view()->imageRect();
    EXPECT_NEAR(after.width(), before.width(), 1.0);
    EXPECT_NEAR(after.center().x(), before.center().x(), 1.0);
    EXPECT_NEAR(after.center().y(), before.center().y(), 1.0);
    // Worked through: the first look at 3f is 600f wide on screen, and the panorama at 3f × 200 /
    // 2000 = 0.3f is 2000 × 0.3f = 600f as well.
    EXPECT_NEAR(view()->getImgScale(), 3 * fitted * 200 / 2000, 1e-3);
    EXPECT_EQ(m_view->labelScale()->text(), MainView::scaleText(view()->getImgScale()));

    // Left fitted, the first look gives way to a fitted panorama.
    go = false;
    stitch();
    // Lets the second run begin.
    release(*m_engine, 2);
    ASSERT_TRUE(runUntil([&] { return view()->isShowingPreview(); }));
    go = true;
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus() && !view()->isShowingPreview(); }));
    EXPECT_TRUE(view()->isFitted());
}

// However a stitch ends without a panorama (Cancel, a failure, photos handed
// over that replace it), the photos come back with nothing stale beside them.
TEST_F(StitchProgressTest, NoDeadEndAfterACancelAFailureOrAHandOver) {
    testsupport::TempDir dir;
    QStringList photos;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        photos << QString::fromStdString(dir.file(name));
        // Real files are written, so the list can show them again afterwards.
        cv::imwrite(photos.back().toStdString(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(90, 60, 30)));
    }
    PhotosListView* list = m_view->photosListView();
    struct Case {
        const char* what;
        std::function<void()> end;   // how the running stitch is made to end
        QStringList listed;          // what the list shows afterwards
    };
    const Case cases[] = {
        {"Cancel", [&] { m_view->btnCancel()->click(); }, photos},
        {"a failure", [&] { release(*m_engine, 1000); }, photos},
        {"photos handed over", [&] {
             // An import while the run is held: the list takes the new photos in their given
             // order, c then a.
             NotificationCenter::defaultCenter().post(notif::kImportImage, {}, {{"fileNames", QStringList{photos[2], photos[0]}}});
         }, QStringList{photos[2], photos[0]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets up a run that waits for cancel and otherwise fails.
        m_engine->holdUntilCancelled = true;
        m_engine->body = [](int, bool cancelled) -> const char* { return cancelled ? nullptr : "Can't stitch images."; };
        // The list is emptied and refilled, so each case starts from the same three photos.
        list->onRemoveAllFiles();
        list->updatePhotos(photos);
        const int started = m_engine->started;
        release(*m_engine, started);   // the next run waits to be let go or cancelled
        list->btnStitch()->click();
        // The new run must have started before the list's state is checked.
        ASSERT_TRUE(waitShared(*m_engine, [&](const FakeEngine::Shared& s) { return s.started == started + 1; }));
        ASSERT_TRUE(list->isHidden());
        // While the list is hidden, the Photos toggle is off.
        ASSERT_FALSE(m_view->btnPhotos()->isChecked());
        ASSERT_TRUE(runUntil([&] { return m_view->btnCancel()->isVisible(); }));
        c.end();
        ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus() && !list->isHidden(); })) << "the list stays hidden";
        // A short pump, in case anything queued would hide the list again.
        runFor(0.1);
        EXPECT_FALSE(list->isHidden());
        EXPECT_TRUE(m_view->btnPhotos()->isChecked());
        EXPECT_EQ(list->imgPaths(), c.listed);
        EXPECT_TRUE(m_view->zoomBar()->isHidden()) << "a zoom bar with nothing to zoom";
        EXPECT_FALSE(m_view->btnDragImg()->isHidden());
        // No stale result is left in the view.
        EXPECT_TRUE(view()->getProcessedImg().isNull());
    }
}

// Photos, in the toolbar and the View menu, brings the list back beside the
// panorama at any time, and the panorama is fitted to the room that is left.
TEST_F(StitchProgressTest, PhotosToggleShowsTheListBesideThePanorama) {
    std::vector<bool> announced;
    // Records each photosShownChanged emission with its value.
    QObject::connect(m_view.get(), &MainView::photosShownChanged, [&](bool shown) { announced.push_back(shown); });
    m_view->photosListView()->updatePhotos({"/x/a.jpg", "/x/b.jpg"});
    m_engine->body = [&](int, bool) -> const char* {
        engine().deliver(viewtest::texturedImage({3000, 1000}), PanoramaInfo{});
        return nullptr;
    };
    m_view->photosListView()->onStitch();
    release(*m_engine, 1);
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus() && !view()->getProcessedImg().isNull(); }));
    // After a good panorama the list stays hidden, and the view keeps its full width.
    EXPECT_TRUE(m_view->photosListView()->isHidden()) << "a good panorama keeps the room";
    const int wide = view()->width();
    const float fitted = view()->getImgScale();

    m_view->btnPhotos()->click();
    // Showing the list narrows the view, and the panorama is refitted smaller.
    ASSERT_TRUE(runUntil([&] { return view()->width() < wide && view()->getImgScale() < fitted; }));
    EXPECT_FALSE(m_view->photosListView()->isHidden());
    EXPECT_FALSE(view()->getProcessedImg().isNull()) << "the panorama stays";
    // The 3000 × 1000 panorama is wide, so fitting makes it as wide as the view.
    EXPECT_NEAR(view()->imageRect().width(), view()->width(), 1.0) << "fitted to the narrower view";
    m_view->setPhotosShown(false);
    ASSERT_TRUE(runUntil([&] { return view()->width() == wide; }));
    // Hiding the list brings back the full width and the first fitted scale.
    EXPECT_NEAR(view()->getImgScale(), fitted, 1e-4);
    EXPECT_FALSE(m_view->btnPhotos()->isChecked());
    // False when the stitch hid the list, true on the click, false on setPhotosShown(false).
    EXPECT_EQ(announced, (std::vector<bool>{false, true, false}));
}

// Photos the panorama had to leave out: a note over the result names them,
// and the photo list marks their cells until the next stitch.
TEST_F(StitchProgressTest, LeftOutPhotosAreNamedAndMarked) {
    testsupport::TempDir dir;
    QStringList photos;
    for (const char* name : {"a.jpg", "stray.jpg", "b.jpg"}) {
        photos << QString::fromStdString(dir.file(name));
        cv::imwrite(photos.back().toStdString(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(90, 60, 30)));
    }
    m_view->photosListView()->updatePhotos(photos);
    // stray.jpg is left out with a best confidence of 0.42 and no other photos named.
    m_engine->outcome.leftOut = {{photos[1].toStdString(), 0.42, {}}};
    m_engine->body = [&](int, bool) -> const char* {
        engine().deliver(viewtest::texturedImage({240, 100}), PanoramaInfo{});
        return nullptr;
    };
    NotificationCenter::defaultCenter().post(notif::kStitch, photos);
    release(*m_engine, 1);
    ASSERT_TRUE(runUntil([&] { return view()->leftOutNote() != nullptr; }));
    auto* text = view()->leftOutNote()->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(QStringLiteral("\"stray.jpg\": no photo overlapped it enough (best match confidence 0.42, needs 1.00).")))
        << text->text().toStdString();
    // Plain text, so file names in the note are never read as markup.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    PhotosListView* list = m_view->photosListView();
    EXPECT_FALSE(list->cellOfPhoto(0)->isLeftOut());
    EXPECT_TRUE(list->cellOfPhoto(1)->isLeftOut());
    EXPECT_FALSE(list->cellOfPhoto(2)->isLeftOut());

    // The note closes; a new stitch clears the marks.
    view()->leftOutNote()->findChild<QPushButton*>()->click();
    ASSERT_TRUE(runUntil([&] { return view()->leftOutNote() == nullptr; }));
    m_engine->outcome.leftOut.clear();
    NotificationCenter::defaultCenter().post(notif::kStitch, photos);
    // The marks are cleared as the stitch is posted, before any pump.
    EXPECT_FALSE(list->cellOfPhoto(1)->isLeftOut());
}

// Photos that make a panorama of their own: the left-out note offers to make
// every group; the panoramas then come in a row, the first shown, each
// shown (to adjust and export) when picked.
TEST_F(StitchProgressTest, OtherGroupsBecomePanoramasInARow) {
    testsupport::TempDir dir;
    QStringList photos;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        photos << QString::fromStdString(dir.file(name));
        cv::imwrite(photos.back().toStdString(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(90, 60, 30)));
    }
    // Builds the info for a panorama made of photos first and first + 1.
    const auto kept = [&](int first) {
        PanoramaInfo info;
        info.keptPaths = {photos[first].toStdString(), photos[first + 1].toStdString()};
        return info;
    };
    // c and d are left out, each naming the other, and two groups are reported.
    m_engine->outcome.leftOut = {{photos[2].toStdString(), 0.2, {photos[3].toStdString()}},
                                 {photos[3].toStdString(), 0.2, {photos[2].toStdString()}}};
    m_engine->outcome.groupsFound = 2;
    std::vector<bool> eachGroup;
    m_engine->body = [&](int run, bool) -> const char* {
        {
            // The options are read under the engine's mutex, since the window writes them from the
            // main thread.
            std::scoped_lock lock(m_engine->mutex);
            eachGroup.push_back(m_engine->options.eachGroup);
            // The run for every group clears the left-out list and delivers two panoramas, the
            // second made of c and d.
            if (run > 0) m_engine->outcome.leftOut.clear();
        }
        engine().deliver(viewtest::texturedImage({240, 100}), kept(0));
        if (run > 0) engine().deliver(viewtest::texturedImage({180, 120}), kept(2));
        return nullptr;
    };
    NotificationCenter::defaultCenter().post(notif::kStitch, photos);
    release(*m_engine, 1);
    ASSERT_TRUE(runUntil([&] { return view()->leftOutNote() != nullptr; }));
    auto* offer = view()->leftOutNote()->findChild<QPushButton*>(QStringLiteral("makeOtherGroups"));
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(view()->groupRow(), nullptr);
    offer->click();
    // Lets the second run, the one for every group, begin.
    release(*m_engine, 2);
    ASSERT_TRUE(runUntil([&] { return view()->groupRow() != nullptr && view()->isEndThreadStatus(); }));
    // Only the run started from the offer asks for every group.
    EXPECT_EQ(eachGroup, (std::vector<bool>{false, true}));
    EXPECT_EQ(view()->leftOutNote(), nullptr) << "nothing is left out of every group";
    EXPECT_EQ(view()->groupCount(), 2);
    EXPECT_EQ(view()->getProcessedImg().size(), QSize(240, 100)) << "the first group is shown";

    auto* second = view()->groupRow()->findChild<QToolButton*>(QStringLiteral("group2"));
    ASSERT_NE(second, nullptr);
    // The button names its group's photo count, and its tooltip names its photos.
    EXPECT_EQ(second->text(), QStringLiteral("2 photos"));
    EXPECT_TRUE(second->toolTip().contains(QStringLiteral("c.jpg")));
    second->click();
    ASSERT_TRUE(runUntil([&] { return view()->getProcessedImg().size() == QSize(180, 120) && view()->isEndThreadStatus(); }));
    EXPECT_EQ(view()->shownGroup(), 1);
    EXPECT_TRUE(second->isChecked());
    // Picking a group shows a panorama already made and starts no run.
    EXPECT_EQ(m_engine->started, 2) << "picking a panorama stitches nothing";
    view()->groupRow()->findChild<QToolButton*>(QStringLiteral("group1"))->click();
    ASSERT_TRUE(runUntil([&] { return view()->getProcessedImg().size() == QSize(240, 100); }));

    // A new stitch of the list takes the row away.
    m_engine->body = nullptr;
    NotificationCenter::defaultCenter().post(notif::kStitch, photos);
    // The row goes as soon as the stitch is posted.
    EXPECT_EQ(view()->groupRow(), nullptr);
}

// The setting to match every pair reaches the stitch.
TEST_F(StitchProgressTest, MatchEveryPairSettingReachesTheStitch) {
    for (const bool exhaustive : {true, false}) {
        // The setting is written before the run, which must read it when it starts.
        UserDefaults::standard().setBool(exhaustive, QString::fromLatin1(ImageProcessView::kExhaustiveKey));
        const int before = m_engine->started;
        stitch();
        // Lets only the run just started go.
        release(*m_engine, before + 1);
        ASSERT_TRUE(waitShared(*m_engine, [&](const FakeEngine::Shared& s) { return s.finished > before; }));
        // The options are read under the engine's mutex.
        std::scoped_lock lock(m_engine->mutex);
        EXPECT_EQ(m_engine->options.registration, exhaustive ? RegistrationMode::Exhaustive : RegistrationMode::Scalable);
    }
}

// A failure says why on a second line, in the person's words.
TEST_F(StitchProgressTest, FailureGivesItsReasonOnASecondLine) {
    // Two photos, with a best match confidence of 0.5, below the 1.00 needed.
    m_engine->outcome = {.kind = StitchOutcome::Kind::TooFewMatches, .photos = {"/x/a.jpg", "/x/b.jpg"}, .bestConfidence = 0.5};
    m_engine->body = [](int, bool) -> const char* { return "Need more pictures."; };
    stitch();
    release(*m_engine, 1);
    ASSERT_TRUE(runUntil([&] { return !m_dialogs->alerts.empty(); }));
    EXPECT_EQ(m_dialogs->alerts[0].alert.messageText, QStringLiteral("Need more pictures."));
    // The reason names the photos by file name only and the confidence with two decimals.
    EXPECT_EQ(m_dialogs->alerts[0].alert.informativeText,
              QStringLiteral("No two photos overlap enough to be joined: the closest were \"a.jpg\" and \"b.jpg\" "
                             "(match confidence 0.50, needs 1.00)."));
}

}  // namespace
