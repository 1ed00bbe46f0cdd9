#include "adjust/adjustedimage.h"
#include "adjust/sourcecache.h"
#include "base/tempdir.h"
#include "cli/samplescene.h"
#include "fakeengine.h"
#include "imageio/photoreader.h"
#include "platform/filepath.h"
#include "platform/mainthread.h"
#include "platform/notificationnames.h"
#include "resultview/imageprocessview.h"
#include "resultview/stitchresult.h"
#include "support/scripteddialogs.h"
#include "viewtestsupport.h"

#include <QCoreApplication>
#include <QLabel>

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>

namespace {

const QString kGenerating = QStringLiteral("Panorama photo is being generated.");

void postStitch(const QVariant& object) {
    NotificationCenter::defaultCenter().post(notif::kStitch, object);
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_shared = std::make_shared<FakeEngine::Shared>();
        m_view = std::make_unique<ImageProcessView>(std::make_unique<FakeEngine>(m_shared));
        m_view->resize(400, 300);
    }
    void TearDown() override {
        // Let every run go, so tear-down does not depend on the cancel.
        release(*m_shared, 1000);
        m_view.reset();
    }

    bool idle() const { return m_view->isEndThreadStatus(); }
    // Under the fake engine's lock: the worker may be finishing a run meanwhile.
    int finished() const {
        std::scoped_lock lock(m_shared->mutex);
        return m_shared->finished;
    }
    bool waitStarted(int n) { return waitShared(*m_shared, [n](auto& s) { return s.started >= n; }); }

    viewtest::Watchdog m_watchdog{90};
    viewtest::CacheDirScope m_cache;
    ScopedScriptedDialogs m_dialogs;
    viewtest::Recorder m_recorder{{notif::kUpdateStatusInfo, notif::kDisplayImage}};
    std::shared_ptr<FakeEngine::Shared> m_shared;
    std::unique_ptr<ImageProcessView> m_view;
};

// Idle -> running -> idle, with the status texts around the job.
TEST_F(WorkerTest, StateFollowsOneCommand) {
    EXPECT_TRUE(idle());
    EXPECT_TRUE(m_recorder.statuses().empty());

    postStitch(QStringList{"/photos/a.jpg", "/photos/b.jpg"});
    ASSERT_TRUE(waitStarted(1));
    EXPECT_FALSE(idle());
    EXPECT_EQ(m_recorder.statuses(), std::vector<QString>{kGenerating});
    EXPECT_EQ(m_shared->calls[0], (std::vector<std::string>{"/photos/a.jpg", "/photos/b.jpg"}));

    release(*m_shared, 1);
    ASSERT_TRUE(viewtest::processUntil([&] { return idle(); }));
    EXPECT_EQ(m_recorder.statuses(), (std::vector<QString>{kGenerating, ""}));
    EXPECT_EQ(m_shared->started, 1);
    EXPECT_TRUE(m_dialogs->alerts.empty());
}

// Queued: several codes arrive while a job runs; the next pass serves one.
TEST_F(WorkerTest, QueuedCommandsCoalesceToTheNewest) {
    postStitch(QStringList{"a", "b"});
    ASSERT_TRUE(waitStarted(1));
    for (int i = 0; i < 3; ++i) m_view->queueCommand(ImageProcessView::kCommandStitch);
    EXPECT_FALSE(idle());
    release(*m_shared, 1);
    ASSERT_TRUE(waitStarted(2));
    release(*m_shared, 2);
    ASSERT_TRUE(viewtest::processUntil([&] { return idle() && finished() == 2; }));
    EXPECT_EQ(m_shared->started, 2);
    EXPECT_EQ(m_recorder.statuses(), (std::vector<QString>{kGenerating, "", kGenerating, ""}));
}

