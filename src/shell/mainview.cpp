#include "shell/mainview.h"

#include "photolist/dragdropimageview.h"
#include "photolist/photoslistview.h"
#include "platform/dialogs.h"
#include "platform/filepath.h"
#include "platform/imagetypes.h"
#include "platform/localization.h"
#include "platform/mainthread.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/imageprocessview.h"
#include "resultview/stitchbackend.h"
#include "shell/artwork.h"
#include "shell/exportdialog.h"
#include "shell/spinningindicator.h"
#include "shell/theme.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>

#include <cmath>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kSaving = QT_TRANSLATE_NOOP("Seamline", "Saving the panorama...");

constexpr int kToolbarHeight = 46;
constexpr int kPhotoListWidth = 236;    // one column of thumbnails
constexpr int kAdjustPanelWidth = 320;
constexpr int kScaleSliderWidth = 200;
constexpr int kSmallSpinner = 16;
constexpr int kLargeSpinner = 44;

// A plain area in one colour with hairlines along some of its edges.
class Panel : public QWidget {
public:
    Panel(QColor fill, Qt::Edges hairlines, QWidget* parent = nullptr)
        : QWidget(parent), m_fill(fill), m_hairlines(hairlines) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_fill);
        p.setPen(theme::separatorColor());
        if (m_hairlines & Qt::TopEdge) p.drawLine(0, 0, width() - 1, 0);
        if (m_hairlines & Qt::BottomEdge) p.drawLine(0, height() - 1, width() - 1, height() - 1);
        if (m_hairlines & Qt::LeftEdge) p.drawLine(0, 0, 0, height() - 1);
    }

private:
    QColor m_fill;
    Qt::Edges m_hairlines;
};

// The adjustment panel lays each slider out beside its caption: the caption
// names the slider for screen readers and takes its focus on a click.
void nameSlidersByTheirCaptions(QWidget* panel) {
    auto* grid = qobject_cast<QGridLayout*>(panel->layout());
    if (!grid) return;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem* caption = grid->itemAtPosition(row, 0);
        QLayoutItem* control = grid->itemAtPosition(row, 1);
        auto* label = caption ? qobject_cast<QLabel*>(caption->widget()) : nullptr;
        auto* slider = control ? qobject_cast<QSlider*>(control->widget()) : nullptr;
        if (!label || !slider) continue;
        label->setBuddy(slider);
        slider->setAccessibleName(label->text());
    }
}

}  // namespace

MainView::MainView(QWidget* parent) : MainView(makePanoramaEngineBackend(), parent) {}

MainView::MainView(std::unique_ptr<StitchBackend> engine, QWidget* parent)
    : QWidget(parent), m_ratingPrompt(this), m_self(this) {
    m_viewProcessImg = new ImageProcessView(std::move(engine));
    m_viewPhotosList = new PhotosListView;
    buildLayout();

    m_exportDialog = new ExportDialog(this, this);
    ExportSource source;
    source.hasProcessedImage = [this] { return m_viewProcessImg && !m_viewProcessImg->getProcessedImg().isNull(); };
    // A save under way counts as work in progress: the next export waits for it.
    source.isEndThreadStatus = [this] {
        return m_viewProcessImg && m_viewProcessImg->isEndThreadStatus() && !m_viewProcessImg->isSaving();
    };
    source.panoramaSize = [this] { return m_viewProcessImg ? m_viewProcessImg->imageSize() : QSizeF(); };
    source.isDeep = [this] { return m_viewProcessImg && m_viewProcessImg->isDeepPanorama(); };
    source.saveImage = [this](const QString& path, ExportSource::SaveDone done) {
        const bool started = m_viewProcessImg &&
                             m_viewProcessImg->beginSaveImage(path, [self = m_self, done, path](bool saved, const QString& error) {
                                 if (self) self->dealSaveEnded(saved ? path : QString());
                                 done(saved, error);
                             }, ExportDialog::keepsPhotoMetadata(),
                             ExportDialog::exportDepth(m_viewProcessImg->isDeepPanorama()));
        if (!started) done(false, {});
    };
    // "Saving the panorama..." while a save runs and no stitch has more to say.
    connect(m_viewProcessImg, &ImageProcessView::savingChanged, this, [this](bool saving) {
        // Its end is told with the file's name, by the save's own `done`.
        if (saving) dealSaveStarted();
    });
    m_exportDialog->setSource(std::move(source));
    m_exportDialog->setAlertRate([this] { alertRate(); });

    mainthread::runAfterDelay(kInitViewDelay, this, [this] { initView(); });
    addObservers();
}

