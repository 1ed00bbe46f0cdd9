#pragma once

#include "adjust/adjustedimage.h"
#include "adjust/adjustment.h"
#include "adjust/chainrunner.h"
#include "export/panoramaexport.h"
#include "imageio/panoramainfo.h"
#include "imageio/tiledimage.h"
#include "resultview/framinggeometry.h"
#include "resultview/framingrunner.h"
#include "resultview/screenrenderer.h"
#include "resultview/stitchbackend.h"
#include "resultview/stitchresult.h"
#include "resultview/viewgeometry.h"
#include "stitch/progress.h"

#include <QColorTransform>
#include <QImage>
#include <QStringList>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class BusyCue;
class ChainRunner;
class QPainter;
class QLabel;
class QSlider;
class QTimer;
struct Notification;

// Shows the stitched panorama: runs stitch jobs on its own worker thread,
// applies the seven adjustment sliders, lets the person zoom and drag the
// image, and saves it. The sliders live in a panel of their own that the
// window places beside the view (adjustmentPanel()).
class ImageProcessView : public QWidget {
    Q_OBJECT

public:
    // User default: megabytes of memory a stitch may plan for; beyond it the
    // panorama is composed in strips through files. 0 or missing: half the
    // memory, at most 8 GB.
    static constexpr const char* kMemoryLimitKey = "MemoryLimitMB";
    // That setting in bytes; 0 when unset (the engine's default applies).
    static double memoryLimitSetting();
    // Whether the shown panorama lives on disk behind a proxy.
    bool isProxy() const { return !m_diskPanorama.empty(); }
    // Whether the shown panorama holds 16 bits per channel (a photo of it
    // did). It is shown, and adjusted on screen, through a dithered 8-bit
    // copy; export adjusts and writes the panorama itself.
    bool isDeepPanorama() const { return m_bDeepResult; }
    // Panoramas above `thresholdPixels` are shown through a proxy of at most
    // `proxyPixels` (150 and 64 megapixels unless set).
    void setProxyLimits(double thresholdPixels, double proxyPixels) {
        m_fProxyThreshold = thresholdPixels;
        m_fProxyPixels = proxyPixels;
    }
    const DiskPanorama& diskPanorama() const { return m_diskPanorama; }
    // Command codes of the worker's queue.
    static constexpr int32_t kCommandStitch = 1;
    static constexpr int32_t kCommandRecompose = 2;   // the shown panorama laid out again (framing)
    static constexpr int32_t kCommandShowGroup = 3;
    // The setting that makes stitches match every pair of photos and refine
    // with OpenCV's own adjuster: slower, exactly the plain stitcher's result.
    static constexpr const char* kExhaustiveKey = "ExhaustiveRegistration";

    // Stitches the same photos again, every group of joined photos its own
    // panorama; the panoramas then appear in a row to pick from.
    void stitchEveryGroup();
    // The panoramas of the last stitch of every group, and the one shown.
    int groupCount() const;
    int shownGroup() const { return m_nGroupShown; }
    // Shows the panorama of group `index` (0-based), to adjust and export.
    void showGroup(int index);

    explicit ImageProcessView(QWidget* parent = nullptr);
    // Runs stitch commands on `engine` instead of the panorama engine.
    explicit ImageProcessView(std::unique_ptr<StitchBackend> engine, QWidget* parent = nullptr);
    ~ImageProcessView() override;

    QWidget* adjustmentPanel() const { return m_viewAdjust; }
    // The Framing panel; the window places it beside the adjustments.
    QWidget* framingPanel() const { return m_viewFraming; }
    // The placeholder that a stitch request hides for good.
    void setDragImageView(QWidget* placeholder) { m_viewDragImg = placeholder; }

    // --- Worker --------------------------------------------------------------
    // Drops queued commands and asks the running job to stop; returns 0.
    int32_t stopProcessThread();
    // Stops and waits until the worker is idle, serving work handed to the
    // main thread meanwhile (a finishing job may be waiting for it); returns 0.
    int32_t cancelProcessThread();
    // True while no command is being served.
    bool isEndThreadStatus() const { return m_bTreadEndProcess.load(); }
    // Observer of "Stitch": two or more paths start a new stitch.
    void dealStitch(const Notification& notification);
    // What "now" is for spacing out progress posts; the steady clock unless
    // a test sets its own. Before any stitch.
    void setClock(std::function<std::chrono::steady_clock::time_point()> clock) { m_clock = std::move(clock); }
    // Cancels the running job and queues a stitch.