// Stopping: a request while a job runs stops it, returns only once it has
// ended, and the new job starts with the new paths.
TEST_F(WorkerTest, RequestDuringARunningJobCancelsItFirst) {
    m_shared->holdUntilCancelled = true;
    postStitch(QStringList{"a", "b"});
    ASSERT_TRUE(waitStarted(1));

    postStitch(QStringList{"c", "d", "e"});
    // Back on the main thread: the first job has ended, having seen the cancel.
    EXPECT_EQ(m_shared->finished, 1);
    EXPECT_TRUE(m_shared->sawCancel[0]);
    ASSERT_TRUE(waitStarted(2));
    EXPECT_EQ(m_shared->calls[1], (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(m_view->imagePaths(), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(m_recorder.statuses(), (std::vector<QString>{kGenerating, "", kGenerating}));
    EXPECT_TRUE(m_dialogs->alerts.empty());
}

// A job that is past its last look at the cancel flag hands its result to the
// main thread and waits for it, just as a new request makes the main thread
// wait for the job. The request must serve the hand-over instead of
// deadlocking, and the stale result must not be shown.
TEST_F(WorkerTest, RequestWhileAFinishedJobDeliversItsResult) {
    m_shared->body = [](int run, bool) -> const char* {
        if (run == 0) {
            viewtest::writeResultFile(viewtest::texturedImage({64, 32}));
            NotificationCenter::defaultCenter().post(notif::kDisplayImage);
        }
        return nullptr;
    };
    postStitch(QStringList{"a", "b"});
    ASSERT_TRUE(waitStarted(1));

    // The new request arrives on the main thread at the moment the worker's
    // hand-over reaches it, i.e. while the worker waits for the main thread.
    struct Interceptor : QObject {
        std::function<void()> fn;
        bool eventFilter(QObject* target, QEvent* event) override {
            if (fn && target == QCoreApplication::instance() && event->type() == QEvent::MetaCall) std::exchange(fn, {})();
            return false;
        }
    } interceptor;
    bool returned = false;
    interceptor.fn = [&] {
        postStitch(QStringList{"c", "d"});
        returned = true;
    };
    QCoreApplication::instance()->installEventFilter(&interceptor);
    release(*m_shared, 1);
    ASSERT_TRUE(viewtest::processUntil([&] { return returned; }));
    QCoreApplication::instance()->removeEventFilter(&interceptor);

    EXPECT_EQ(m_shared->finished, 1);
    EXPECT_EQ(m_recorder.named(notif::kDisplayImage).size(), 1u);
    EXPECT_TRUE(m_view->getProcessedImg().isNull()) << "the cancelled job's result was shown";
    ASSERT_TRUE(waitStarted(2));
    EXPECT_EQ(m_shared->calls[1], (std::vector<std::string>{"c", "d"}));
    // The second job's result is shown.
    m_shared->body = [](int, bool) -> const char* {
        viewtest::writeResultFile(viewtest::texturedImage({80, 40}));
        NotificationCenter::defaultCenter().post(notif::kDisplayImage);
        return nullptr;
    };
    release(*m_shared, 2);
    ASSERT_TRUE(viewtest::processUntil([&] { return idle() && !m_view->getProcessedImg().isNull(); }));
    EXPECT_EQ(m_view->getProcessedImg().size(), QSize(80, 40));
}

TEST_F(WorkerTest, TearDownDuringAJobStopsItWithoutHanging) {
    m_shared->holdUntilCancelled = true;
    postStitch(QStringList{"a", "b"});
    ASSERT_TRUE(waitStarted(1));
    m_view.reset();
    EXPECT_EQ(m_shared->finished, 1);
    EXPECT_TRUE(m_shared->sawCancel[0]);
    EXPECT_EQ(m_recorder.statuses(), (std::vector<QString>{kGenerating, ""}));
}

TEST_F(WorkerTest, EveryOutcomeEndsWithOneEmptyStatusAndTheRightAlert) {
    struct Case {
        const char* name;
        std::function<const char*()> body;
        QString alert;   // empty: none
    };
    const Case cases[] = {
        {"success", [] { return nullptr; }, {}},
        {"failure text", [] { return "Need more pictures."; }, "Need more pictures."},
        {"OpenCV error", []() -> const char* { CV_Error(cv::Error::StsBadArg, "boom"); }, "Can't stitch images."},
        {"out of memory", []() -> const char* { throw std::bad_alloc(); }, "Can't stitch images."},
        {"unreadable photo",
         [this]() -> const char* {
             m_shared->outcome = {.kind = StitchOutcome::Kind::PhotoUnreadable, .photos = {"/photos/broken.jpg"},
                                  .readReason = PhotoReadError::Reason::Damaged};
             return "Can't stitch images.";
         },
         "The photo \"/photos/broken.jpg\" can't be read: damaged image file."},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        m_dialogs->alerts.clear();
        m_shared->outcome = {};
        m_shared->body = [&](int, bool) { return c.body(); };
        postStitch(QStringList{"a", "b"});
        release(*m_shared, ++run);
        ASSERT_TRUE(viewtest::processUntil([&] {
            return idle() && finished() == run && m_dialogs->alerts.size() == (c.alert.isEmpty() ? 0u : 1u);
        }));
        EXPECT_EQ(m_recorder.statuses(), (std::vector<QString>{kGenerating, ""}));
        if (!c.alert.isEmpty()) {
            EXPECT_EQ(m_dialogs->alerts[0].alert.informativeText, c.alert);
            EXPECT_EQ(m_dialogs->alerts[0].alert.messageText, QString());
            EXPECT_EQ(m_dialogs->alerts[0].alert.defaultButton, "OK");
            EXPECT_TRUE(m_dialogs->alerts[0].alert.alternateButton.isEmpty());
        }
        EXPECT_TRUE(m_view->getProcessedImg().isNull());
    }
}

// Requests with fewer than two paths change nothing at all.
TEST_F(WorkerTest, RequestsWithoutTwoPathsAreIgnored) {
    m_shared->body = [](int, bool) -> const char* {
        viewtest::writeResultFile(viewtest::texturedImage({60, 30}));
        NotificationCenter::defaultCenter().post(notif::kDisplayImage);
        return nullptr;
    };
    postStitch(QStringList{"a", "b"});
    release(*m_shared, 1);
    ASSERT_TRUE(viewtest::processUntil([&] { return idle() && !m_view->getProcessedImg().isNull(); }));
    m_view->setSliderValues({.brightness = 12});
    ASSERT_TRUE(m_view->waitForAdjustments());
    const QImage shown = m_view->getProcessedImg();
    m_recorder.clear();

    for (const QVariant& object : {QVariant(), QVariant(QStringList{}), QVariant(QStringList{"only"})}) {
        postStitch(object);
        EXPECT_EQ(m_view->imagePaths(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(m_view->sliderValues(), (SliderValues{.brightness = 12}));
        EXPECT_EQ(m_view->getProcessedImg(), shown);
    }
    viewtest::processUntil([] { return false; }, 0.05);   // lets anything queued run
    EXPECT_TRUE(m_recorder.statuses().empty());
    EXPECT_EQ(m_shared->started, 1);
}

TEST_F(WorkerTest, AcceptedRequestResetsSlidersDropsTheImageAndHidesThePlaceholder) {
    QWidget placeholder;
    placeholder.show();
    m_view->setDragImageView(&placeholder);
    viewtest::writeResultFile(viewtest::texturedImage({60, 30}));
    m_view->refreshProcessedImg();
    m_view->setSliderValues({.saturation = 5, .tint = -7});
    ASSERT_FALSE(m_view->getProcessedImg().isNull());

    postStitch(QStringList{QString::fromUtf8("/fotos/\xC3\xA9t\xC3\xA9 1.jpg"), "/fotos/b.jpg",
                           filepath::fromBytes("/fotos/\xE9t\xE9 2.jpg")});
    EXPECT_TRUE(m_view->getProcessedImg().isNull());
    EXPECT_EQ(m_view->sliderValues(), SliderValues{});
    int valueLabels = 0;
    for (QLabel* label : m_view->adjustmentPanel()->findChildren<QLabel*>()) {
        bool numeric = false;
        const int value = label->text().toInt(&numeric);
        if (!numeric) continue;
        EXPECT_EQ(value, 0);
        ++valueLabels;
    }
    EXPECT_EQ(valueLabels, 7);
    EXPECT_TRUE(placeholder.isHidden());
    ASSERT_TRUE(waitStarted(1));
    EXPECT_EQ(m_shared->calls[0][0], "/fotos/\xC3\xA9t\xC3\xA9 1.jpg");   // UTF-8 bytes
    EXPECT_EQ(m_shared->calls[0][2], "/fotos/\xE9t\xE9 2.jpg");             // a Latin-1 name's own bytes
}

// With no cache folder and no temporary folder to write the working file in,
// the alert says so and where, not "Can't stitch images.".
TEST_F(WorkerTest, NoWorkingFolderIsReportedWithThePlacesTried) {
    const std::string blocker = m_cache.dir().file("a-file");
    std::ofstream(blocker) << "not a folder";
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("XDG_CACHE_HOME", (blocker + "/cache").c_str(), 1);
    ::setenv("TMPDIR", blocker.c_str(), 1);
    resetTemporaryDirectory();
    m_shared->body = [](int, bool) -> const char* {
        writeStitchResult(viewtest::texturedImage({60, 30}));
        return nullptr;
    };
    postStitch(QStringList{"a", "b"});
    release(*m_shared, 1);
    const bool alerted = viewtest::processUntil([&] { return idle() && !m_dialogs->alerts.empty(); });
    ::setenv("XDG_CACHE_HOME", m_cache.dir().path().c_str(), 1);
    if (oldTmp) ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
    resetTemporaryDirectory();
    ASSERT_TRUE(alerted);
    const QString text = m_dialogs->alerts[0].alert.informativeText;
    EXPECT_TRUE(text.startsWith("The panorama can't be written")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(blocker + "/cache/seamline/tmp"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(blocker) + "\" (Not a directory)")) << text.toStdString();
}

// The previous panorama is of no use to the next stitch, which may need all
// the memory there is: accepting a request lets go of the displayed image,
// the chain's buffers and the decoded file.
TEST_F(WorkerTest, AcceptedRequestReleasesThePreviousPanorama) {
    viewtest::writeResultFile(viewtest::texturedImage({1200, 800}));
    m_view->refreshProcessedImg();
    m_view->setSliderValues({.brightness = 20, .sharpen = 10});
    ASSERT_TRUE(m_view->waitForAdjustments());
    m_view->setSliderValues({.brightness = 25});
    ASSERT_TRUE(m_view->waitForAdjustments());
    ASSERT_GT(pooledImageBytes(), 0u);
    ASSERT_GT(SourceCache::shared().heldBytes(), 0u);

    postStitch(QStringList{"a", "b"});
    EXPECT_TRUE(m_view->getProcessedImg().isNull());
    EXPECT_EQ(pooledImageBytes(), 0u) << "the chain's buffers or the shown image are still held";
    EXPECT_EQ(SourceCache::shared().heldBytes(), 0u) << "the decoded file is still held";
    ASSERT_TRUE(waitStarted(1));
}

// A save that ends while the view is being torn down (its destructor serves
// the main thread's queue while it waits for the worker) reports to nobody.
TEST_F(WorkerTest, SaveEndingDuringTearDownReportsToNobody) {
    viewtest::writeResultFile(viewtest::texturedImage({300, 200}));
    m_view->refreshProcessedImg();
    m_shared->holdUntilCancelled = true;
    postStitch(QStringList{"a", "b"});
    ASSERT_TRUE(waitStarted(1));
    viewtest::writeResultFile(viewtest::texturedImage({300, 200}));
    m_view->refreshProcessedImg();   // the shown image, while the job runs
    ASSERT_FALSE(m_view->getProcessedImg().isNull());

    const std::string path = m_cache.dir().file("late.png");
    int reports = 0;
    ASSERT_TRUE(m_view->beginSaveImage(QString::fromStdString(path), [&](bool, const QString&) { ++reports; }));
    // Not serving the main thread: the report waits in its queue.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) mainthread::sleepFor(0.01);
    ASSERT_TRUE(std::filesystem::exists(path));
    mainthread::sleepFor(0.1);   // the saving thread queues its report right after the rename
    m_view.reset();
    viewtest::processUntil([] { return false; }, 0.05);
    EXPECT_EQ(reports, 0);
}

// The real engine, end to end: "Stitch" -> job -> "displayImage" -> shown.
TEST(WorkerEndToEnd, StitchesTheBuiltInSampleIntoTheView) {
    viewtest::Watchdog watchdog(300);
    viewtest::CacheDirScope cache;
    ScopedScriptedDialogs dialogs;
    viewtest::Recorder recorder{{notif::kUpdateStatusInfo, notif::kScaleRangeChanged}};
    ImageProcessView view;
    view.resize(800, 600);
    std::vector<std::string> photos = samplescene::write(cache.dir().file("sample"));
    QStringList paths;
    for (const std::string& p : photos) paths << QString::fromStdString(p);

    const uint64_t decodes = SourceCache::shared().decodeCount();
    postStitch(paths);
    ASSERT_TRUE(viewtest::processUntil([&] { return view.isEndThreadStatus() && !view.getProcessedImg().isNull(); }, 240));
    EXPECT_TRUE(dialogs->alerts.empty());
    // The written image was handed over with the file: no second decode.
    EXPECT_EQ(SourceCache::shared().decodeCount(), decodes);
    EXPECT_EQ(recorder.statuses(), (std::vector<QString>{kGenerating, ""}));
    EXPECT_EQ(recorder.named(notif::kScaleRangeChanged).size(), 1u);

    const cv::Mat file = cv::imread(stitchResultPath(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(file.type(), CV_8UC4);
    const QImage shown = view.getProcessedImg();
    ASSERT_EQ(shown.size(), QSize(file.cols, file.rows));
    EXPECT_GT(file.cols, 800);   // wider than one shot
    const cv::Mat shownMat(shown.height(), shown.width(), CV_8UC4, const_cast<uchar*>(shown.constBits()),
                           size_t(shown.bytesPerLine()));
    EXPECT_EQ(cv::norm(shownMat, file, cv::NORM_INF), 0);
    EXPECT_GT(view.getImgScale(), 0.f);
    // The engine's description came along with the pixels.
    EXPECT_EQ(view.panoramaInfo().keptPaths, photos);
    EXPECT_EQ(view.panoramaInfo().crop.size(), cv::Size(file.cols, file.rows));
}

// A file system of its own, a few kilobytes large, mounted for the life of
// the object (root only; active() tells whether it is there).
class TinyFileSystem {
public:
    explicit TinyFileSystem(const std::string& where) : m_where(where) {
        std::filesystem::create_directories(where);
        m_bMounted = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
    }
    ~TinyFileSystem() {
        if (m_bMounted) ::umount2(m_where.c_str(), MNT_DETACH);
    }
    TinyFileSystem(const TinyFileSystem&) = delete;
    TinyFileSystem& operator=(const TinyFileSystem&) = delete;
    bool active() const { return m_bMounted; }

private:
    std::string m_where;
    bool m_bMounted = false;
};

// A result file that a full disk refuses, through the real engine: the
// alert gives the disk's own words, not the stitcher giving up.
TEST(ImageProcessViewEngine, ResultFileOnAFullDiskIsReportedAsSuch) {
    viewtest::Watchdog watchdog{300};
    viewtest::CacheDirScope cache;
    ScopedScriptedDialogs dialogs;
    std::vector<std::string> photos = samplescene::write(cache.dir().file("sample"));
    const std::string full = cache.dir().file("full");
    const TinyFileSystem disk(full);
    if (!disk.active()) GTEST_SKIP() << "mounting a small file system needs root";
    ::setenv("XDG_CACHE_HOME", full.c_str(), 1);
    resetTemporaryDirectory();
    {
        ImageProcessView view;
        QStringList paths;
        for (const std::string& p : photos) paths << QString::fromStdString(p);
        postStitch(paths);
        ASSERT_TRUE(viewtest::processUntil([&] { return view.isEndThreadStatus() && !dialogs->alerts.empty(); }, 240));
        EXPECT_TRUE(view.getProcessedImg().isNull());
    }
    const QString text = dialogs->alerts[0].alert.informativeText;
    EXPECT_EQ(text, QStringLiteral("The panorama can't be written to \"%1\": %2.")
                        .arg(QString::fromStdString(stitchResultPath()), QString::fromUtf8(std::strerror(ENOSPC))));
    EXPECT_FALSE(text.contains(QLatin1String("gave up"))) << text.toStdString();
    resetTemporaryDirectory();
}

}  // namespace
