// ImageProcessView: the sliders, loading a result, the adjustment chain and saving.

#include "resultview/imageprocessview.h"

#include "adjust/chainrunner.h"
#include "adjust/dither.h"
#include "adjust/filterchain.h"
#include "adjust/sourcecache.h"
#include "base/terminaltext.h"
#include "export/imagesaver.h"
#include "export/panoramaexport.h"
#include "platform/dialogs.h"
#include "platform/displaycolour.h"
#include "platform/localization.h"
#include "platform/mainthread.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/userdefaults.h"
#include "resultview/busycue.h"
#include "resultview/stitchresult.h"

#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVariantMap>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "QImage::Format_ARGB32 is B, G, R, A in memory only on little-endian machines");

// A QImage over the matrix's pixels, keeping the matrix alive as long as any
// copy of the image lives. The const constructor makes Qt copy rather than
// write should anyone ask for writable bits.
QImage wrapBgra(const cv::Mat& bgra) {
    if (bgra.empty()) return {};
    auto* keep = new cv::Mat(bgra);
    return QImage(static_cast<const uchar*>(keep->data), keep->cols, keep->rows, qsizetype(keep->step),
                  QImage::Format_ARGB32, [](void* info) { delete static_cast<cv::Mat*>(info); }, keep);
}

// What was left out on the way (a photo's damaged metadata, say) is worth a
// line but no alert: the panorama itself is fine.
void printNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) std::fprintf(stderr, "seamline: note: %s\n", terminalText(note).c_str());
}

// A deep panorama's own pixels for `job`, read from `deepFile` (nothing to
// do without one); false, with `error`, when the file cannot be read.
bool withDeepImage(PanoramaExport& job, const std::string& deepFile, std::string* error) {
    if (deepFile.empty()) return true;
    job.image = readStitchResult(deepFile);
    if (!job.image.empty()) return true;
    if (error) *error = QT_TRANSLATE_NOOP("Seamline", "the panorama's own file could not be read");
    return false;
}

// Writes the panorama of `job` to `path` in the format its extension names,
// with what the panorama's description gives (nothing for a result nobody
// described, no photos known), and tells what was left out. Any thread.
bool writePanorama(const QString& path, PanoramaExport job, const PanoramaInfo& info, bool keepPhotoMetadata,
                   std::string* error) {
    const std::string file = QFile::encodeName(path).toStdString();
    std::vector<std::string> notes;
    job.format = formatForPath(file);
    job.metadata = SaveMetadata{info.keptPaths.empty() ? nullptr : &info, keepPhotoMetadata, &notes};
    const bool saved = exportPanorama(file, job, error);
    printNotes(notes);
    return saved;
}

}  // namespace

double ImageProcessView::memoryLimitSetting() {
    const qint64 limitMB = UserDefaults::standard().integerForKey(QString::fromLatin1(kMemoryLimitKey));
    return limitMB > 0 ? double(limitMB) * 1024 * 1024 : 0;
}

namespace {

QString saveFailureText(const QString& path, const std::string& error) {
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "\"%1\": %2."))
        .arg(path, l10n::localized(QString::fromStdString(error)));
}

QString adjustmentFailureText() {
    return l10n::localized(QT_TRANSLATE_NOOP(
        "Seamline", "The adjustments could not be applied (out of memory), so the image shown is not what the "
                    "sliders say. Move a slider to try again."));
}

std::string resultPath() {
    try {
        return stitchResultPath();
    } catch (const std::runtime_error&) {
        return {};
    }
}

}  // namespace