MainView::~MainView() {
    m_viewPhotosList->removeEventFilter(this);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.removeObserver(&m_bStitchOnImport);
    // The result view goes first: its worker may post a status until it has
    // been joined, and this view still takes it meanwhile.
    delete m_viewProcessImg.data();
    center.removeObserver(this);
}

// What a window layout would otherwise describe: the widgets, their places
// and their look.
void MainView::buildLayout() {
    setAutoFillBackground(true);
    setMinimumSize(920, 560);
    QWidget* toolbar = buildToolbar();
    QWidget* resultArea = buildResultArea();

    // Drops anywhere on the photo list or the result area import: the drop
    // target holds both, and their widgets do not take drops themselves.
    m_viewDragDrop = new DragDropImageView;
    m_viewPhotosList->setParent(m_viewDragDrop);
    m_viewPhotosList->setFixedWidth(kPhotoListWidth);
    auto* collect = new QHBoxLayout(m_viewDragDrop);
    collect->setContentsMargins(0, 0, 0, 0);
    collect->setSpacing(0);
    collect->addWidget(m_viewPhotosList);
    collect->addWidget(resultArea, 1);

    QWidget* adjust = buildAdjustmentPanel();

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(m_viewDragDrop, 1);
    body->addWidget(adjust);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(toolbar);
    page->addLayout(body, 1);

    connectControls();
}

QWidget* MainView::buildToolbar() {
    // Toolbar: Import at the left, the status line in the middle, Export at the right.
    auto* toolbar = new Panel(theme::panelColor(), Qt::BottomEdge, this);
    toolbar->setFixedHeight(kToolbarHeight);
    m_btnImport = new QPushButton(toolbar);
    // Checked while the photo list shows beside the panorama.
    m_btnPhotos = new QPushButton(toolbar);
    m_btnPhotos->setCheckable(true);
    m_btnPhotos->setChecked(true);
    m_btnPhotos->setFocusPolicy(Qt::TabFocus);
    m_btnExport = new QPushButton(toolbar);
    m_btnExport->setObjectName(QStringLiteral("primaryButton"));
    m_btnExport->setEnabled(false);   // until there is a panorama
    for (QPushButton* b : {m_btnImport, m_btnExport}) {
        b->setMinimumWidth(96);
        b->setFocusPolicy(Qt::TabFocus);
    }
    m_progress = new SpinningIndicator(kSmallSpinner, toolbar);
    m_progress->setColor(theme::secondaryTextColor());
    m_labelStatusInfo = new QLabel(toolbar);
    m_labelStatusInfo->setObjectName(QStringLiteral("statusLabel"));
    m_labelStatusInfo->setMinimumWidth(340);   // steady while the stage's words change
    m_labelStatusInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_labelStatusInfo->hide();
    // While a stitch runs: how far it is, and a way to stop it.
    m_progressBar = new QProgressBar(toolbar);
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedWidth(160);
    m_progressBar->setFixedHeight(8);
    m_progressBar->hide();
    m_btnCancel = new QPushButton(toolbar);
    m_btnCancel->setFocusPolicy(Qt::TabFocus);
    m_btnCancel->hide();
    connect(m_btnCancel, &QPushButton::clicked, this, &MainView::onCancelStitch);
    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    status->addWidget(m_progress);
    status->addWidget(m_labelStatusInfo);
    status->addWidget(m_progressBar);
    status->addWidget(m_btnCancel);
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(12, 0, 12, 0);
    bar->addWidget(m_btnImport);
    bar->addSpacing(8);
    bar->addWidget(m_btnPhotos);
    bar->addStretch(1);
    bar->addLayout(status);
    bar->addStretch(1);
    bar->addWidget(m_btnExport);
    return toolbar;
}

