#include "photolist/photoslistview.h"

#include "photolist/fileadmission.h"
#include "photolist/photostriplayout.h"
#include "photolist/thumbnailcell.h"
#include "photolist/thumbnailloader.h"
#include "platform/dialogs.h"
#include "platform/imagetypes.h"
#include "platform/localization.h"
#include "platform/mainthread.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/threadhandoff.h"

#include <QAccessible>
#include <QFileInfo>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace {

const QColor kPanelColor(0x2a, 0x2a, 0x2d);
const QColor kStripColor(0x1c, 0x1c, 0x1e);
const QColor kTextColor(0xe8, 0xe8, 0xe8);
const QColor kButtonColor(0x3a, 0x3a, 0x3d);
const QColor kHighlightColor = QColor::fromRgbF(20.f / 255.f, 163.f / 255.f, 240.f / 255.f, 1.f);
constexpr qreal kStripCornerRadius = 3.0;
constexpr int kIconPixels = 16;

// The strip's document: dark, with rounded corners.
class StripDocument : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kStripCornerRadius, kStripCornerRadius);
        p.fillPath(path, kStripColor);
    }
};

enum class Glyph { Plus, Minus, Cross };

QIcon drawnIcon(Glyph glyph) {
    const qreal dpr = 2.0;
    QPixmap pm(int(kIconPixels * dpr), int(kIconPixels * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kTextColor, 1.8, Qt::SolidLine, Qt::RoundCap));
    const qreal lo = 3.5, hi = kIconPixels - 3.5, mid = kIconPixels / 2.0;
    switch (glyph) {
    case Glyph::Plus:
        p.drawLine(QPointF(lo, mid), QPointF(hi, mid));
        p.drawLine(QPointF(mid, lo), QPointF(mid, hi));
        break;
    case Glyph::Minus:
        p.drawLine(QPointF(lo, mid), QPointF(hi, mid));
        break;
    case Glyph::Cross:
        p.drawLine(QPointF(lo, lo), QPointF(hi, hi));
        p.drawLine(QPointF(lo, hi), QPointF(hi, lo));
        break;
    }
    return QIcon(pm);
}

QToolButton* makeToolButton(Glyph glyph, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(drawnIcon(glyph));
    b->setIconSize(QSize(kIconPixels, kIconPixels));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

}  // namespace

PhotosListView::PhotosListView(QWidget* parent)
    : QWidget(parent), m_thumbnailLoader(std::make_unique<ThumbnailLoader>()) {
    initViews();
    initData();
}

PhotosListView::~PhotosListView() {
    NotificationCenter::defaultCenter().removeObserver(this);
    m_scrollViewPhoto->removeEventFilter(this);
    m_arrSelectedImgs.stopObserving();
    m_arrImgPaths.stopObserving();
}