void ImageProcessView::initViews() {
    m_viewAdjust = new QWidget;
    auto* grid = new QGridLayout(m_viewAdjust);
    struct Row {
        const char* caption;
        QLabel** label;
        QSlider** slider;
        QLabel** value;
        void (ImageProcessView::*action)();
    };
    const Row rows[] = {
        {QT_TRANSLATE_NOOP("Seamline", "Saturation"), &m_labelSaturation, &m_sliderSaturation, &m_labelSaturationValue, &ImageProcessView::onSaturationSlider},
        {QT_TRANSLATE_NOOP("Seamline", "Brightness"), &m_labelBrightness, &m_sliderBrightness, &m_labelBrightnessValue, &ImageProcessView::onBrightnessSlider},
        {QT_TRANSLATE_NOOP("Seamline", "Contrast"), &m_labelContrast, &m_sliderContrast, &m_labelContrastValue, &ImageProcessView::onContrastSlider},
        {QT_TRANSLATE_NOOP("Seamline", "Exposure"), &m_labelExposure, &m_sliderExposure, &m_labelExposureValue, &ImageProcessView::onExposureSlider},
        {QT_TRANSLATE_NOOP("Seamline", "Sharpen"), &m_labelSharpen, &m_sliderSharpen, &m_labelSharpenValue, &ImageProcessView::onSharpenSlider},
        {QT_TRANSLATE_NOOP("Seamline", "Temperature"), &m_labelTemperature, &m_sliderTemperature, &m_labelTemperatureValue, &ImageProcessView::onTemperatureSlider},
        {QT_TRANSLATE_NOOP("Seamline", "Tint"), &m_labelTint, &m_sliderTint, &m_labelTintValue, &ImageProcessView::onTintSlider},
    };
    int r = 0;
    for (const Row& row : rows) {
        *row.label = new QLabel(l10n::localized(row.caption), m_viewAdjust);
        *row.slider = new QSlider(Qt::Horizontal, m_viewAdjust);
        (*row.slider)->setRange(-100, 100);
        (*row.slider)->setValue(0);
        *row.value = new QLabel(QString::asprintf("%d", 0), m_viewAdjust);
        (*row.value)->setMinimumWidth((*row.value)->fontMetrics().horizontalAdvance(QStringLiteral("-100")));
        (*row.value)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(*row.label, r, 0);
        grid->addWidget(*row.slider, r, 1);
        grid->addWidget(*row.value, r, 2);
        connect(*row.slider, &QSlider::valueChanged, this, row.action);
        ++r;
    }
    grid->setRowStretch(r, 1);
}

void ImageProcessView::onSaturationSlider() { onSlider(m_sliderSaturation, m_labelSaturationValue); }
void ImageProcessView::onBrightnessSlider() { onSlider(m_sliderBrightness, m_labelBrightnessValue); }
void ImageProcessView::onContrastSlider() { onSlider(m_sliderContrast, m_labelContrastValue); }
void ImageProcessView::onExposureSlider() { onSlider(m_sliderExposure, m_labelExposureValue); }
void ImageProcessView::onSharpenSlider() { onSlider(m_sliderSharpen, m_labelSharpenValue); }
void ImageProcessView::onTemperatureSlider() { onSlider(m_sliderTemperature, m_labelTemperatureValue); }
void ImageProcessView::onTintSlider() { onSlider(m_sliderTint, m_labelTintValue); }

void ImageProcessView::onSlider(QSlider* slider, QLabel* valueLabel) {
    valueLabel->setText(QString::asprintf("%d", slider->value()));
    if (!m_imgProcessed.isNull()) filter();
}

SliderValues ImageProcessView::sliderValues() const {
    SliderValues v;
    if (!m_viewAdjust) return v;
    v.saturation = m_sliderSaturation->value();
    v.brightness = m_sliderBrightness->value();
    v.contrast = m_sliderContrast->value();
    v.exposure = m_sliderExposure->value();
    v.sharpen = m_sliderSharpen->value();
    v.temperature = m_sliderTemperature->value();
    v.tint = m_sliderTint->value();
    return v;
}

void ImageProcessView::setSliderValues(const SliderValues& v) {
    if (!m_viewAdjust) return;
    m_sliderSaturation->setValue(v.saturation);
    m_sliderBrightness->setValue(v.brightness);
    m_sliderContrast->setValue(v.contrast);
    m_sliderExposure->setValue(v.exposure);
    m_sliderSharpen->setValue(v.sharpen);
    m_sliderTemperature->setValue(v.temperature);
    m_sliderTint->setValue(v.tint);
}

void ImageProcessView::reInitView() {
    if (m_viewDragImg) m_viewDragImg->hide();
    if (m_viewAdjust) {
        const std::pair<QSlider*, QLabel*> pairs[] = {
            {m_sliderSaturation, m_labelSaturationValue}, {m_sliderBrightness, m_labelBrightnessValue},
            {m_sliderContrast, m_labelContrastValue},     {m_sliderExposure, m_labelExposureValue},
            {m_sliderSharpen, m_labelSharpenValue},       {m_sliderTemperature, m_labelTemperatureValue},
            {m_sliderTint, m_labelTintValue},
        };
        for (const auto& [slider, label] : pairs) {
            const QSignalBlocker block(slider);
            slider->setValue(0);
            label->setText(QString::asprintf("%d", slider->value()));
        }
    }
    update();
}