    void StitchPhotos();
    // Appends a command to the queue without cancelling anything.
    void queueCommand(int32_t code);
    // Shows a failure text in an alert, with the reason (when known) on a
    // second line; main thread.
    void dealException(const QString& text, const QString& reason = QString());
    // Stops the running stitch (Cancel, Import): it ends within moments and
    // frees its memory; the view keeps showing whatever it showed before.
    void cancelStitch();
    // While a first look at a running stitch is shown: the sliders and
    // export wait for the full panorama.
    bool isShowingPreview() const { return m_bPreview; }
    // The note over the result naming photos that were left out, or null.
    QWidget* leftOutNote() const { return m_viewLeftOutNote; }
    QWidget* groupRow() const { return m_viewGroupRow; }
    // The paths of the current stitch (a copy).
    std::vector<std::string> imagePaths() const;

    // --- Adjustments and loading ---------------------------------------------
    // Sliders back to 0 and the placeholder hidden, for a new stitch.
    void reInitView();
    // Reruns the chain from the intermediate file for the current sliders.
    // The result arrives asynchronously; waitForAdjustments() waits for it.
    void filter();
    // Observer of "displayImage" (on the posting thread).
    void displayImage();
    // Loads the intermediate file as the new, unadjusted result; main thread.
    void refreshProcessedImg();
    // The displayed image: the result with the adjustments shown, or null.
    QImage getProcessedImg() const { return m_imgProcessed; }
    // What the engine told of the shown panorama (photos, geometry, colour
    // profile); empty when it told nothing.
    const PanoramaInfo& panoramaInfo() const { return m_panoramaInfo; }
    SliderValues sliderValues() const;
    // Moves the sliders as the person would, one after the other.
    void setSliderValues(const SliderValues& values);
    // Blocks (serving hand-overs to the main thread) until the displayed image
    // shows the current slider values, or the run for them failed. False after
    // `timeoutSeconds`.
    bool waitForAdjustments(double timeoutSeconds = 30.0);
    // The last run of the chain failed (out of memory): the image shown is
    // still the one before, which the sliders no longer describe.
    bool adjustmentFailed() const { return m_bAdjustmentFailed; }
    // The full-size image is behind the sliders: what is on screen shows them
    // already, at screen resolution, and a small busy cue turns meanwhile.
    bool isAdjustingFullSize() const;
    QWidget* busyCue() const;
    // The part on screen shows the sliders' current values (the full-size
    // image or the screen's own part); screenUpdated() says when it does.
    bool isScreenCurrent() const;
    // Where the chain's runs get their source (the intermediate file, through
    // the shared cache, when not set); tests hand in one that fails.
    void setChainLoader(ChainRunner::Loader loader);

    // --- Framing (imageprocessview_framing.cpp) ------------------------------
    // The framing of the panorama shown, or being made.
    const Framing& framing() const { return m_framing; }
    // Lays the shown panorama out with `framing`: a quick look at once (at
    // most 2 MP, made off the main thread), the full panorama once the
    // framing has rested for a moment (or the crop tool is left). Observer
    // of "framingChanged" does the same.
    void setFraming(const Framing& framing);
    // "move", "straighten", "crop" or empty: what a drag on the panorama does.
    void setFramingTool(const QString& tool);
    QString framingTool() const { return m_strFramingTool; }
    // While the panorama is being laid out again: a quick look is shown.
    bool isShowingFramingLook() const { return m_bFramingLook; }
    // The quick look shown is the one for the framing last asked for.
    bool isFramingLookCurrent() const { return m_bFramingLook && m_nShownGeneration == m_nFramingGeneration; }
    // The crop tool's rectangle, in full-size pixels of the whole canvas.
    cv::Rect2d cropToolRect() const { return m_rectCrop; }
    // What is drawn: the panorama's geometry, or the quick look's.
    const PanoramaInfo& shownInfo() const { return m_infoShown; }
    // Whether the outlines of invented parts are drawn (until an export).
    bool showsInventedOutlines() const { return m_bShowInvented && !m_infoShown.invented.empty(); }
    // A point of the view (Qt coordinates) in pixels of the shown image, and back.
    cv::Point2d shownPoint(QPointF widgetPoint) const;
    QPointF widgetPoint(cv::Point2d shownPoint) const;

