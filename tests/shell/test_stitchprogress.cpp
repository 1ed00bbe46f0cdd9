// What the window shows while a stitch runs and when it ends: the stage and
// a progress bar with Cancel, the time left once composing has begun, the
// first look with its badge, and the photos left out.

#include "photolist/photoslistview.h"
#include "photolist/thumbnailcell.h"
#include "platform/mainthread.h"
#include "platform/notificationnames.h"
#include "resultview/fakeengine.h"
#include "resultview/viewtestsupport.h"
#include "shell/mainview.h"
#include "shelltestsupport.h"
#include "support/scripteddialogs.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace {

using shelltest::runFor;
using shelltest::runUntil;

class StitchProgressTest : public shelltest::AppIdentity {
protected:
    void SetUp() override {
        AppIdentity::SetUp();
        m_engine = std::make_shared<FakeEngine::Shared>();
        m_view = std::make_unique<MainView>(std::make_unique<FakeEngine>(m_engine));
        m_view->resize(1200, 760);
        m_view->show();
        m_view->initView();
    }
    void TearDown() override {
        release(*m_engine, 1000);
        m_view.reset();
        AppIdentity::TearDown();
    }
    void stitch() { NotificationCenter::defaultCenter().post(notif::kStitch, QStringList{"a.jpg", "b.jpg", "c.jpg"}); }
    ImageProcessView* view() const { return m_view->processImgView(); }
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
    m_view->setClock([&] { return start + std::chrono::milliseconds(milliseconds.load()); });
    std::mutex mutex;
    std::condition_variable changed;
    bool composing = false, looked = false;
    std::atomic<bool> reported{false};
    m_engine->body = [&](int, bool) -> const char* {
        engine().report({Stage::Matching, 0.5, 0.25});
        reported = true;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return composing; });
        }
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
    release(*m_engine, 1);
    ASSERT_TRUE(runUntil([&] { return reported && m_view->progressBar()->value() == 250; }));
    EXPECT_TRUE(m_view->progressBar()->isVisible());
    EXPECT_TRUE(m_view->btnCancel()->isVisible());
    EXPECT_EQ(m_view->labelStatusInfo()->text(), QStringLiteral("Matching photos: 25 %"));
    {
        std::scoped_lock lock(mutex);
        composing = true;
    }
    changed.notify_all();
    ASSERT_TRUE(runUntil([&] { return m_view->labelStatusInfo()->text().contains(QStringLiteral("left")); }));
    EXPECT_TRUE(m_view->labelStatusInfo()->text().startsWith(QStringLiteral("Composing the panorama: ")));
    {
        std::scoped_lock lock(mutex);
        looked = true;
    }
    changed.notify_all();
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus() && m_view->labelStatusInfo()->isHidden(); }));
    EXPECT_FALSE(m_view->progressBar()->isVisible());
    EXPECT_FALSE(m_view->btnCancel()->isVisible());
}

TEST(RemainingText, OnlyOnceItCanBeTold) {
    EXPECT_TRUE(MainView::remainingText(0.51, 0.5, 0.5).isEmpty()) << "under a second";
    EXPECT_TRUE(MainView::remainingText(0.505, 0.5, 3).isEmpty()) << "too little done";
    EXPECT_EQ(MainView::remainingText(0.6, 0.5, 10), QStringLiteral("about 40 s left"));
    EXPECT_EQ(MainView::remainingText(0.6, 0.5, 100), QStringLiteral("about 7 min left"));
}

// Cancel stops the job at once and leaves no alert behind.
TEST_F(StitchProgressTest, CancelStopsTheRunningStitch) {
    m_engine->holdUntilCancelled = true;
    m_engine->body = [](int, bool cancelled) -> const char* { return cancelled ? nullptr : "Can't stitch images."; };
    stitch();
    ASSERT_TRUE(waitShared(*m_engine, [](const FakeEngine::Shared& s) { return s.started == 1; }));
    ASSERT_TRUE(runUntil([&] { return m_view->btnCancel()->isVisible(); }));
    m_view->btnCancel()->click();
    ASSERT_TRUE(waitShared(*m_engine, [](const FakeEngine::Shared& s) { return s.finished == 1; }));
    EXPECT_TRUE(m_engine->sawCancel[0]);
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus(); }));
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
    EXPECT_FALSE(m_view->btnExport()->isEnabled());
    EXPECT_FALSE(view()->adjustmentPanel()->isEnabled());
    {
        std::scoped_lock lock(mutex);
        go = true;
    }
    changed.notify_all();
    ASSERT_TRUE(runUntil([&] { return view()->isEndThreadStatus() && !view()->isShowingPreview(); }));
    EXPECT_EQ(view()->getProcessedImg().size(), QSize(240, 100));
    EXPECT_TRUE(m_view->btnExport()->isEnabled());
    EXPECT_TRUE(view()->adjustmentPanel()->isEnabled());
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
    EXPECT_FALSE(list->cellOfPhoto(1)->isLeftOut());
}

// A failure says why on a second line, in the person's words.
TEST_F(StitchProgressTest, FailureGivesItsReasonOnASecondLine) {
    m_engine->outcome = {.kind = StitchOutcome::Kind::TooFewMatches, .photos = {"/x/a.jpg", "/x/b.jpg"}, .bestConfidence = 0.5};
    m_engine->body = [](int, bool) -> const char* { return "Need more pictures."; };
    stitch();
    release(*m_engine, 1);
    ASSERT_TRUE(runUntil([&] { return !m_dialogs->alerts.empty(); }));
    EXPECT_EQ(m_dialogs->alerts[0].alert.messageText, QStringLiteral("Need more pictures."));
    EXPECT_EQ(m_dialogs->alerts[0].alert.informativeText,
              QStringLiteral("No two photos overlap enough to be joined: the closest were \"a.jpg\" and \"b.jpg\" "
                             "(match confidence 0.50, needs 1.00)."));
}

}  // namespace