void ImageProcessView::filter() {
    if (m_imgProcessed.isNull()) return;
    // Counted now, so waitForAdjustments() knows a newer image is due; sent
    // once the current burst of slider changes is over (several sliders set
    // in one go cost one run).
    ++m_nRequestedGeneration;
    updateBusyCue();
    if (m_bFilterPending) return;
    m_bFilterPending = true;
    mainthread::run([self = m_self] {
        if (self) self->sendFilterRequest();
    }, mainthread::Wait::No);
}

void ImageProcessView::sendFilterRequest() {
    m_bFilterPending = false;
    if (m_bTearingDown.load() || m_imgProcessed.isNull()) return;
    ChainRunner::Request request;
    request.generation = m_nRequestedGeneration;
    // A proxy is the source itself: there is no file of it to read.
    request.path = m_diskPanorama.empty() ? resultPath() : std::string();
    request.fallback = m_matSource;
    request.params = paramsFromSliders(sliderValues());
    m_chainRunner->request(std::move(request));
    // The whole image takes its time; what is on screen comes first.
    requestScreenPart(true);
}

bool ImageProcessView::isAdjustingFullSize() const {
    return !m_imgProcessed.isNull() && (m_nDisplayedGeneration < m_nRequestedGeneration || m_bDetailLoading);
}

QWidget* ImageProcessView::busyCue() const {
    return m_busyCue;
}

void ImageProcessView::updateBusyCue() {
    if (m_busyCue) m_busyCue->setBusy(isAdjustingFullSize());
}

bool ImageProcessView::isScreenCurrent() const {
    if (m_imgProcessed.isNull() || m_nDisplayedGeneration >= m_nRequestedGeneration) return true;
    return m_screenPart.generation == m_nRequestedGeneration && !m_screenPart.image.isNull();
}

ScreenRenderer::Request ImageProcessView::screenRequest() const {
    ScreenRenderer::Request request;
    if (m_imgProcessed.isNull() || m_matSource.empty() || m_imgRect.isEmpty() || m_imgSize.isEmpty()) return request;
    const QRectF target = viewgeometry::toQt(m_imgRect, height());
    const QRectF visible = target.intersected(QRectF(rect()));
    if (visible.isEmpty()) return request;
    // The smallest copy with at least one pixel per device pixel, as drawing picks.
    const double devicePerImage = target.width() * devicePixelRatioF() / m_imgSize.width();
    const cv::Mat* level = &m_matSource;
    for (const cv::Mat& reduced : m_vSourceLevels) {
        if (double(reduced.cols) / m_imgSize.width() < devicePerImage) break;
        level = &reduced;
    }
    // Level pixels per panorama pixel, and the part on screen in level pixels, rounded outward.
    const double sx = level->cols / m_imgSize.width(), sy = level->rows / m_imgSize.height();
    const double px = m_imgSize.width() / target.width(), py = m_imgSize.height() / target.height();
    const double x0 = (visible.left() - target.left()) * px * sx, x1 = (visible.right() - target.left()) * px * sx;
    const double y0 = (visible.top() - target.top()) * py * sy, y1 = (visible.bottom() - target.top()) * py * sy;
    const cv::Rect bounds(0, 0, level->cols, level->rows);
    const cv::Rect inner = cv::Rect(cv::Point(int(std::floor(x0)), int(std::floor(y0))),
                                    cv::Point(int(std::ceil(x1)), int(std::ceil(y1)))) & bounds;
    if (inner.empty()) return request;
    const cv::Rect halo = cv::Rect(inner.x - 1, inner.y - 1, inner.width + 2, inner.height + 2) & bounds;
    request.generation = m_nRequestedGeneration;
    request.source = (*level)(halo);
    request.inner = inner - halo.tl();
    request.area = QRectF(inner.x / sx, inner.y / sy, inner.width / sx, inner.height / sy);
    request.params = paramsFromSliders(sliderValues());
    request.toDisplay = m_colorTransformDisplay;
    return request;
}