    // --- Geometry (view coordinates: origin bottom-left) ----------------------
    float getImgScale() const;
    void setImgScale(float scale);
    void normalView();
    void fitView();
    void viewWillStartLiveResize();
    void viewDidEndLiveResize();
    // Observer of "WindowResize"; also run on every resize of the view.
    void viewResized();
    QRectF imageRect() const { return m_imgRect; }
    // The image was last fitted to the view and not zoomed or moved since:
    // a change of the view's size (the photo list shown beside it) fits it
    // again.
    bool isFitted() const { return m_bFitted; }
    QSizeF imageSize() const { return m_imgSize; }
    viewgeometry::ScaleRange scaleRange() const { return {m_fMinScale, m_fMaxScale}; }

    // --- Saving -----------------------------------------------------------------
    // Writes the displayed image, with the current adjustments and at the
    // panorama's full size, in the format the extension names. A failure is
    // shown in an alert. False when nothing was written.
    bool saveImage(const QString& path);
    bool saveBitmapImageToFile(const cv::Mat& bitmap, const QString& path);
    // "The image can't be saved." with `why` under it.
    void alertSaveFailure(const QString& why);
    // As saveImage, but silent: the reason (localised) goes to `*error`.
    bool writeImage(const QString& path, QString* error);
    // The displayed image with the current adjustments, full size, BGRA;
    // empty without one, or when the adjustments could not be applied (then
    // `failure`, when given, says why, localised). Waits for a chain run
    // still under way.
    cv::Mat adjustedBitmap(QString* failure = nullptr);

    // Called on the main thread once a background save is over: whether the
    // file was written and, when not, why (localised).
    using SaveDone = std::function<void(bool saved, const QString& error)>;
    // Takes adjustedBitmap() now and encodes and writes it on a thread of its
    // own, so a large panorama does not freeze the window. `done` runs unless
    // the view is gone or going by then. False, and `done` never runs,
    // without an image; when the adjustments could not be applied, nothing is
    // written and `done` gets the reason. The file carries the photos'
    // metadata unless `keepPhotoMetadata` is false. `depth` is the bits per
    // channel of a PNG or TIFF (PanoramaExport::depth): 0 keeps the
    // panorama's own. A deep panorama is read again at its depth and
    // adjusted on that thread (the view holds only its 8-bit copy).
    bool beginSaveImage(const QString& path, SaveDone done, bool keepPhotoMetadata = true, int depth = 0);
    // From beginSaveImage until its `done` has run.
    bool isSaving() const { return m_bSaving; }

signals:
    // The displayed image was replaced (new result, adjusted, or released).
    void processedImageChanged();
    // A stitch ended and no newer one was asked for meanwhile: the view shows
    // its panorama, or nothing when it failed or was stopped. Main thread.
    void stitchEnded();
    // What is on screen now shows the sliders' current values.
    void screenUpdated();
    // A background save began, or ended (just before its `done` runs).
    void savingChanged(bool saving);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct LoadedResult {
        cv::Mat source;                      // a proxy when `disk` holds the panorama
        AdjustedImage image;
        std::optional<PanoramaInfo> info;   // set when the engine's hand-over came with it
        DiskPanorama disk;                   // a panorama too large to hold: source is its proxy
        std::optional<Framing> framing;      // how it was laid out, when the engine handed it over
        bool deep = false;                   // the panorama is 16-bit; source is its 8-bit display copy
    };
    // Panoramas above this many pixels are shown and adjusted through a proxy
    // of at most kProxyPixels, read from their file reduced; above the proxy's
    // resolution the visible part is read at full size.
    static constexpr double kProxyThresholdPixels = 150e6;
    static constexpr double kProxyPixels = 64e6;
    double m_fProxyThreshold = kProxyThresholdPixels;
    double m_fProxyPixels = kProxyPixels;