QWidget* MainView::buildResultArea() {
    // The result area: the canvas, the zoom bar over its bottom edge, the drop
    // hint and the large spinner in its middle.
    auto* resultArea = new QWidget;
    m_viewProcessImg->setParent(resultArea);
    m_viewProcessImg->setMouseTracking(true);
    m_viewProcessImg->installEventFilter(this);

    m_viewZoom = new Panel(QColor(18, 18, 18, 210), Qt::TopEdge, resultArea);
    m_viewZoom->setFixedHeight(kZoomBarHeight);
    m_btnZoom = new QToolButton(m_viewZoom);
    m_btnZoom->setIconSize(QSize(24, 24));
    m_btnZoom->setFixedSize(32, 32);
    m_btnZoom->setFocusPolicy(Qt::TabFocus);
    m_sliderScale = new QSlider(Qt::Horizontal, m_viewZoom);
    m_sliderScale->setFixedWidth(kScaleSliderWidth);
    m_sliderScale->setRange(0, m_scaleMapping.maximum());
    m_sliderScale->setValue(m_scaleMapping.toSlider(m_fScale));
    m_sliderScale->setFocusPolicy(Qt::TabFocus);
    m_labelScale = new QLabel(m_viewZoom);
    m_labelScale->setObjectName(QStringLiteral("scaleLabel"));
    m_labelScale->setMinimumWidth(m_labelScale->fontMetrics().horizontalAdvance(scaleText(99.9999f)));
    m_labelScale->setText(scaleText(m_fScale));
    auto* zoom = new QHBoxLayout(m_viewZoom);
    zoom->setContentsMargins(12, 1, 12, 0);
    zoom->setSpacing(10);
    zoom->addStretch(1);
    zoom->addWidget(m_btnZoom);
    zoom->addWidget(m_sliderScale);
    zoom->addWidget(m_labelScale);
    zoom->addStretch(1);
    m_viewZoom->hide();   // until the first stitch

    m_btnDragImg = new QPushButton(resultArea);
    m_btnDragImg->setFlat(true);
    m_btnDragImg->setFocusPolicy(Qt::TabFocus);
    m_btnDragImg->setCursor(Qt::PointingHandCursor);
    m_viewProcessImg->setDragImageView(m_btnDragImg);

    m_progress2 = new SpinningIndicator(kLargeSpinner, resultArea);
    m_progress2->setColor(theme::textColor());

    auto* stack = new QGridLayout(resultArea);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_viewProcessImg, 0, 0);
    stack->addWidget(m_viewZoom, 0, 0, Qt::AlignBottom);
    stack->addWidget(m_btnDragImg, 0, 0, Qt::AlignCenter);
    stack->addWidget(m_progress2, 0, 0, Qt::AlignCenter);
    m_viewZoom->raise();
    m_btnDragImg->raise();
    m_progress2->raise();
    return resultArea;
}