void ImageProcessView::requestScreenPart(bool evenIfAsked) {
    if (m_bTearingDown.load() || !m_screenRenderer) return;
    ScreenRenderer::Request request = screenRequest();
    if (request.source.empty()) return;
    const bool asked = request.generation == m_screenAsked.generation && request.area == m_screenAsked.area &&
                       request.inner.size() == m_screenAsked.inner.size();
    if (asked && !evenIfAsked) return;
    m_screenAsked = request;
    m_screenAsked.source = cv::Mat();   // kept only to compare
    m_screenRenderer->request(std::move(request));
}

void ImageProcessView::dealScreenPart(ScreenRenderer::Part part) {
    // Of an image since replaced, or older than the part or the full image shown.
    if (m_bTearingDown.load() || part.generation <= m_nImageGeneration || part.generation < m_screenPart.generation ||
        part.generation <= m_nDisplayedGeneration)
        return;
    m_screenPart = std::move(part);
    update();
    if (isScreenCurrent()) emit screenUpdated();
}

void ImageProcessView::dealAdjusted(uint64_t generation, const AdjustedImage& image, const std::string& failure) {
    // Older than what is shown (a newer run, a new result or a release came first).
    if (m_bTearingDown.load() || generation <= m_nDisplayedGeneration) return;
    m_nDisplayedGeneration = generation;
    if (!failure.empty()) {
        // The last image stays on screen, but it is not what the sliders say:
        // noted, so that export refuses it, and told once per failing streak.
        const bool first = !m_bAdjustmentFailed;
        m_bAdjustmentFailed = true;
        if (first) {
            AlertSpec alert;
            alert.messageText = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "The adjustments can't be shown."));
            alert.informativeText = l10n::localized(failure.c_str());
            alert.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
            dialogService().beginAlertSheet(window(), alert, nullptr);
        }
        updateBusyCue();
        return;
    }
    m_bAdjustmentFailed = false;
    updateBusyCue();
    if (image.full.empty()) return;
    showImage(image);
    emit processedImageChanged();
    if (generation == m_nRequestedGeneration) emit screenUpdated();
}

void ImageProcessView::setChainLoader(ChainRunner::Loader loader) {
    m_chainRunner->setLoader(loader ? std::move(loader) : ChainRunner::Loader([](const std::string& path) {
        return SourceCache::shared().load(path);
    }));
}

bool ImageProcessView::waitForAdjustments(double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    auto current = [this] { return m_imgProcessed.isNull() || m_nDisplayedGeneration >= m_nRequestedGeneration; };
    mainthread::waitUntil([&] { return current() || std::chrono::steady_clock::now() > deadline; });
    return current();
}

void ImageProcessView::showImage(const AdjustedImage& image) {
    m_adjusted = image;
    m_imgProcessed = wrapBgra(image.full);
    m_vImgReduced.clear();
    for (const cv::Mat& level : image.reduced) m_vImgReduced.push_back(wrapBgra(level));
    update();
}

void ImageProcessView::releaseImage() {
    m_diskPanorama = {};
    m_bDeepResult = false;
    m_imgDetail = QImage();
    m_rectDetail = {};
    m_imgProcessed = QImage();
    m_vImgReduced.clear();
    m_imgDisplayPart = QImage();
    m_adjusted = {};
    m_matSource.release();
    m_bAdjustmentFailed = false;
    // Whatever the chain still delivers belongs to the image just dropped.
    m_nDisplayedGeneration = ++m_nRequestedGeneration;
    m_nImageGeneration = m_nDisplayedGeneration;
    m_vSourceLevels.clear();
    m_screenPart = {};
    m_screenAsked = {};
    updateBusyCue();
    update();
}

