#include "resultview/imageprocessview.h"

#include "adjust/chainrunner.h"
#include "adjust/dither.h"
#include "adjust/sourcecache.h"
#include "base/tempdir.h"
#include "platform/dialogs.h"
#include "platform/filepath.h"
#include "platform/localization.h"
#include "platform/mainthread.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/userdefaults.h"
#include "resultview/busycue.h"
#include "resultview/localizedwording.h"
#include "resultview/stitchresult.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"

#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QVariantMap>

#include <algorithm>
#include <new>

namespace {

constexpr const char* kGenerating = QT_TRANSLATE_NOOP("Seamline", "Panorama photo is being generated.");

// Photos the panorama had to do without, one line each: "\"a.jpg\": why".
QStringList leftOutLines(const StitchOutcome& outcome) {
    const LocalizedWording wording;
    QStringList lines;
    for (const StitchOutcome::LeftOut& l : outcome.leftOut) {
        lines << l10n::localized(QT_TRANSLATE_NOOP("Seamline", "\"%1\": %2."))
                     .arg(QString::fromStdString(wording.fileName(l.path)),
                          QString::fromStdString(leftOutReason(l, outcome.neededConfidence, wording)));
    }
    return lines;
}

// The photos of a set, whatever their order: the key its framing is kept by.
std::vector<std::string> setKey(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The reason part of a ResultWriteError ("path: reason").
QString reasonOf(const ResultWriteError& e) {
    const std::string what = e.what();
    const std::string prefix = e.path() + ": ";
    return QString::fromStdString(what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what);
}

// Where the working file was to go and why it could not, each place tried.
QString workingFolderFailure(const TemporaryDirectoryError& e) {
    QStringList places;
    for (const TemporaryDirectoryError::Attempt& a : e.attempts())
        places << QStringLiteral("\"%1\" (%2)").arg(QString::fromUtf8(a.folder.c_str()), QString::fromUtf8(a.reason.c_str()));
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "The panorama can't be written: no working folder can be made in %1."))
        .arg(places.join(l10n::localized(QT_TRANSLATE_NOOP("Seamline", " or "))));
}

}  // namespace

// What the job's stitch tells the view, on the stitching threads.
class ImageProcessView::JobObserver final : public StitchBackend::Observer {
public:
    explicit JobObserver(ImageProcessView& view) : m_view(view) {}

    void progress(const ProgressReport& report) override { m_view.dealStitchProgress(report); }
    void firstLook(const cv::Mat& preview) override {
        mainthread::run([self = m_view.m_self, preview] {
            if (self) self->showPreview(preview);
        }, mainthread::Wait::No);
    }
    // With every group asked for, each panorama is kept for the row and only
    // the first is shown at once.
    void result(cv::Mat panorama, const PanoramaInfo& info) override {
        if (m_view.m_bEachGroupRun.load() && !m_view.keepGroupResult(panorama, {}, info)) return;
        m_view.dealStitchResult(std::move(panorama), info);
    }
    bool panoramaOnDisk(const DiskPanorama& panorama, const PanoramaInfo& info) override {
        if (m_view.m_bEachGroupRun.load() && !m_view.keepGroupResult({}, panorama, info)) return true;
        m_view.dealLargeStitchResult(panorama, info);
        return true;
    }

private:
    ImageProcessView& m_view;
};

ImageProcessView::ImageProcessView(QWidget* parent) : ImageProcessView(makePanoramaEngineBackend(), parent) {}

ImageProcessView::ImageProcessView(std::unique_ptr<StitchBackend> engine, QWidget* parent)
    : QWidget(parent), m_panoramaEngine(std::move(engine)), m_self(this) {
    initViews();
    initData();
}