QWidget* MainView::buildAdjustmentPanel() {
    // The adjustments at the right, as in a photo editor's develop panel,
    // and the Framing panel beside them, one page each.
    auto* adjust = new Panel(theme::panelColor(), Qt::LeftEdge);
    adjust->setFixedWidth(kAdjustPanelWidth);
    m_tabSidePanel = new QTabBar(adjust);
    m_tabSidePanel->setObjectName(QStringLiteral("panelTabs"));
    m_tabSidePanel->setDrawBase(false);
    m_tabSidePanel->setExpanding(true);
    m_tabSidePanel->addTab(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Adjustments")));
    m_tabSidePanel->addTab(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Framing")));
    m_tabSidePanel->setFocusPolicy(Qt::TabFocus);
    QWidget* sliders = m_viewProcessImg->adjustmentPanel();
    if (auto* grid = qobject_cast<QGridLayout*>(sliders->layout())) {
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(16);
    }
    auto* adjustPage = new QWidget;
    auto* adjustColumn = new QVBoxLayout(adjustPage);
    adjustColumn->setContentsMargins(0, 0, 0, 0);
    adjustColumn->addWidget(sliders);
    adjustColumn->addStretch(1);
    m_stackSidePanel = new QStackedWidget(adjust);
    m_stackSidePanel->addWidget(adjustPage);
    m_stackSidePanel->addWidget(m_viewProcessImg->framingPanel());
    connect(m_tabSidePanel, &QTabBar::currentChanged, m_stackSidePanel, &QStackedWidget::setCurrentIndex);
    auto* column = new QVBoxLayout(adjust);
    column->setContentsMargins(16, 10, 14, 14);
    column->setSpacing(14);
    column->addWidget(m_tabSidePanel);
    column->addWidget(m_stackSidePanel, 1);
    nameSlidersByTheirCaptions(sliders);
    return adjust;
}

void MainView::connectControls() {
    connect(m_btnImport, &QAbstractButton::clicked, this, [this] { onImport(); });
    connect(m_btnPhotos, &QAbstractButton::clicked, this, [this](bool checked) { setPhotosShown(checked); });
    // The toggle and View > Photos follow the list however it comes and goes.
    m_viewPhotosList->installEventFilter(this);
    m_timerNotice = new QTimer(this);
    m_timerNotice->setSingleShot(true);
    m_timerNotice->setInterval(kNoticeSeconds * 1000);
    connect(m_timerNotice, &QTimer::timeout, this, [this] { refreshStatus(); });
    connect(m_viewProcessImg, &ImageProcessView::stitchEnded, this, [this] { dealStitchEnded(); });
    connect(m_btnExport, &QAbstractButton::clicked, this, [this] { onExport(); });
    connect(m_btnDragImg, &QAbstractButton::clicked, this, [this] { onImport(); });
    // The alternate image is the look while the button is held down.
    connect(m_btnDragImg, &QAbstractButton::pressed, this, [this] { m_btnDragImg->setIcon(m_imgDragHintAlternate); });
    connect(m_btnDragImg, &QAbstractButton::released, this, [this] { m_btnDragImg->setIcon(m_imgDragHint); });
    connect(m_btnZoom, &QAbstractButton::clicked, this, [this] { onZoom(); });
    connect(m_sliderScale, &QSlider::valueChanged, this, [this] { onScaleSlider(); });
    connect(m_viewProcessImg, &ImageProcessView::processedImageChanged, this, [this] {
        // A preview is not the panorama: export waits for the real one.
        const bool panorama = m_viewProcessImg && !m_viewProcessImg->getProcessedImg().isNull() &&
                              !m_viewProcessImg->isShowingPreview();
        m_btnExport->setEnabled(panorama);
        // Once done, the idle status line tells the panorama's size.
        m_strPanoramaSize = panorama ? sizeText(m_viewProcessImg->imageSize()) : QString();
        refreshStatus();
    });
    connect(m_viewPhotosList, &PhotosListView::canStitchChanged, this, &MainView::canStitchChanged);
}

void MainView::initView() {
    const QPixmap hint = artwork::imageNamed(l10n::localized(artwork::kDropHint));
    const QPixmap pressed = artwork::imageNamed(l10n::localized(artwork::kDropHintPressed));
    m_imgDragHint = QIcon(hint);
    m_imgDragHintAlternate = QIcon(pressed);
    m_btnDragImg->setIcon(m_btnDragImg->isDown() ? m_imgDragHintAlternate : m_imgDragHint);
    m_btnDragImg->setIconSize(hint.deviceIndependentSize().toSize());

    m_btnExport->setText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Export")));
    m_btnImport->setText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Import")));
    m_btnPhotos->setText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Photos")));
    m_btnPhotos->setToolTip(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Show or hide the photo list")));
    m_btnCancel->setText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Cancel")));
    m_btnCancel->setToolTip(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Stop making this panorama")));
    // Controls that show no words of their own are named for screen readers.
    m_btnDragImg->setAccessibleName(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Choose photos")));
    m_sliderScale->setAccessibleName(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Zoom level")));
    if (!bZoomtoFit) setZoomButtonImage(artwork::kZoomToFit, QT_TRANSLATE_NOOP("Seamline", "Zoom to Fit"));
    else setZoomButtonImage(artwork::kZoomActualSize, QT_TRANSLATE_NOOP("Seamline", "Normal View"));
    // The export format list is the save panel's own type list (ExportDialog),
    // so there is no accessory view to build here.
}

void MainView::addObservers() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, notif::kStitch, [this](const Notification&) { dealStitch(); });
    center.addObserver(this, notif::kZoomOut, [this](const Notification&) { onZoomOut(); });
    center.addObserver(this, notif::kZoomIn, [this](const Notification&) { onZoomIn(); });
    center.addObserver(this, notif::kZoomtoFit, [this](const Notification&) { onZoomtoFit(); });
    center.addObserver(this, notif::kNormalView, [this](const Notification&) { onNormalView(); });
    center.addObserver(this, notif::kScaleChanged, [this](const Notification& n) { updateScaleLabelValue(n); });
    center.addObserver(this, notif::kScaleRangeChanged, [this](const Notification& n) { updateSliderValue(n); });
    center.addObserver(this, notif::kUpdateStatusInfo, [this](const Notification& n) { updateStatusInfo(n); });
    center.addObserver(this, notif::kStitchProgress, [this](const Notification& n) { updateStitchProgress(n); });
    // New photos replace the list: a stitch of the old ones is of no use.
    // (Registered first, so a stitch that an import itself starts is not stopped.)
    center.addObserver(this, notif::kImportImage, [this](const Notification&) {
        if (m_viewProcessImg) m_viewProcessImg->cancelStitch();
    });
    center.addObserver(this, notif::kSave, [this](const Notification&) { exportImage(); });
    center.addObserver(this, notif::kShowAdjustments, [this](const Notification&) { m_tabSidePanel->setCurrentIndex(0); });
    center.addObserver(this, notif::kShowFraming, [this](const Notification&) { m_tabSidePanel->setCurrentIndex(1); });
}

// --- Photos in, the switch to the result ---------------------------------------

void MainView::onImport() {
    OpenPanelSpec panel;
    panel.allowsMultipleSelection = true;
    panel.allowedFileTypes = imageFileTypes();
    QPointer<MainView> self(this);
    dialogService().beginOpenPanel(window(), panel, [self](int result, const QStringList& paths) {
        if (!self || result != kPanelOK) return;
        if (self->m_viewProcessImg) self->m_viewProcessImg->cancelStitch();
        self->m_viewPhotosList->onRemoveAllFiles();
        self->m_viewPhotosList->updatePhotos(paths);
        self->m_viewPhotosList->show();
    });
}

void MainView::dealStitch() {
    m_strWorkerStatus.clear();
    dealWorkerStatus(QString());
    m_btnDragImg->hide();
    m_viewZoom->show();
    bZoomtoFit = false;
    onZoom();
}

void MainView::setPhotosShown(bool shown) {
    m_viewPhotosList->setVisible(shown);
}

bool MainView::isPhotosShown() const {
    return !m_viewPhotosList->isHidden();
}

void MainView::dealStitchEnded() {
    if (!m_viewProcessImg || !m_viewProcessImg->getProcessedImg().isNull()) return;
    // Nothing to show and nothing to zoom: the photos again, where the
    // person can change them and stitch again, and the hint to drop more.
    m_viewPhotosList->show();
    m_viewZoom->hide();
    m_btnDragImg->show();
    m_btnDragImg->raise();
}

QString MainView::sizeText(QSizeF size) {
    const QLocale locale;
    //: A panorama's size: %1 x %2 pixels, %3 the megapixels.
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "%1 \u00d7 %2 pixels (%3 MP)"))
        .arg(locale.toString(qint64(size.width())), locale.toString(qint64(size.height())),
             locale.toString(size.width() * size.height() / 1e6, 'f', 1));
}

bool MainView::canStitch() const {
    return m_viewPhotosList->imgPaths().size() > 1;
}

void MainView::onStitch() {
    if (canStitch()) m_viewPhotosList->onStitch();
}

void MainView::stitchOnNextImport() {
    if (m_bStitchOnImport) return;
    m_bStitchOnImport = true;
    NotificationCenter::defaultCenter().addObserver(&m_bStitchOnImport, notif::kImportImage, [this](const Notification&) {
        NotificationCenter::defaultCenter().removeObserver(&m_bStitchOnImport);
        m_bStitchOnImport = false;
        // Queued, so the photo list has taken the files in first.
        mainthread::run([self = m_self] {
            if (self && self->m_viewPhotosList->imgPaths().size() > 1) self->m_viewPhotosList->onStitch();
        }, mainthread::Wait::No);
    });
}

// --- Zoom ------------------------------------------------------------------------

void MainView::setZoomButtonImage(const char* imageName, const char* toolTip) {
    m_btnZoom->setIcon(QIcon(artwork::imageNamed(QString::fromLatin1(imageName))));
    m_btnZoom->setProperty("imageName", QString::fromLatin1(imageName));
    m_btnZoom->setToolTip(l10n::localized(toolTip));
    m_btnZoom->setAccessibleName(m_btnZoom->toolTip());
}

// The toggle's image and tool tip name what its next click does.
void MainView::onZoom() {
    if (!m_viewProcessImg) return;
    const bool old = bZoomtoFit;
    bZoomtoFit = !old;
    if (!old) {
        onZoomtoFit();
        setZoomButtonImage(artwork::kZoomActualSize, QT_TRANSLATE_NOOP("Seamline", "Normal View"));
    } else {
        onNormalView();
        setZoomButtonImage(artwork::kZoomToFit, QT_TRANSLATE_NOOP("Seamline", "Zoom to Fit"));
    }
}

void MainView::onZoomtoFit() {
    if (m_viewProcessImg) m_viewProcessImg->fitView();
}

void MainView::onNormalView() {
    if (m_viewProcessImg) m_viewProcessImg->normalView();
}

// Not clamped: the result view ignores a scale outside its range.
void MainView::onZoomOut() {
    if (!m_viewProcessImg) return;
    m_viewProcessImg->setImgScale(float(double(m_viewProcessImg->getImgScale()) - kZoomStep));
}

void MainView::onZoomIn() {
    if (!m_viewProcessImg) return;
    m_viewProcessImg->setImgScale(float(double(m_viewProcessImg->getImgScale()) + kZoomStep));
}

void MainView::onScaleSlider() {
    if (m_viewProcessImg) m_viewProcessImg->setImgScale(sliderScaleValue());
}

float MainView::sliderScaleValue() const {
    return m_scaleMapping.toScale(m_sliderScale->value());
}

void MainView::updateScaleLabelValue(const Notification& notification) {
    const float x = notification.object.toFloat();
    m_fScale = x;
    m_labelScale->setText(scaleText(x));
    const QSignalBlocker block(m_sliderScale);
    m_sliderScale->setValue(m_scaleMapping.toSlider(x));
}

void MainView::updateSliderValue(const Notification& notification) {
    m_scaleMapping.minScale = notification.userInfo.value(QStringLiteral("minScale")).toFloat();
    m_scaleMapping.maxScale = notification.userInfo.value(QStringLiteral("maxScale")).toFloat();
    const QSignalBlocker block(m_sliderScale);
    m_sliderScale->setRange(0, m_scaleMapping.maximum());
    // The positions mean other scales now; the knob stays on the current one.
    m_sliderScale->setValue(m_scaleMapping.toSlider(m_fScale));
}

QString MainView::scaleText(float scale) {
    //: The zoom figure: %1 is the number, with the locale's decimal sign.
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "%1%"))
        .arg(QLocale().toString(100.0 * double(scale), 'f', 2));
}