void ImageProcessView::displayImage() {
    // The result of a job being cancelled is stale: a new request replaced it,
    // or the view is going. Not loading it also keeps the job from waiting
    // for a main thread that waits for the job.
    if (m_bTearingDown.load() || (m_bTreadStopFlagProcess.load() && !m_bTreadEndProcess.load())) return;
    // This view's own job hands over the image it has just written: while the
    // file is still exactly that one, its pixels are the file's and need no decoding.
    std::optional<WrittenResult> written;
    PanoramaInfo info;
    DiskPanorama disk;
    cv::Mat proxy;
    Framing framing;
    {
        std::scoped_lock lock(m_mutexPending);
        written.swap(m_pendingResult);
        info = m_pendingInfo;
        disk = m_pendingDisk;
        proxy = m_pendingProxy;
        framing = m_pendingFraming;
    }
    if (!disk.empty()) {
        // A panorama on disk: its proxy stands in for it on screen.
        auto loaded = std::make_shared<LoadedResult>();
        loaded->source = proxy;
        loaded->image = adjustForDisplay(proxy, AdjustmentParams{});
        loaded->info = std::move(info);
        loaded->disk = disk;
        loaded->deep = disk.depth() == CV_16U;
        loaded->framing = framing;
        mainthread::run([this, loaded] { refreshProcessedImg(*loaded); }, mainthread::Wait::Yes);
        return;
    }
    if (written && written->path == resultPath() && fileIdentity(written->path) == written->identity)
        SourceCache::shared().seed(written->path, written->identity, written->image);
    written.reset();
    // Decoded (if need be) here, on the posting (worker) thread, so the window
    // does not wait for the PNG; the main thread only swaps the image in.
    auto loaded = std::make_shared<LoadedResult>(prepareResult());
    loaded->info = std::move(info);
    loaded->framing = framing;
    mainthread::run([this, loaded] { refreshProcessedImg(*loaded); }, mainthread::Wait::Yes);
}

void ImageProcessView::showPreview(const cv::Mat& preview) {
    // A preview of a job that has been replaced or stopped is of no interest.
    if (m_bTearingDown.load() || m_bTreadStopFlagProcess.load() || m_bTreadEndProcess.load()) return;
    releaseImage();
    m_bPreview = true;
    if (m_viewAdjust) m_viewAdjust->setEnabled(false);
    showImage(adjustForDisplay(preview, AdjustmentParams{}));
    m_imgSize = QSizeF(preview.cols, preview.rows);
    fitView();
    const viewgeometry::ScaleRange range = viewgeometry::scaleRangeFor(getImgScale());
    m_fMinScale = range.minScale;
    m_fMaxScale = range.maxScale;
    NotificationCenter::defaultCenter().post(notif::kScaleRangeChanged, {},
                                             QVariantMap{{"minScale", QVariant(m_fMinScale)},
                                                         {"maxScale", QVariant(m_fMaxScale)}});
    emit processedImageChanged();
}

void ImageProcessView::endPreview() {
    if (!m_bPreview) return;
    m_bPreview = false;
    if (m_viewAdjust) m_viewAdjust->setEnabled(true);
    releaseImage();
    emit processedImageChanged();
}

void ImageProcessView::refreshProcessedImg() {
    refreshProcessedImg(prepareResult());
}

ImageProcessView::LoadedResult ImageProcessView::prepareResult() const {
    LoadedResult loaded;
    const std::string path = resultPath();
    if (path.empty()) return loaded;
    try {
        loaded.source = SourceCache::shared().load(path);
        loaded.deep = isDeepStitchResult(path);
        loaded.image = adjustForDisplay(loaded.source, AdjustmentParams{});
    } catch (const std::exception&) {
        // Out of memory (std::bad_alloc, std::length_error) or OpenCV: nothing to show.
        loaded = {};
    }
    return loaded;
}

void ImageProcessView::refreshProcessedImg(const LoadedResult& loaded) {
    if (m_bTearingDown.load() || (m_bTreadStopFlagProcess.load() && !m_bTreadEndProcess.load())) return;
    takeResult(loaded);
}