    void initViews();
    void initData();
    void addObservers();
    void processInThread();
    void dealProcessImage(int32_t code);
    void dealProcessImgFull();
    void postFailure(const QString& text, const QString& reason = QString());
    class JobObserver;
    // The options of the next stitch (which takes the request for every group).
    StitchOptions stitchOptions();
    // What every job of the engine runs with: registration mode, memory, working folder.
    StitchOptions engineOptions();
    void dealStitchProgress(const ProgressReport& report);
    void dealStitchResult(cv::Mat panorama, const PanoramaInfo& info);
    void dealLargeStitchResult(const DiskPanorama& panorama, const PanoramaInfo& info);
    void requestDetail(cv::Rect region);
    // What is on screen, adjusted at screen resolution from the unadjusted
    // panorama or its reduced copies, asked of the screen renderer when the
    // last part asked for does not cover it.
    ScreenRenderer::Request screenRequest() const;
    void requestScreenPart(bool evenIfAsked);
    void dealScreenPart(ScreenRenderer::Part part);
    void drawScreenPart(QPainter& painter, const QRectF& target);
    void updateBusyCue();
    void drawDetail(QPainter& painter, const QRectF& target);
    void showPreview(const cv::Mat& preview);
    void drawPreviewBadge(QPainter& painter);
    void endPreview();
    void showLeftOut(const QStringList& lines, const QStringList& paths, bool offerGroups);
    void hideLeftOut();
    // Every group's panorama: kept as it comes (on the job's thread), shown in a row.
    struct GroupResult {
        cv::Mat image;        // BGRA, or empty when the panorama lives on disk
        DiskPanorama disk;
        PanoramaInfo info;
        QImage thumbnail;
        Framing framing;      // how the stitch laid it out
    };
    // True when this result is the first of the run's groups, the one shown at once.
    bool keepGroupResult(const cv::Mat& image, const DiskPanorama& disk, const PanoramaInfo& info);
    void dealShowGroup();
    void forgetGroups();
    void showGroupRow();
    void placeGroupRow();
    void postStatus(const QString& text);

    // Framing
    void initFraming();
    void dealFramingLook(FramingRunner::Look look);
    void dealThumbnails(FramingRunner::Thumbnails thumbnails);
    void requestFramingLook();
    void requestThumbnails();
    void queueRecompose();
    void dealRecomposeFull();
    void postFramingShown();
    // After a result is shown: its framing becomes the shown one, remembered for its photos.
    void takeFraming(const LoadedResult& loaded);
    // Back to the last panorama handed over, and its framing (a recompose stopped or failed).
    void restoreResult();
    void enterCropTool();
    void leaveCropTool();
    bool framingMousePress(QMouseEvent* event);
    bool framingMouseMove(QMouseEvent* event);
    bool framingMouseRelease(QMouseEvent* event);
    void drawFramingOverlay(QPainter& painter, const QRectF& target);
    void dealCropAspect(double aspect);

    void onSaturationSlider();
    void onBrightnessSlider();
    void onContrastSlider();
    void onExposureSlider();
    void onSharpenSlider();
    void onTemperatureSlider();
    void onTintSlider();
    void onSlider(QSlider* slider, QLabel* valueLabel);
    LoadedResult prepareResult() const;
    // The shown panorama as it is to be written: adjusted in memory, or on
    // disk with the sliders' adjustments for its strips. Without an image
    // when the adjustments could not be applied (`failure` says why). A deep
    // panorama in memory comes without its image, with the sliders'
    // adjustments: `deepFile` gets the file to read it from at full depth
    // (withDeepImage), on the thread that writes it.
    PanoramaExport exportJob(QString* failure, std::string* deepFile);
    void refreshProcessedImg(const LoadedResult& loaded);
    // Shows a loaded result (whatever job is being stopped).
    void takeResult(const LoadedResult& loaded);
    void sendFilterRequest();
    void dealAdjusted(uint64_t generation, const AdjustedImage& image, const std::string& failure);
    void releaseBuffers();
    void showImage(const AdjustedImage& image);
    void releaseImage();
    void postScaleChanged(float scale);
    void updateDisplayColours();
    QImage displayPart(const QImage& level, QRectF& from);

