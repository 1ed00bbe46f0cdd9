#include "resultview/imageprocessview.h"

#include "engine/panoramaengine.h"
#include "engine/photoreader.h"
#include "engine/stitchresult.h"
#include "platform/dialogs.h"
#include "platform/filepath.h"
#include "platform/localization.h"
#include "platform/mainthread.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/tempdir.h"
#include "resultview/chainrunner.h"
#include "resultview/sourcecache.h"

#include <QStringList>

#include <new>

namespace {

constexpr const char* kGenerating = QT_TRANSLATE_NOOP("Seamline", "Panorama photo is being generated.");

// The engine knows no Qt and words its failures in plain English; they are
// translated when shown, and listed here so that the translation tools find them.
[[maybe_unused]] constexpr const char* kEngineTexts[] = {
    QT_TRANSLATE_NOOP("Seamline", "Need more pictures."),
    QT_TRANSLATE_NOOP("Seamline", "Can't stitch images."),
    QT_TRANSLATE_NOOP("Seamline", "file not found"),
    QT_TRANSLATE_NOOP("Seamline", "not a regular file"),
    QT_TRANSLATE_NOOP("Seamline", "permission denied"),
    QT_TRANSLATE_NOOP("Seamline", "image too large"),
    QT_TRANSLATE_NOOP("Seamline", "damaged image file"),
    QT_TRANSLATE_NOOP("Seamline", "not a readable image"),
};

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
    // Without a worker the view could never stitch; std::thread throws
    // std::system_error then, which is as loud as the failure deserves.
    m_threadProcess = std::thread([this] { processInThread(); });
    addObservers();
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
    m_chainRunner.reset();
    releaseImage();
    m_panoramaEngine.reset();
    // The panel is the window's to place; when nobody took it, it is ours.
    if (m_viewAdjust && !m_viewAdjust->parent()) delete m_viewAdjust.data();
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
        lock.unlock();
        dealProcessImage(code);
        lock.lock();
    }
}

void ImageProcessView::dealProcessImage(int32_t code) {
    if (code == kCommandStitch) {
        postStatus(l10n::localized(kGenerating));
        QString failure;
        try {
            dealProcessImgFull();
        } catch (const PhotoReadError& e) {
            failure = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "The photo \"%1\" can't be read: %2."))
                          .arg(QString::fromUtf8(e.path().c_str()), l10n::localized(PhotoReadError::reasonText(e.reason())));
        } catch (const ResultWriteError& e) {
            failure = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "The panorama can't be written to \"%1\": %2."))
                          .arg(QString::fromUtf8(e.path().c_str()), reasonOf(e));
        } catch (const TemporaryDirectoryError& e) {
            failure = workingFolderFailure(e);
        } catch (...) {
            // OpenCV errors, out of memory and anything else: the stitch failed.
            failure = QString::fromUtf8(PanoramaEngine::kCantStitch);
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
    const char* failure = m_panoramaEngine->stitchImages(std::move(paths));
    if (failure && !m_bTreadStopFlagProcess.load()) postFailure(QString::fromUtf8(failure));
}

void ImageProcessView::postStatus(const QString& text) {
    NotificationCenter::defaultCenter().post(notif::kUpdateStatusInfo, QVariant(text.isNull() ? QString("") : text));
}

void ImageProcessView::postFailure(const QString& text) {
    mainthread::run([self = m_self, text] {
        if (self) self->dealException(text);
    }, mainthread::Wait::No);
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
    releaseImage();
    emit processedImageChanged();
    StitchPhotos();
}

std::vector<std::string> ImageProcessView::imagePaths() const {
    std::scoped_lock lock(m_mutexImgsPath);
    return m_vImgsPath;
}

void ImageProcessView::dealException(const QString& text) {
    if (m_bTearingDown.load()) return;   // the window is closing; nobody is left to read it
    AlertSpec alert;
    alert.informativeText = l10n::localized(text);
    alert.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
    dialogService().runAlert(window(), alert);
}