// What a window layout would otherwise provide: the scroll view, the buttons,
// their places and a look that suits a dark window.
void PhotosListView::initViews() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPanelColor);
    pal.setColor(QPalette::WindowText, kTextColor);
    pal.setColor(QPalette::Base, kStripColor);
    pal.setColor(QPalette::Text, kTextColor);
    pal.setColor(QPalette::Button, kButtonColor);
    pal.setColor(QPalette::ButtonText, kTextColor);
    pal.setColor(QPalette::Highlight, kHighlightColor);
    setPalette(pal);
    setAutoFillBackground(true);

    m_scrollViewPhoto = new QScrollArea(this);
    m_scrollViewPhoto->setFrameShape(QFrame::NoFrame);
    m_scrollViewPhoto->setWidgetResizable(false);
    // The strip is as wide as the scroll view and leaves room at its right
    // for the vertical scroll bar, so it never scrolls sideways.
    m_scrollViewPhoto->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollViewPhoto->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollViewPhoto->viewport()->setAutoFillBackground(false);
    m_scrollViewPhoto->installEventFilter(this);
    connect(m_scrollViewPhoto->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_arrImgPaths.count() > kAllCellsUpTo) makeCellsInView();
    });
    // The strip takes the keyboard: Tab or a click, then the arrow keys.
    m_scrollViewPhoto->setFocusPolicy(Qt::StrongFocus);

    m_btnAddFiles = makeToolButton(Glyph::Plus, this);
    m_btnRemoveFile = makeToolButton(Glyph::Minus, this);
    m_btnRemoveAllFile = makeToolButton(Glyph::Cross, this);
    m_btnStitch = new QPushButton(this);
    m_btnStitch->setStyleSheet(QStringLiteral(
        "QPushButton { background: #3a3a3d; color: #e8e8e8; border: 1px solid #55555a; border-radius: 4px;"
        " padding: 3px 16px; }"
        "QPushButton:focus { border: 2px solid #14a3f0; padding: 2px 15px; }"
        "QPushButton:pressed { background: #4a4a4e; }"
        "QPushButton:disabled { color: #77777a; border-color: #444447; }"));
    // Nothing to remove or stitch in an empty list.
    m_btnRemoveFile->setEnabled(false);
    m_btnRemoveAllFile->setEnabled(false);
    m_btnStitch->setEnabled(false);

    connect(m_btnAddFiles, &QAbstractButton::clicked, this, [this] { onAddFiles(); });
    connect(m_btnRemoveFile, &QAbstractButton::clicked, this, [this] { onRemoveFiles(); });
    connect(m_btnRemoveAllFile, &QAbstractButton::clicked, this, [this] { onRemoveAllFiles(); });
    connect(m_btnStitch, &QAbstractButton::clicked, this, [this] { onStitch(); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_btnAddFiles);
    buttons->addWidget(m_btnRemoveFile);
    buttons->addWidget(m_btnRemoveAllFile);
    buttons->addStretch(1);
    buttons->addWidget(m_btnStitch);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    column->addWidget(m_scrollViewPhoto, 1);
    column->addLayout(buttons);

    m_timerLiveResize.setSingleShot(true);
    m_timerLiveResize.setInterval(kLiveResizeEndMs);
    connect(&m_timerLiveResize, &QTimer::timeout, this, [this] { viewDidEndLiveResize(); });
    connect(m_thumbnailLoader.get(), &ThumbnailLoader::thumbnailReady, this,
            [this](const QString& path, const QImage& image) { dealThumbnailReady(path, image); });
}