// --- Status line -------------------------------------------------------------------

void MainView::updateStatusInfo(const Notification& notification) {
    const QString text = notification.object.toString();
    mainthread::run([self = m_self, text] {
        if (self) self->dealWorkerStatus(text);
    }, mainthread::Wait::No);
}

void MainView::updateStitchProgress(const Notification& notification) {
    const QVariantMap info = notification.userInfo;
    const QString stage = info.value(QStringLiteral("stage")).toString();
    const double fraction = info.value(QStringLiteral("fraction")).toDouble();
    const bool composing = info.value(QStringLiteral("composing")).toBool();
    mainthread::run([self = m_self, stage, fraction, composing] {
        if (self) self->dealStitchProgress(stage, fraction, composing);
    }, mainthread::Wait::No);
}

void MainView::dealStitchProgress(const QString& stage, double fraction, bool composing) {
    if (m_strWorkerStatus.isEmpty()) return;   // the job has ended meanwhile
    const QLocale locale;
    QString text = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "%1: %2 %"))
                       .arg(stage, locale.toString(int(fraction * 100)));
    if (composing) {
        const auto now = m_clock();
        if (m_fComposeStartFraction < 0) {
            m_fComposeStartFraction = fraction;
            m_composeStart = now;
        }
        const QString left = remainingText(fraction, m_fComposeStartFraction,
                                           std::chrono::duration<double>(now - m_composeStart).count());
        if (!left.isEmpty()) text += QStringLiteral(" \u2014 ") + left;
    }
    m_labelStatusInfo->setText(text);
    m_labelStatusInfo->show();
    m_progressBar->setValue(int(fraction * 1000));
    m_progressBar->show();
    m_btnCancel->show();
}