    // Worker
    std::vector<std::string> m_vImgsPath;
    mutable std::mutex m_mutexImgsPath;   // keeps dealStitch's replacement and the job's copy apart
    std::unique_ptr<StitchBackend> m_panoramaEngine;
    std::unique_ptr<JobObserver> m_jobObserver;   // what the engine tells the job
    std::thread m_threadProcess;
    std::mutex m_mutexProtectVectorProcess;
    std::condition_variable m_condProcess;   // wakes the worker for a command or the exit
    std::vector<int32_t> m_vecProcess;
    std::atomic<bool> m_bTreadEndProcess{true};
    std::atomic<bool> m_bTreadStopFlagProcess{false};
    std::atomic<bool> m_bTreadExitProcess{false};
    std::atomic<bool> m_bTearingDown{false};
    std::atomic<uint64_t> m_nStitchRequests{0};   // stitches asked for so far; a job serves the number of its start
    std::mutex m_mutexPending;                  // the job's result until "displayImage" takes it
    std::optional<WrittenResult> m_pendingResult;
    DiskPanorama m_pendingDisk;                 // a large result with its proxy, until "displayImage" takes it
    cv::Mat m_pendingProxy;
    PanoramaInfo m_pendingInfo;
    bool m_bPreview = false;                    // main thread
    QPointer<QWidget> m_viewLeftOutNote;
    QPointer<QWidget> m_viewGroupRow;
    mutable std::mutex m_mutexGroups;
    std::vector<GroupResult> m_vGroups;          // guarded by m_mutexGroups
    std::atomic<bool> m_bEachGroupNext{false};   // the next stitch makes every group
    std::atomic<bool> m_bEachGroupRun{false};    // the job under way makes every group
    std::atomic<int> m_nGroupPicked{-1};         // asked for by the row, shown by the worker
    int m_nGroupShown = -1;
    std::mutex m_mutexProgress;                 // throttles progress posts from the stitching threads
    std::chrono::steady_clock::time_point m_lastProgressPost;
    std::function<std::chrono::steady_clock::time_point()> m_clock = [] { return std::chrono::steady_clock::now(); };
    const char* m_pLastProgressWords = nullptr;   // the stage's words last posted
    QPointer<ImageProcessView> m_self;   // lets queued main-thread work notice that the view is gone

    // Displayed image and adjustments
    QImage m_imgProcessed;                   // full size, shares m_adjusted.full's pixels
    std::vector<QImage> m_vImgReduced;       // shares m_adjusted.reduced's pixels
    AdjustedImage m_adjusted;
    cv::Mat m_matSource;                     // the unadjusted result as loaded (a proxy of m_diskPanorama)
    DiskPanorama m_diskPanorama;             // the panorama when it is too large to hold; main thread
    bool m_bDeepResult = false;              // the shown panorama is 16-bit (m_matSource is 8-bit still)
    // Full-size pixels of the part on screen, adjusted, when a proxy is zoomed
    // in past its own resolution.
    QImage m_imgDetail;
    cv::Rect m_rectDetail;                   // in panorama pixels
    uint64_t m_nDetailGeneration = 0;        // the adjustments it shows
    bool m_bDetailLoading = false;
    std::thread m_threadDetail;
    PanoramaInfo m_panoramaInfo;             // of the current stitch; main thread only
    QColorTransform m_colorTransformDisplay; // panorama profile -> display; identity draws values as they are
    QImage m_imgDisplayPart;                 // a part of a level in the display's colours
    qint64 m_nDisplayPartKey = 0;            // cacheKey() of the level it was cut from
    QRect m_rectDisplayPart;                 // where in that level
    std::unique_ptr<ChainRunner> m_chainRunner;
    std::unique_ptr<ScreenRenderer> m_screenRenderer;
    std::vector<cv::Mat> m_vSourceLevels;     // m_matSource reduced by 2, 4, 8 ..., unadjusted
    ScreenRenderer::Part m_screenPart;        // the part on screen, adjusted ahead of the full image
    ScreenRenderer::Request m_screenAsked;    // the last part asked for (its source released once sent)
    uint64_t m_nImageGeneration = 0;          // the generation at which the image shown was loaded
    BusyCue* m_busyCue = nullptr;
    uint64_t m_nRequestedGeneration = 0;     // main thread only
    uint64_t m_nDisplayedGeneration = 0;
    bool m_bFilterPending = false;           // a request is queued on the main thread
    bool m_bAdjustmentFailed = false;        // the displayed generation's run failed