void ImageProcessView::initData() {
    releaseImage();
    m_bTreadEndProcess = true;
    m_bTreadStopFlagProcess = false;
    m_vecProcess.clear();
    m_chainRunner = std::make_unique<ChainRunner>([self = m_self](ChainRunner::Result result) {
        auto shared = std::make_shared<ChainRunner::Result>(std::move(result));
        mainthread::run([self, shared] {
            if (self) self->dealAdjusted(shared->generation, shared->image, shared->failure);
        }, mainthread::Wait::No);
    });
    initFraming();
    m_screenRenderer = std::make_unique<ScreenRenderer>([self = m_self](ScreenRenderer::Part part) {
        auto shared = std::make_shared<ScreenRenderer::Part>(std::move(part));
        mainthread::run([self, shared] {
            if (self) self->dealScreenPart(std::move(*shared));
        }, mainthread::Wait::No);
    });
    m_busyCue = new BusyCue(this);
    // Without a worker the view could never stitch; std::thread throws
    // std::system_error then, which is as loud as the failure deserves.
    m_jobObserver = std::make_unique<JobObserver>(*this);
    m_panoramaEngine->setObserver(m_jobObserver.get());
    m_threadProcess = std::thread([this] { processInThread(); });
    addObservers();
}

void ImageProcessView::dealStitchProgress(const ProgressReport& report) {
    // At most ten posts a second, but every change of stage.
    {
        std::scoped_lock lock(m_mutexProgress);
        const auto now = m_clock();
        // Stages told in the same words are one stage to the person.
        const char* words = stageText(report.stage);
        const bool newStage = words != m_pLastProgressWords;
        if (!newStage && report.overall < 1.0 && now - m_lastProgressPost < std::chrono::milliseconds(100)) return;
        m_lastProgressPost = now;
        m_pLastProgressWords = words;
    }
    if (m_bTreadStopFlagProcess.load()) return;
    NotificationCenter::defaultCenter().post(
        notif::kStitchProgress, {},
        QVariantMap{{"stage", l10n::localized(stageText(report.stage))},
                    {"fraction", report.overall},
                    {"composing", report.stage >= Stage::Composing}});
}

void ImageProcessView::dealLargeStitchResult(const DiskPanorama& panorama, const PanoramaInfo& info) {
    const cv::Size size = panorama.size();
    if (double(size.area()) <= m_fProxyThreshold) {
        // Composed in strips to spare memory, but small enough to hold once done.
        cv::Mat bgra;
        bgra = panorama.rows(0, size.height);
        if (bgra.channels() == 3) cv::cvtColor(bgra, bgra, cv::COLOR_BGR2BGRA);
        dealStitchResult(std::move(bgra), info);
        return;
    }
    // Too large to hold: the view shows and adjusts a reduced copy, read from
    // the file a band at a time.
    const double scale = std::min(1.0, std::sqrt(m_fProxyPixels / double(size.area())));
    const cv::Size proxySize(std::max(1, int(size.width * scale)), std::max(1, int(size.height * scale)));
    cv::Mat proxy;
    proxy = panorama.reduced(proxySize);
    if (proxy.channels() == 3) cv::cvtColor(proxy, proxy, cv::COLOR_BGR2BGRA);
    proxy = ditheredToEightBits(proxy);   // a deep panorama is shown and adjusted on screen in 8 bits
    Framing framing;
    {
        std::scoped_lock lock(m_mutexFraming);
        framing = m_framingOfJob;
    }
    {
        std::scoped_lock lock(m_mutexPending);
        m_pendingDisk = panorama;
        m_pendingProxy = std::move(proxy);
        m_pendingInfo = info;
        m_pendingFraming = framing;
    }
    NotificationCenter::defaultCenter().post(notif::kDisplayImage);
    std::scoped_lock lock(m_mutexPending);
    m_pendingDisk = {};
    m_pendingProxy.release();
}

void ImageProcessView::dealStitchResult(cv::Mat panorama, const PanoramaInfo& info) {
    // Written here, on the job's thread; the view takes the pixels from the
    // job rather than decoding the file it was just told about.
    WrittenResult written = writeStitchResult(std::move(panorama));
    Framing framing;
    {
        std::scoped_lock lock(m_mutexFraming);
        framing = m_framingOfJob;
    }
    {
        std::scoped_lock lock(m_mutexPending);
        m_pendingResult = std::move(written);
        m_pendingInfo = info;
        m_pendingFraming = framing;
    }
    NotificationCenter::defaultCenter().post(notif::kDisplayImage);
    std::scoped_lock lock(m_mutexPending);
    m_pendingResult.reset();   // not taken (the view was told to drop it): free it now
}