void MainView::setClock(Clock clock) {
    m_clock = clock;
    if (m_viewProcessImg) m_viewProcessImg->setClock(std::move(clock));
}

QString MainView::remainingText(double fraction, double startFraction, double seconds) {
    const double done = fraction - startFraction;
    // Too early to tell: under a second of composing or 2 % of the job.
    if (seconds < 1.0 || done < 0.02 || fraction >= 1.0) return {};
    const double left = (1.0 - fraction) * seconds / done;
    if (left < 60) {
        const int s = std::max(5, int(std::lround(left / 5.0)) * 5);
        return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "about %1 s left")).arg(QLocale().toString(s));
    }
    const int minutes = int(std::lround(left / 60.0));
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "about %1 min left")).arg(QLocale().toString(minutes));
}

void MainView::onCancelStitch() {
    if (m_viewProcessImg) m_viewProcessImg->cancelStitch();
    m_btnCancel->hide();
    m_labelStatusInfo->setText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Stopping...")));
}

void MainView::dealUpdateStatusInfo(const QString& text) {
    m_labelStatusInfo->setText(text);
    const bool stitching = !m_strWorkerStatus.isEmpty() && text == m_strWorkerStatus;
    if (!stitching) {
        m_progressBar->hide();
        m_btnCancel->hide();
        m_fComposeStartFraction = -1;
    } else if (m_progressBar->isHidden()) {
        m_progressBar->setValue(0);
        m_progressBar->show();
        m_btnCancel->show();
    }
    if (text.isEmpty()) {
        m_progress->stopAnimation();
        m_progress2->stopAnimation();
        m_labelStatusInfo->hide();
    } else {
        m_progress->startAnimation();
        m_progress2->startAnimation();
        m_labelStatusInfo->show();
    }
}