void ImageProcessView::takeResult(const LoadedResult& loaded) {
    // A first look the person zoomed into or moved: the panorama takes its
    // place as it stands, where its crop allows. A framing's quick look is
    // laid out otherwise: the panorama is fitted.
    const bool carryOver = m_bPreview && !m_bFramingLook && !m_bFitted && !m_imgProcessed.isNull() && !m_imgRect.isEmpty();
    const QRectF previewRect = m_imgRect;
    const QSizeF previewSize = m_imgSize;
    m_bPreview = false;
    m_bFramingLook = false;
    if (m_viewAdjust) m_viewAdjust->setEnabled(true);
    releaseImage();
    m_matSource = loaded.source;
    m_bDeepResult = loaded.deep && !loaded.source.empty();
    if (loaded.info) {
        m_panoramaInfo = *loaded.info;
        printNotes(m_panoramaInfo.notes);
        updateDisplayColours();
    }
    if (!loaded.image.full.empty()) {
        showImage(loaded.image);
        // Unadjusted as loaded: the screen's part is cut from these.
        m_vSourceLevels = loaded.image.reduced;
        m_diskPanorama = loaded.disk;
        // Geometry follows the panorama itself, whatever resolution is drawn.
        m_imgSize = loaded.disk.empty() ? QSizeF(loaded.source.cols, loaded.source.rows)
                                        : QSizeF(loaded.disk.size().width, loaded.disk.size().height);
        const QSizeF view(size());
        const viewgeometry::ScaleRange range =
            viewgeometry::scaleRangeFor(viewgeometry::scaleOf(viewgeometry::fitRect(m_imgSize, view), m_imgSize));
        m_fMinScale = range.minScale;
        m_fMaxScale = range.maxScale;
        const QRectF carried = viewgeometry::carriedOver(previewRect, previewSize, m_imgSize);
        const float carriedScale = viewgeometry::scaleOf(carried, m_imgSize);
        if (carryOver && viewgeometry::inRange(carriedScale, range)) {
            m_imgRect = carried;
            m_sizeLaidOut = view;
            m_bFitted = false;
            update();
            postScaleChanged(carriedScale);
        } else {
            fitView();
        }
    } else {
        m_imgSize = QSizeF();
        m_fMinScale = 0.f;
        m_fMaxScale = 1.f;
    }
    NotificationCenter::defaultCenter().post(notif::kScaleRangeChanged, {},
                                             QVariantMap{{"minScale", QVariant(m_fMinScale)},
                                                         {"maxScale", QVariant(m_fMaxScale)}});
    // Sliders moved while the stitch ran: show what they say.
    if (!m_imgProcessed.isNull() && !isNeutral(paramsFromSliders(sliderValues()))) filter();
    takeFraming(loaded);
    emit processedImageChanged();
}

cv::Mat ImageProcessView::adjustedBitmap(QString* failure) {
    if (m_imgProcessed.isNull()) return {};
    if (waitForAdjustments()) {
        if (!m_bAdjustmentFailed) return m_adjusted.full;
        if (failure) *failure = adjustmentFailureText();
        return {};
    }
    // The chain thread is stuck: compute the current adjustments here rather
    // than write something the sliders do not say.
    try {
        cv::Mat source = SourceCache::shared().load(resultPath());
        if (source.empty()) source = m_matSource;
        return applyAdjustments(source, paramsFromSliders(sliderValues()));
    } catch (const std::exception&) {
        if (failure) *failure = adjustmentFailureText();
        return {};
    }
}

bool ImageProcessView::saveImage(const QString& path) {
    if (m_imgProcessed.isNull()) return false;
    QString error;
    if (writeImage(path, &error)) return true;
    alertSaveFailure(error);
    return false;
}

void ImageProcessView::alertSaveFailure(const QString& why) {
    AlertSpec alert;
    alert.messageText = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "The image can't be saved."));
    alert.informativeText = why;
    alert.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
    dialogService().runAlert(window(), alert);
}

PanoramaExport ImageProcessView::exportJob(QString* failure, std::string* deepFile) {
    PanoramaExport job;
    job.memoryLimit = memoryLimitSetting();
    if (isProxy()) {
        // The proxy on screen is not what gets written: the full panorama
        // is adjusted a strip at a time.
        job.disk = m_diskPanorama;
        job.adjustments = paramsFromSliders(sliderValues());
    } else if (m_bDeepResult) {
        // The 8-bit copy on screen is not what gets written either.
        job.adjustments = paramsFromSliders(sliderValues());
        *deepFile = resultPath();
    } else {
        job.image = adjustedBitmap(failure);
    }
    return job;
}

bool ImageProcessView::writeImage(const QString& path, QString* error) {
    if (m_imgProcessed.isNull()) return false;
    QString failure;
    std::string deepFile;
    PanoramaExport job = exportJob(&failure, &deepFile);
    if (!failure.isEmpty()) {
        if (error) *error = failure;
        return false;
    }
    std::string reason;
    if (withDeepImage(job, deepFile, &reason) && writePanorama(path, std::move(job), m_panoramaInfo, true, &reason))
        return true;
    if (error) *error = saveFailureText(path, reason);
    return false;
}