    QPointer<QWidget> m_viewAdjust;   // the window may own and delete it before the view goes
    QPointer<QWidget> m_viewDragImg;
    QLabel* m_labelSaturation = nullptr;
    QLabel* m_labelBrightness = nullptr;
    QLabel* m_labelContrast = nullptr;
    QLabel* m_labelExposure = nullptr;
    QLabel* m_labelSharpen = nullptr;
    QLabel* m_labelTemperature = nullptr;
    QLabel* m_labelTint = nullptr;
    QSlider* m_sliderSaturation = nullptr;
    QSlider* m_sliderBrightness = nullptr;
    QSlider* m_sliderContrast = nullptr;
    QSlider* m_sliderExposure = nullptr;
    QSlider* m_sliderSharpen = nullptr;
    QSlider* m_sliderTemperature = nullptr;
    QSlider* m_sliderTint = nullptr;
    QLabel* m_labelSaturationValue = nullptr;
    QLabel* m_labelBrightnessValue = nullptr;
    QLabel* m_labelContrastValue = nullptr;
    QLabel* m_labelExposureValue = nullptr;
    QLabel* m_labelSharpenValue = nullptr;
    QLabel* m_labelTemperatureValue = nullptr;
    QLabel* m_labelTintValue = nullptr;

    // Geometry
    QSizeF m_imgSize;
    QRectF m_imgRect;
    float m_fMinScale = 0.f;
    float m_fMaxScale = 1.f;
    QPointF m_pointDown;
    QPointF m_startImgRectOrigin;
    QSizeF m_startViewSize;
    QRectF m_imgRectOriginal;
    bool m_bLiveResize = false;
    bool m_bFitted = false;
    QSizeF m_sizeLaidOut;   // the view size m_imgRect was last placed for

    // Framing; main thread unless said otherwise
    QPointer<QWidget> m_viewFraming;
    Framing m_framing;                          // shown, or being made
    Framing m_framingOfResult;                  // of the panorama last handed over
    std::map<std::vector<std::string>, Framing> m_mapFramings;   // per set of photos (sorted), while the app runs
    std::unique_ptr<FramingRunner> m_framingRunner;
    uint64_t m_nFramingGeneration = 0;
    uint64_t m_nShownGeneration = 0;            // of the quick look shown
    uint64_t m_nCropPresetGeneration = 0;       // a look asked for to learn an aspect preset's rectangle
    PanoramaInfo m_infoShown;                   // the geometry of what is drawn
    QTimer* m_timerFramingRest = nullptr;
    bool m_bFramingLook = false;
    bool m_bShowInvented = true;
    QString m_strFramingTool;
    bool m_bToolDragging = false;
    QPointF m_pointToolDown, m_pointToolNow;    // Qt coordinates
    Framing m_framingAtDown;
    cv::Rect2d m_rectCrop;                      // canvas pixels
    cv::Rect2d m_rectCropAtDown;
    double m_fCropAspect = 0;                   // width over height; 0 free
    framinggeometry::Handle m_handleCrop = framinggeometry::Handle::None;
    bool m_bRecomposing = false;                // a recompose is queued or running
    std::mutex m_mutexFraming;                  // the worker's next recompose and the job's framing
    Framing m_framingToCompose;
    Framing m_framingOfJob;
    Framing m_pendingFraming;                   // with m_pendingResult, under m_mutexPending
    LoadedResult m_loadedLast;                  // the last panorama handed over, to come back to

    // Background save
    std::thread m_threadSave;   // joined before the next save and at tear-down
    bool m_bSaving = false;     // main thread only
};