void ImageProcessView::addObservers() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, notif::kWindowResize, [this](const Notification&) { viewResized(); });
    center.addObserver(this, notif::kDisplayImage, [this](const Notification&) { displayImage(); });
    center.addObserver(this, notif::kStitch, [this](const Notification& n) { dealStitch(n); });
}

ImageProcessView::~ImageProcessView() {
    m_bTearingDown = true;
    // First, so that no post reaches the view while it goes.
    NotificationCenter::defaultCenter().removeObserver(this);
    cancelProcessThread();
    {
        std::scoped_lock lock(m_mutexProtectVectorProcess);
        m_vecProcess.clear();
        m_bTreadExitProcess = true;
    }
    m_condProcess.notify_all();
    if (m_threadProcess.joinable()) m_threadProcess.join();
    // A save under way finishes: the file it writes is whole or not there.
    if (m_threadSave.joinable()) m_threadSave.join();
    if (m_threadDetail.joinable()) m_threadDetail.join();
    m_chainRunner.reset();
    m_framingRunner.reset();   // it asks the engine for its looks
    m_screenRenderer.reset();
    releaseImage();
    m_panoramaEngine.reset();
    // The panels are the window's to place; when nobody took them, they are ours.
    if (m_viewAdjust && !m_viewAdjust->parent()) delete m_viewAdjust.data();
    if (m_viewFraming && !m_viewFraming->parent()) delete m_viewFraming.data();
}

// --- The worker ---------------------------------------------------------------

void ImageProcessView::processInThread() {
    std::unique_lock lock(m_mutexProtectVectorProcess);
    for (;;) {
        m_condProcess.wait(lock, [&] { return m_bTreadExitProcess.load() || !m_vecProcess.empty(); });
        if (m_bTreadExitProcess.load()) return;
        const int32_t code = m_vecProcess.back();
        m_vecProcess.clear();
        // Leaving the queue and becoming busy happen under the lock that
        // stopProcessThread takes, so a stop either finds the command still
        // queued or finds it running with its cancel flag cleared, never in between.
        m_bTreadEndProcess = false;
        m_bTreadStopFlagProcess = false;
        m_panoramaEngine->setCancelFlag(0);
        const uint64_t request = m_nStitchRequests.load();
        lock.unlock();
        dealProcessImage(code);
        // Told once the job is over, unless a newer stitch was asked for
        // meanwhile: the window then knows there is no panorama to wait for.
        mainthread::run([self = m_self, request] {
            if (self && !self->m_bTearingDown.load() && request == self->m_nStitchRequests.load()) emit self->stitchEnded();
        }, mainthread::Wait::No);
        lock.lock();
    }
}

void ImageProcessView::dealProcessImage(int32_t code) {
    if (code == kCommandStitch || code == kCommandRecompose || code == kCommandShowGroup) {
        if (code != kCommandShowGroup) postStatus(l10n::localized(kGenerating));
        QString failure;
        try {
            if (code == kCommandStitch) dealProcessImgFull();
            else if (code == kCommandRecompose) dealRecomposeFull();
            else dealShowGroup();
        } catch (const ResultWriteError& e) {
            failure = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "The panorama can't be written to \"%1\": %2."))
                          .arg(QString::fromUtf8(e.path().c_str()), reasonOf(e));
        } catch (const TemporaryDirectoryError& e) {
            failure = workingFolderFailure(e);
        } catch (...) {
            // Out of memory, OpenCV errors and anything else: the stitch failed.
            failure = QString::fromUtf8(failureHeadline(StitchOutcome::Kind::StageFailed));
        }
        // A stopped job ends silently: its request has been replaced or the view is going.
        if (!failure.isEmpty() && !m_bTreadStopFlagProcess.load()) postFailure(failure);
        postStatus(l10n::localized(""));
    }
    m_bTreadEndProcess = true;
    mainthread::wake();
}