void PhotosListView::initData() {
    m_btnAddFiles->setToolTip(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Add Files")));
    m_btnRemoveFile->setToolTip(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Remove Selected Files")));
    m_btnRemoveAllFile->setToolTip(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Remove All Files")));
    // The icon-only buttons are named for screen readers by what their tool tips say.
    for (QToolButton* b : {m_btnAddFiles, m_btnRemoveFile, m_btnRemoveAllFile}) b->setAccessibleName(b->toolTip());
    m_btnStitch->setText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Stitch")));
    m_scrollViewPhoto->setAccessibleName(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Photos")));

    updatePhotosScrollView();

    m_arrSelectedImgs.observe([this](const QString& keyPath) { observeValueForKeyPath(keyPath); });
    m_arrImgPaths.observe([this](const QString& keyPath) { observeValueForKeyPath(keyPath); });
    NotificationCenter::defaultCenter().addObserver(this, notif::kImportImage,
                                                    [this](const Notification& n) { importImage(n); });
    NotificationCenter::defaultCenter().addObserver(this, notif::kPhotosLeftOut,
                                                    [this](const Notification& n) { dealPhotosLeftOut(n); });
    // A new stitch starts afresh: its own left-out photos come with its result.
    NotificationCenter::defaultCenter().addObserver(this, notif::kStitch, [this](const Notification&) {
        m_setLeftOut.clear();
        for (ThumbnailCell* cell : std::as_const(m_vecCells))
            if (cell) cell->setLeftOut(false);
    });
}

void PhotosListView::dealPhotosLeftOut(const Notification& notification) {
    const QStringList paths = notification.userInfo.value(QStringLiteral("fileNames")).toStringList();
    m_setLeftOut = QSet<QString>(paths.begin(), paths.end());
    for (int i = 0; i < m_vecCells.size(); ++i)
        if (m_vecCells[i]) m_vecCells[i]->setLeftOut(m_setLeftOut.contains(m_arrImgPaths.values().value(i)));
}

// Runs after every insertion into or removal from either list.
void PhotosListView::observeValueForKeyPath(const QString& keyPath) {
    if (keyPath == m_arrSelectedImgs.keyPath()) {
        m_btnRemoveFile->setEnabled(!m_arrSelectedImgs.isEmpty());
    } else if (keyPath == m_arrImgPaths.keyPath()) {
        m_btnRemoveAllFile->setEnabled(!m_arrImgPaths.isEmpty());
        m_btnStitch->setEnabled(m_arrImgPaths.count() > 1);
        if (m_bCanStitch != m_btnStitch->isEnabled()) {
            m_bCanStitch = m_btnStitch->isEnabled();
            emit canStitchChanged(m_bCanStitch);
        }
    }
}

QAbstractButton* PhotosListView::btnAddFiles() const { return m_btnAddFiles; }
QAbstractButton* PhotosListView::btnRemoveFile() const { return m_btnRemoveFile; }
QAbstractButton* PhotosListView::btnRemoveAllFile() const { return m_btnRemoveAllFile; }
QAbstractButton* PhotosListView::btnStitch() const { return m_btnStitch; }

ThumbnailCell* PhotosListView::cellOfPhoto(int index) const {
    return index >= 0 && index < m_vecCells.size() ? m_vecCells.at(index) : nullptr;
}

QSize PhotosListView::thumbnailBox() const {
    const qreal dpr = devicePixelRatioF();
    return QSize(qCeil(photostrip::kImageFrame.width() * dpr), qCeil(photostrip::kImageFrame.height() * dpr));
}

void PhotosListView::updatePhotosScrollView() {
    const QSize frame = m_scrollViewPhoto->size();
    const QStringList& paths = m_arrImgPaths.values();
    m_layout = photostrip::layoutStrip(frame.width(), frame.height(), int(paths.size()));
    m_nColumns = std::max(1, m_layout.columns);
    m_nCurrentImg = paths.isEmpty() ? -1 : std::clamp(m_nCurrentImg, 0, int(paths.size()) - 1);

    delete m_scrollViewPhoto->takeWidget();
    m_vecCells.clear();
    m_vecCells.resize(paths.size(), nullptr);
    m_mapCellOfPath.clear();
    m_mapCellOfPath.reserve(paths.size());
    for (int i = 0; i < paths.size(); ++i) m_mapCellOfPath.insert(paths[i], i);
    m_thumbnailLoader->keepOnly(paths);

    auto* document = new StripDocument;
    document->resize(m_layout.width, m_layout.documentHeight);
    m_scrollViewPhoto->setWidget(document);
    document->setAutoFillBackground(false);   // it paints its own rounded background
    makeCellsInView();
}

void PhotosListView::makeCellsInView() {
    QWidget* document = m_scrollViewPhoto->widget();
    const QStringList& paths = m_arrImgPaths.values();
    if (!document || paths.isEmpty()) {
        updateSelectedImg();
        return;
    }
    // A short list has every cell; a long one (thousands of photos handed
    // over at once) only those of the rows in view and a screen's worth
    // either side, made as the strip scrolls.
    int first = 0, last = int(paths.size()) - 1;
    if (paths.size() > kAllCellsUpTo) {
        const int pitch = m_layout.spacing + photostrip::kCellHeight;
        const int top = m_scrollViewPhoto->verticalScrollBar()->value();
        const int seen = std::max(pitch, m_scrollViewPhoto->viewport()->height());
        const int firstRow = std::max(0, (top - seen) / pitch);
        const int lastRow = (top + 2 * seen) / pitch + 1;
        first = std::min(int(paths.size()) - 1, firstRow * m_nColumns);
        last = std::min(int(paths.size()) - 1, (lastRow + 1) * m_nColumns - 1);
        // Cells far out of view go, so scrolling through a long list holds few.
        for (int i = 0; i < m_vecCells.size(); ++i) {
            if (m_vecCells[i] && (i < first - kAllCellsUpTo || i > last + kAllCellsUpTo)) {
                delete m_vecCells[i];
                m_vecCells[i] = nullptr;
            }
        }
    }
    const QSize box = thumbnailBox();
    QList<int> shownAtOnce;
    for (int i = first; i <= last; ++i) {
        if (m_vecCells[i]) continue;
        auto* cell = new ThumbnailCell(i, paths[i], document);
        cell->setGeometry(photostrip::toTopLeft(photostrip::cellFrame(m_layout, i), m_layout.documentHeight));
        QAbstractButton* choose = cell->chooseButton();
        connect(choose, &QAbstractButton::clicked, this, [this, choose] { onChooseImage(choose); });
        cell->setLeftOut(m_setLeftOut.contains(paths[i]));
        cell->show();
        m_vecCells[i] = cell;
        // Cached thumbnails show at once; the others arrive from the workers.
        if (const std::optional<QImage> image = m_thumbnailLoader->thumbnail(paths[i], box)) {
            cell->setImage(*image);
            shownAtOnce.append(i);
        }
    }
    updateSelectedImg();
    for (int i : shownAtOnce) emit thumbnailShown(i);
}

void PhotosListView::dealThumbnailReady(const QString& path, const QImage& image) {
    const int index = m_mapCellOfPath.value(path, -1);
    if (index < 0 || !m_vecCells[index]) return;   // no longer listed, or scrolled far away
    m_vecCells[index]->setImage(image);
    emit thumbnailShown(index);
}

void PhotosListView::updateSelectedImg() {
    const bool focused = m_scrollViewPhoto->hasFocus();
    for (int i = 0; i < m_vecCells.size(); ++i) {
        if (!m_vecCells[i]) continue;
        m_vecCells[i]->setHighlighted(false);
        m_vecCells[i]->setCurrent(focused && i == m_nCurrentImg);
    }
    for (const int32_t k : m_arrSelectedImgs.values()) {
        if (ThumbnailCell* cell = cellOfPhoto(k)) cell->setHighlighted(true);
    }
}

void PhotosListView::onChooseImage(QAbstractButton* sender) {
    const int k = ThumbnailCell::tagOf(sender) - ThumbnailCell::kTagBase;
    if (k < 0 || k >= m_arrImgPaths.count()) return;
    m_nCurrentImg = k;
    toggleSelection(k);
}

void PhotosListView::toggleSelection(int index) {
    const qsizetype at = m_arrSelectedImgs.indexOf(index);
    if (at >= 0) m_arrSelectedImgs.removeAt(at);
    else m_arrSelectedImgs.append(index);
    updateSelectedImg();
}

void PhotosListView::setCurrentImg(int index) {
    if (m_arrImgPaths.isEmpty()) return;
    m_nCurrentImg = std::clamp(index, 0, int(m_arrImgPaths.count()) - 1);
    // Its row brought into view first: in a long list its cell is made then.
    const QRect frame = photostrip::toTopLeft(photostrip::cellFrame(m_layout, m_nCurrentImg), m_layout.documentHeight);
    m_scrollViewPhoto->ensureVisible(frame.center().x(), frame.center().y(), frame.width() / 2,
                                     frame.height() / 2 + photostrip::kCellHeight / 4);
    makeCellsInView();
    if (ThumbnailCell* cell = cellOfPhoto(m_nCurrentImg)) {
        // Screen readers follow the keyboard from photo to photo.
        if (m_scrollViewPhoto->hasFocus()) {
            QAccessibleEvent focus(cell->chooseButton(), QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
}

// Arrow keys, Home and End move; Space selects or deselects; Delete and
// Backspace remove the selection. False for keys the strip leaves to the
// scroll area (Page Up, Page Down).
bool PhotosListView::dealStripKey(int key) {
    const int count = int(m_arrImgPaths.count());
    switch (key) {
    case Qt::Key_Left: setCurrentImg(m_nCurrentImg - 1); return true;
    case Qt::Key_Right: setCurrentImg(m_nCurrentImg + 1); return true;
    case Qt::Key_Up: setCurrentImg(m_nCurrentImg - m_nColumns); return true;
    case Qt::Key_Down: setCurrentImg(m_nCurrentImg + m_nColumns); return true;
    case Qt::Key_Home: setCurrentImg(0); return true;
    case Qt::Key_End: setCurrentImg(count - 1); return true;
    case Qt::Key_Space:
        if (m_nCurrentImg >= 0) toggleSelection(m_nCurrentImg);
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (!m_arrSelectedImgs.isEmpty()) onRemoveFiles();
        return true;
    default: return false;
    }
}

void PhotosListView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_scrollViewPhoto->hasFocus()) return;
    // The focus ring: just outside the strip, in the selection's blue.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kHighlightColor, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(m_scrollViewPhoto->geometry()).adjusted(-2, -2, 2, 2), kStripCornerRadius + 2, kStripCornerRadius + 2);
}

void PhotosListView::viewDidEndLiveResize() {
    updatePhotosScrollView();
}

bool PhotosListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrollViewPhoto && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (dealStripKey(key->key())) return true;
        }
    }
    if (watched == m_scrollViewPhoto && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        updateSelectedImg();
        update();
    }
    if (watched == m_scrollViewPhoto && event->type() == QEvent::Resize) {
        // Until the resize rests, the document follows the scroll view and the
        // cells keep their places.
        const auto* resize = static_cast<QResizeEvent*>(event);
        QWidget* document = m_scrollViewPhoto->widget();
        if (document && resize->oldSize().isValid())
            document->resize(document->size() + (resize->size() - resize->oldSize()));
        m_timerLiveResize.start();
    }
    return QWidget::eventFilter(watched, event);
}

void PhotosListView::updatePhotos(const QStringList& paths) {
    ++m_nImports;
    m_arrSelectedImgs.removeAll();
    QSet<QString> listed(m_arrImgPaths.values().begin(), m_arrImgPaths.values().end());
    for (const QString& path : paths) {
        if (listed.contains(path)) continue;
        listed.insert(path);
        m_arrImgPaths.append(path);
    }
    updatePhotosScrollView();
}

void PhotosListView::onAddFiles() {
    OpenPanelSpec panel;
    panel.allowsMultipleSelection = true;
    panel.allowedFileTypes = imageFileTypes();
    QPointer<PhotosListView> self(this);
    dialogService().beginOpenPanel(window(), panel, [self](int result, const QStringList& chosen) {
        if (self && result == kPanelOK) self->updatePhotos(chosen);
    });
}

PhotosListView::ImportCheck PhotosListView::checkImport(const QStringList& names) {
    ImportCheck check;
    for (const QString& name : names) {
        const Admission admission = admissionOf(name);
        // The first name that is not there ends the walk.
        if (admission == Admission::Missing) break;
        // Other types are dropped without a word; they were never meant as photos.
        if (admission == Admission::NotImage) continue;
        // A folder or a pipe named like a photo, or one behind a closed folder,
        // was meant as one: the person is told why it is not listed.
        if (admission == Admission::Accepted) check.accepted << name;
        else check.refused << refusalLine(name, admission);
    }
    return check;
}

void PhotosListView::importImage(const Notification& notification) {
    const QStringList names = notification.userInfo.value(QStringLiteral("fileNames")).toStringList();
    const uint64_t import = ++m_nImports;
    show();
    if (names.size() <= kCheckInPlaceUpTo) {
        dealImportChecked(import, checkImport(names));
        return;
    }
    // Thousands of names (another start handed them over): each is a look at
    // the disk, which the window does not wait for. The list is replaced
    // once they are checked, unless the person has changed it meanwhile.
    QPointer<PhotosListView> self(this);
    static const char handOff = 0;
    std::function<void()> task = [self, import, names] {
        threadhandoff::received(&handOff);
        auto check = std::make_shared<ImportCheck>(checkImport(names));
        mainthread::run([self, import, check] {
            if (self) self->dealImportChecked(import, *check);
        }, mainthread::Wait::No);
    };
    // Handed through Qt's pool, whose locks ThreadSanitizer cannot see.
    threadhandoff::sent(&handOff);
    QThreadPool::globalInstance()->start(std::move(task));
}

void PhotosListView::dealImportChecked(uint64_t import, const ImportCheck& check) {
    if (import != m_nImports) return;   // a later import or change came first
    m_arrImgPaths.removeAll();
    updatePhotos(check.accepted);
    alertRefusedFiles(window(), check.refused);
}

void PhotosListView::onRemoveFiles() {
    ++m_nImports;
    // Downward, so the lower indices stay valid while photos go.
    for (qsizetype i = m_arrImgPaths.count() - 1; i >= 0; --i) {
        if (m_arrSelectedImgs.contains(int32_t(i))) m_arrImgPaths.removeAt(i);
    }
    m_arrSelectedImgs.removeAll();
    updatePhotosScrollView();
}

void PhotosListView::onRemoveAllFiles() {
    ++m_nImports;
    m_arrImgPaths.removeAll();
    m_arrSelectedImgs.removeAll();
    updatePhotosScrollView();
}

void PhotosListView::onStitch() {
    hide();
    NotificationCenter::defaultCenter().post(notif::kStitch, QVariant::fromValue(m_arrImgPaths.values()));
}