bool ImageProcessView::saveBitmapImageToFile(const cv::Mat& bitmap, const QString& path) {
    std::string error;
    if (writePanorama(path, PanoramaExport{.image = bitmap}, m_panoramaInfo, true, &error)) return true;
    alertSaveFailure(saveFailureText(path, error));
    return false;
}

bool ImageProcessView::beginSaveImage(const QString& path, SaveDone done, bool keepPhotoMetadata, int depth) {
    if (m_imgProcessed.isNull()) return false;
    QString failure;
    std::string deepFile;
    PanoramaExport job = exportJob(&failure, &deepFile);
    job.depth = depth;
    // One save at a time; the caller refuses a new export while one runs, so
    // this only waits in the moment between a save's end and its report.
    if (m_threadSave.joinable()) m_threadSave.join();
    m_bSaving = true;
    emit savingChanged(true);
    // The report comes from the main thread's queue. The view may be in its
    // destructor by then (which serves that queue while it waits for the
    // worker): nobody is left to tell, and half of the view is gone.
    auto report = [self = m_self, path, done = std::move(done)](bool saved, const QString& why) {
        if (!self || self->m_bTearingDown.load()) return;
        self->m_bSaving = false;
        // Exported: the invented parts are part of the picture now.
        if (saved && self->m_bShowInvented) {
            self->m_bShowInvented = false;
            self->update();
        }
        emit self->savingChanged(false);
        if (done) done(saved, why);
    };
    if (!failure.isEmpty()) {
        mainthread::run([report, failure] { report(false, failure); }, mainthread::Wait::No);
        return true;
    }
    m_threadSave = std::thread([report = std::move(report), job = std::move(job), path, info = m_panoramaInfo,
                                keepPhotoMetadata, deepFile]() mutable {
        std::string error;
        const bool saved = withDeepImage(job, deepFile, &error) && writePanorama(path, job, info, keepPhotoMetadata, &error);
        mainthread::run([report, saved, error, path] { report(saved, saved ? QString() : saveFailureText(path, error)); },
                        mainthread::Wait::No);
    });
    return true;
}

void ImageProcessView::updateDisplayColours() {
    const auto& icc = m_panoramaInfo.iccProfile;
    m_colorTransformDisplay = displayTransform(QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size())),
                                               displayColorSpace(this));
    m_imgDisplayPart = QImage();
    update();
}

void ImageProcessView::requestDetail(cv::Rect region) {
    if (m_bDetailLoading || m_diskPanorama.empty() || m_bTearingDown.load()) return;
    if (m_threadDetail.joinable()) m_threadDetail.join();
    m_bDetailLoading = true;
    updateBusyCue();
    const uint64_t generation = m_nDisplayedGeneration;
    const AdjustmentParams params = paramsFromSliders(sliderValues());
    const QColorTransform toDisplay = m_colorTransformDisplay;
    m_threadDetail = std::thread([self = m_self, disk = m_diskPanorama, region, generation, params, toDisplay] {
        QImage image;
        try {
            // One pixel more all round for the sharpen kernel, cut off after.
            const cv::Rect halo = cv::Rect(region.x - 1, region.y - 1, region.width + 2, region.height + 2) &
                                  cv::Rect(cv::Point(0, 0), disk.size());
            cv::Mat bgra;
            bgra = disk.region(halo);
            if (bgra.channels() == 3) cv::cvtColor(bgra, bgra, cv::COLOR_BGR2BGRA);
            // A deep panorama's part is shown dithered, as its proxy is.
            const cv::Mat adjusted = ditheredToEightBits(applyAdjustments(bgra, params)(region - halo.tl()), region.y);
            image = wrapBgra(adjusted).convertToFormat(QImage::Format_RGB32);
            if (!toDisplay.isIdentity()) image.applyColorTransform(toDisplay);
        } catch (const std::exception&) {
            image = QImage();   // an unreadable part stays as the proxy shows it
        }
        mainthread::run([self, image, region, generation] {
            if (!self || self->m_bTearingDown.load()) return;
            self->m_bDetailLoading = false;
            self->updateBusyCue();
            if (generation != self->m_nDisplayedGeneration) return;   // adjusted or replaced meanwhile
            self->m_imgDetail = image;
            self->m_rectDetail = region;
            self->m_nDetailGeneration = generation;
            self->update();
        }, mainthread::Wait::No);
    });
}