void MainView::dealWorkerStatus(const QString& text) {
    m_strWorkerStatus = text;
    refreshStatus();
}

// Work under way speaks first, with the spinners: the worker, then a save.
// Idle, the line tells the last notice for a few seconds, else the size of
// the panorama shown, else nothing.
void MainView::refreshStatus() {
    const bool saving = m_viewProcessImg && m_viewProcessImg->isSaving();
    if (!m_strWorkerStatus.isEmpty()) {
        dealUpdateStatusInfo(m_strWorkerStatus);
        return;
    }
    if (saving) {
        dealUpdateStatusInfo(l10n::localized(kSaving));
        return;
    }
    dealUpdateStatusInfo(QString());
    const QString idle = m_timerNotice->isActive() ? m_strNotice : m_strPanoramaSize;
    if (idle.isEmpty()) return;
    m_labelStatusInfo->setText(idle);
    m_labelStatusInfo->show();
}

void MainView::showNotice(const QString& text) {
    m_strNotice = text;
    m_timerNotice->start();
    refreshStatus();
}

void MainView::dealSaveStarted() {
    refreshStatus();
}

void MainView::dealSaveEnded(const QString& savedPath) {
    if (savedPath.isEmpty()) {
        refreshStatus();
        return;
    }
    //: The status line for a few seconds after an export; %1 is the file's name.
    showNotice(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Saved %1")).arg(filepath::displayName(QFileInfo(savedPath).fileName())));
}

// --- Pointer -------------------------------------------------------------------------

QRect MainView::imageArea() const {
    if (!m_viewProcessImg) return {};
    // Top-left coordinates: the strip left out lies along the bottom, so the
    // area starts at the view's own top.
    const QPoint origin = m_viewProcessImg->mapTo(this, QPoint(0, 0));
    const int zh = m_viewZoom->height();
    return QRect(origin, QSize(m_viewProcessImg->width(), std::max(0, m_viewProcessImg->height() - zh)));
}

void MainView::cursorUpdate(QPoint pos) {
    if (!m_viewProcessImg || !m_btnDragImg->isHidden()) return;
    m_viewProcessImg->setCursor(imageArea().contains(pos) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

bool MainView::eventFilter(QObject* watched, QEvent* event) {
    // The event's type first: the result view's destructor still sends it
    // events, and comparing with the QPointer<ImageProcessView> then casts
    // what is no longer an ImageProcessView to one.
    const QEvent::Type type = event->type();
    if ((type == QEvent::ShowToParent || type == QEvent::HideToParent) && watched == m_viewPhotosList) {
        const bool shown = type == QEvent::ShowToParent;
        const QSignalBlocker block(m_btnPhotos);
        m_btnPhotos->setChecked(shown);
        emit photosShownChanged(shown);
    }
    if ((type == QEvent::Enter || type == QEvent::MouseMove) && m_viewProcessImg && watched == m_viewProcessImg) {
        if (type == QEvent::Enter)
            cursorUpdate(m_viewProcessImg->mapTo(this, static_cast<QEnterEvent*>(event)->position().toPoint()));
        else
            cursorUpdate(m_viewProcessImg->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()));
    }
    return QWidget::eventFilter(watched, event);
}

// --- Export and the rating prompt ------------------------------------------------------

void MainView::onExport() {
    exportImage();
}

void MainView::exportImage() {
    m_exportDialog->exportImage();
}

void MainView::dealSaveImage(const QString& path) {
    m_exportDialog->dealSaveImage(path);
}

void MainView::alertRate() {
    m_ratingPrompt.alertRate();
}

void MainView::alertDidEnd(int returnCode) {
    m_ratingPrompt.alertDidEnd(returnCode);
}