void ImageProcessView::dealProcessImgFull() {
    std::vector<std::string> paths;
    {
        std::scoped_lock lock(m_mutexImgsPath);
        if (m_vImgsPath.size() < 2) return;
        paths = m_vImgsPath;
    }
    {
        std::scoped_lock lock(m_mutexGroups);
        m_vGroups.clear();
    }
    StitchOptions options = stitchOptions();
    {
        std::scoped_lock lock(m_mutexFraming);
        m_framingOfJob = m_framingToCompose;
        options.framing = m_framingOfJob;
    }
    m_panoramaEngine->setOptions(options);
    const char* failure = m_panoramaEngine->stitchImages(std::move(paths));
    if (m_bTreadStopFlagProcess.load()) return;
    const StitchOutcome outcome = m_panoramaEngine->outcome();
    const QString reason = QString::fromStdString(failureReason(outcome, LocalizedWording()));
    // An unreadable photo says all in its one sentence.
    if (outcome.kind == StitchOutcome::Kind::PhotoUnreadable) postFailure(reason);
    else if (failure) postFailure(QString::fromUtf8(failure), reason);
    if (failure) return;
    if (m_bEachGroupRun.load() && groupCount() > 1) {
        mainthread::run([self = m_self] {
            if (self) self->showGroupRow();
        }, mainthread::Wait::No);
    }
    // Photos the panorama had to do without: named over the result and
    // marked in the photo list. When they make panoramas of their own, the
    // note offers to make those too.
    const QStringList lines = leftOutLines(outcome);
    if (lines.isEmpty()) return;
    QStringList leftOutPaths;
    for (const StitchOutcome::LeftOut& l : outcome.leftOut) leftOutPaths << QString::fromUtf8(l.path.c_str());
    const bool offerGroups = !m_bEachGroupRun.load() && outcome.groupsFound > 1;
    mainthread::run([self = m_self, lines, leftOutPaths, offerGroups] {
        if (self) self->showLeftOut(lines, leftOutPaths, offerGroups);
    }, mainthread::Wait::No);
}

StitchOptions ImageProcessView::stitchOptions() {
    StitchOptions options = engineOptions();
    options.eachGroup = m_bEachGroupNext.exchange(false);
    m_bEachGroupRun = options.eachGroup;
    return options;
}

StitchOptions ImageProcessView::engineOptions() {
    StitchOptions options;
    options.registration = UserDefaults::standard().boolForKey(QString::fromLatin1(kExhaustiveKey))
                               ? RegistrationMode::Exhaustive
                               : RegistrationMode::Scalable;
    // The memory budget is the person's setting (megabytes; 0 or none: the
    // engine's own choice), read afresh for each stitch.
    options.memoryLimit = memoryLimitSetting();
    options.workFolder = processTemporaryDirectory();
    options.firstLook = FirstLook::WhenLarger;
    return options;
}

void ImageProcessView::postStatus(const QString& text) {
    NotificationCenter::defaultCenter().post(notif::kUpdateStatusInfo, QVariant(text.isNull() ? QString("") : text));
}

void ImageProcessView::postFailure(const QString& text, const QString& reason) {
    mainthread::run([self = m_self, text, reason] {
        if (!self) return;
        self->endPreview();
        self->dealException(text, reason);
    }, mainthread::Wait::No);
}

void ImageProcessView::cancelStitch() {
    stopProcessThread();
    if (m_bRecomposing) {
        // The panorama stays as it was, with the framing it has.
        restoreResult();
        return;
    }
    endPreview();
}

int32_t ImageProcessView::stopProcessThread() {
    std::scoped_lock lock(m_mutexProtectVectorProcess);
    m_vecProcess.clear();
    m_bTreadStopFlagProcess = true;
    m_panoramaEngine->setCancelFlag(1);
    return 0;
}

int32_t ImageProcessView::cancelProcessThread() {
    stopProcessThread();
    // A job past the engine's last look at the cancel flag may be handing its
    // result to the main thread and waiting for it; waitUntil serves it.
    mainthread::waitUntil([this] { return m_bTreadEndProcess.load(); });
    return 0;
}

void ImageProcessView::queueCommand(int32_t code) {
    {
        std::scoped_lock lock(m_mutexProtectVectorProcess);
        m_vecProcess.push_back(code);
    }
    m_condProcess.notify_all();
}

void ImageProcessView::StitchPhotos() {
    ++m_nStitchRequests;
    cancelProcessThread();
    // Nothing of the previous panorama is of use to the next stitch, which
    // may need all the memory there is.
    releaseBuffers();
    queueCommand(kCommandStitch);
}

