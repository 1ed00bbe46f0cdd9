#pragma once

#include "resultview/imageprocessview.h"
#include "shell/ratingprompt.h"
#include "shell/scaleslidermapping.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class DragDropImageView;
class ExportDialog;
class PhotosListView;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;
class SpinningIndicator;
class StitchBackend;
struct Notification;

// The main window's content: a toolbar (Import, the status line with its
// spinners, Export), the photo list, the result view with its zoom bar and
// drop hint, and the adjustment sliders. It switches from collecting photos
// to the result when a stitch starts, passes zoom commands to the result
// view and mirrors its scale, shows the worker's status, imports photos,
// sets the pointer over the result, exports and asks for a rating.
// Main thread, except updateStatusInfo.
class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(QWidget* parent = nullptr);
    // With another stitch backend for the result view.
    explicit MainView(std::unique_ptr<StitchBackend> engine, QWidget* parent = nullptr);
    ~MainView() override;

    // Images, titles and tool tips; runs half a second after construction.
    void initView();
    void addObservers();

    void onImport();
    // Handler of "Stitch": from collecting photos to showing the result.
    void dealStitch();

    void onZoom();
    void onZoomtoFit();
    void onNormalView();
    void onZoomOut();
    void onZoomIn();
    void onScaleSlider();
    void updateScaleLabelValue(const Notification& notification);   // "scaleChanged"
    void updateSliderValue(const Notification& notification);       // "scaleRangeChanged"

    // Handler of "updateStatusInfo", on any thread: hands the text to the main thread.
    void updateStatusInfo(const Notification& notification);
    // Handler of "stitchProgress", on any thread: the stage's words, the bar
    // and, once composing has begun, the time left.
    void updateStitchProgress(const Notification& notification);
    void dealStitchProgress(const QString& stage, double fraction, bool composing);
    // Cancel beside the progress bar: stops the running stitch.
    void onCancelStitch();
    // "About 2 minutes left" for a job `fraction` done that has spent
    // `seconds` since composing began at `startFraction`; empty while the
    // figure would be a guess.
    static QString remainingText(double fraction, double startFraction, double seconds);
    // What "now" is for the time left and for the result view's progress
    // posts; the steady clock unless a test sets its own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock);
    // Shows the text with both spinners turning; the empty text hides the
    // label and stops them.
    void dealUpdateStatusInfo(const QString& text);

    // The result view without a strip of the zoom bar's height along its
    // bottom, in this view's coordinates.
    QRect imageArea() const;
    // Pointer shape at `pos` (this view's coordinates): left alone while the
    // drop hint shows, then an open hand over the image area, else an arrow.
    void cursorUpdate(QPoint pos);

    void onExport();
    // Starts an export ("export" itself is a C++ keyword).
    void exportImage();
    void dealSaveImage(const QString& path);
    void alertRate();
    void alertDidEnd(int returnCode);

    // For --stitch: once the next "importImage" has filled the photo list,
    // presses its Stitch (with two photos or more).
    void stitchOnNextImport();
    // File > Stitch: the photo list's Stitch, with two photos or more.
    bool canStitch() const;
    void onStitch();

    // View > Photos and the toolbar's Photos toggle: shows or hides the photo
    // list beside the panorama, which stays (and is fitted again when it was
    // fitted).
    void setPhotosShown(bool shown);
    bool isPhotosShown() const;
    // A stitch ended without a panorama (stopped, failed): the photos come
    // back, and the zoom bar, with nothing to zoom, goes.
    void dealStitchEnded();

    // "9,290 x 2,312 pixels (21.5 MP)": a panorama's size in the locale's numbers.
    static QString sizeText(QSizeF size);
    // Shows `text` in the status line, with no spinner, for kNoticeSeconds,
    // unless work under way has something to say.
    void showNotice(const QString& text);
    static constexpr int kNoticeSeconds = 4;

    // The zoom bar's figure: the scale as a percentage, in the locale's number format.
    static QString scaleText(float scale);

    PhotosListView* photosListView() const { return m_viewPhotosList; }
    ImageProcessView* processImgView() const { return m_viewProcessImg; }
    DragDropImageView* dropTarget() const { return m_viewDragDrop; }
    QWidget* zoomBar() const { return m_viewZoom; }
    QPushButton* btnDragImg() const { return m_btnDragImg; }
    SpinningIndicator* progress() const { return m_progress; }
    SpinningIndicator* progress2() const { return m_progress2; }
    QLabel* labelStatusInfo() const { return m_labelStatusInfo; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QPushButton* btnCancel() const { return m_btnCancel; }
    QSlider* sliderScale() const { return m_sliderScale; }
    QLabel* labelScale() const { return m_labelScale; }
    QToolButton* btnZoom() const { return m_btnZoom; }
    // The side panel's pages: 0 the adjustments, 1 the framing.
    QTabBar* sidePanelTabs() const { return m_tabSidePanel; }
    QPushButton* btnExport() const { return m_btnExport; }
    QPushButton* btnImport() const { return m_btnImport; }
    QPushButton* btnPhotos() const { return m_btnPhotos; }
    bool isZoomtoFit() const { return bZoomtoFit; }
    // The scale factor the slider stands for.
    float sliderScaleValue() const;
    const ScaleSliderMapping& scaleSliderMapping() const { return m_scaleMapping; }

    static constexpr double kInitViewDelay = 0.5;   // seconds from construction to initView
    static constexpr double kZoomStep = 0.1;        // scale factor added or taken by Zoom In / Out
    static constexpr int kZoomBarHeight = 40;

signals:
    // Two photos or more came into the list, or too few are left.
    void canStitchChanged(bool canStitch);
    // The photo list was shown or hidden (by the toggle, a stitch, an import).
    void photosShownChanged(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    QWidget* buildToolbar();          // Import, the status line with its bar and Cancel, Export
    QWidget* buildResultArea();       // the result view, the zoom bar, the drop hint, the large spinner
    QWidget* buildAdjustmentPanel();  // the sliders and the Framing panel, a tab each
    void connectControls();
    void dealWorkerStatus(const QString& text);
    void dealSaveStarted();
    void dealSaveEnded(const QString& savedPath);
    // The status line from what is going on: the worker's words, a save, a
    // notice, else the panorama's size.
    void refreshStatus();
    void setZoomButtonImage(const char* imageName, const char* toolTip);

    PhotosListView* m_viewPhotosList = nullptr;
    QPointer<ImageProcessView> m_viewProcessImg;
    QWidget* m_viewZoom = nullptr;
    QPushButton* m_btnDragImg = nullptr;
    SpinningIndicator* m_progress = nullptr;
    SpinningIndicator* m_progress2 = nullptr;
    QLabel* m_labelStatusInfo = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_btnCancel = nullptr;
    double m_fComposeStartFraction = -1;     // overall fraction when composing began; -1 before
    std::chrono::steady_clock::time_point m_composeStart;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    QSlider* m_sliderScale = nullptr;
    QLabel* m_labelScale = nullptr;
    QToolButton* m_btnZoom = nullptr;
    bool bZoomtoFit = false;
    QPushButton* m_btnExport = nullptr;
    QPushButton* m_btnImport = nullptr;
    QTabBar* m_tabSidePanel = nullptr;
    QStackedWidget* m_stackSidePanel = nullptr;
    QPushButton* m_btnPhotos = nullptr;
    QString m_strNotice;                 // shown while m_timerNotice runs
    QTimer* m_timerNotice = nullptr;
    QString m_strPanoramaSize;           // of the panorama shown; empty without one

    QIcon m_imgDragHint;            // the drop hint's image and its pressed look
    QIcon m_imgDragHintAlternate;
    DragDropImageView* m_viewDragDrop = nullptr;   // the photo list and the result area: drops land here
    ExportDialog* m_exportDialog = nullptr;
    RatingPrompt m_ratingPrompt;
    ScaleSliderMapping m_scaleMapping;
    float m_fScale = 1.f;                // the last scale announced
    QString m_strWorkerStatus;           // the worker's last status text
    bool m_bStitchOnImport = false;      // also the key of that one-off observer
    QPointer<MainView> m_self;           // lets work queued from the worker notice that the view is gone
};