void ImageProcessView::releaseBuffers() {
    releaseImage();
    m_chainRunner->releaseBuffers();
    SourceCache::shared().clear();
}

void ImageProcessView::dealStitch(const Notification& notification) {
    const QStringList paths = notification.object.toStringList();
    if (paths.size() < 2) return;
    {
        std::scoped_lock lock(m_mutexImgsPath);
        m_vImgsPath.clear();
        for (const QString& p : paths) m_vImgsPath.push_back(filepath::toBytes(p).toStdString());
    }
    reInitView();
    hideLeftOut();
    forgetGroups();
    releaseImage();
    m_panoramaInfo = {};
    m_infoShown = {};
    // The same photos again keep the framing they had.
    {
        const auto known = m_mapFramings.find(setKey(imagePaths()));
        m_framing = known == m_mapFramings.end() ? Framing{} : known->second;
        std::scoped_lock lock(m_mutexFraming);
        m_framingToCompose = m_framing;
    }
    m_framingOfResult = m_framing;
    m_timerFramingRest->stop();
    m_bRecomposing = false;
    m_framingRunner->drop();
    m_loadedLast = {};
    postFramingShown();
    updateDisplayColours();
    emit processedImageChanged();
    StitchPhotos();
}

std::vector<std::string> ImageProcessView::imagePaths() const {
    std::scoped_lock lock(m_mutexImgsPath);
    return m_vImgsPath;
}

void ImageProcessView::dealException(const QString& text, const QString& reason) {
    if (m_bTearingDown.load()) return;   // the window is closing; nobody is left to read it
    AlertSpec alert;
    if (reason.isEmpty()) {
        alert.informativeText = l10n::localized(text);
    } else {
        alert.messageText = l10n::localized(text);
        alert.informativeText = reason;
    }
    alert.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
    dialogService().runAlert(window(), alert);
}

// --- Left-out photos ------------------------------------------------------------

void ImageProcessView::showLeftOut(const QStringList& lines, const QStringList& paths, bool offerGroups) {
    if (m_bTearingDown.load()) return;
    hideLeftOut();
    // A note over the top of the result that stays until it is closed or the
    // next stitch starts; it never blocks the window.
    auto* note = new QFrame(this);
    note->setObjectName(QStringLiteral("leftOutNote"));
    note->setStyleSheet(QStringLiteral("#leftOutNote { background: rgba(40, 32, 16, 230); border: 1px solid #d9a53a;"
                                       " border-radius: 6px; } QLabel { color: #f3e2bd; }"));
    auto* layout = new QHBoxLayout(note);
    auto* text = new QLabel(note);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Some photos are not in the panorama:")) +
                  QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    auto* close = new QPushButton(QStringLiteral("\u00d7"), note);
    close->setFlat(true);
    close->setAccessibleName(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Close the note")));
    connect(close, &QPushButton::clicked, this, [this] { hideLeftOut(); });
    layout->addWidget(text, 1);
    if (offerGroups) {
        auto* groups = new QPushButton(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Make the Other Groups Too")), note);
        groups->setObjectName(QStringLiteral("makeOtherGroups"));
        groups->setToolTip(l10n::localized(
            QT_TRANSLATE_NOOP("Seamline", "Stitch again, making every group of joined photos its own panorama")));
        connect(groups, &QPushButton::clicked, this, [this] { stitchEveryGroup(); });
        layout->addWidget(groups, 0, Qt::AlignTop);
    }
    layout->addWidget(close, 0, Qt::AlignTop);
    const int width = std::min(std::max(320, this->width() - 40), 720);
    note->setFixedWidth(width);
    note->adjustSize();
    note->move((this->width() - width) / 2, 16);
    note->show();
    note->raise();
    m_viewLeftOutNote = note;
    NotificationCenter::defaultCenter().post(notif::kPhotosLeftOut, {}, QVariantMap{{"fileNames", paths}});
}

void ImageProcessView::hideLeftOut() {
    if (m_viewLeftOutNote) m_viewLeftOutNote->deleteLater();
    m_viewLeftOutNote = nullptr;
}
