/*
 * The framing side panel keeps its own copy of the Framing and a set of controls that edit it.
 * User edits change that copy, and post() sends it out both as the framingRequested signal and as
 * a kFramingChanged notification. kFramingShown notifications replace the copy and the available
 * flag. updateControls() then redraws every control under signal blockers, so the redraw never
 * loops back into a post. Tool choices and crop aspect presets go out as notifications of their
 * own and leave the Framing untouched. kFramingThumbnails supplies the projection buttons' icons.
 */
#include "resultview/framingpanel.h"

#include "platform/localization.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/framingvariant.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Size of every projection thumbnail; the pixmap, the buttons' icon size and their minimum width
// all derive from it.
constexpr QSize kThumbnailSize(84, 42);

// One projection button. Two entries share Projection::Stereographic, and choiceOf() tells them
// apart by pitch.
struct Choice {
    const char* caption;   // the button's, short
    const char* name;      // in full, for the tool tip and screen readers
    Projection projection;
};
// The buttons' order: kLittlePlanet is the stereographic one looking down.
constexpr Choice kChoices[FramingPanel::kChoiceCount] = {
    {QT_TRANSLATE_NOOP("Seamline", "Spherical"), QT_TRANSLATE_NOOP("Seamline", "Spherical (equirectangular)"),
     Projection::Spherical},
    {QT_TRANSLATE_NOOP("Seamline", "Cylindrical"), QT_TRANSLATE_NOOP("Seamline", "Cylindrical"), Projection::Cylindrical},
    {QT_TRANSLATE_NOOP("Seamline", "Rectilinear"), QT_TRANSLATE_NOOP("Seamline", "Rectilinear (a plane, up to 150 degrees)"),
     Projection::Rectilinear},
    {QT_TRANSLATE_NOOP("Seamline", "Mercator"), QT_TRANSLATE_NOOP("Seamline", "Mercator"), Projection::Mercator},
    {QT_TRANSLATE_NOOP("Seamline", "Transverse"), QT_TRANSLATE_NOOP("Seamline", "Transverse Mercator"),
     Projection::TransverseMercator},
    {QT_TRANSLATE_NOOP("Seamline", "Stereographic"), QT_TRANSLATE_NOOP("Seamline", "Stereographic"),
     Projection::Stereographic},
    {QT_TRANSLATE_NOOP("Seamline", "Fisheye"), QT_TRANSLATE_NOOP("Seamline", "Fisheye"), Projection::Fisheye},
    {QT_TRANSLATE_NOOP("Seamline", "Panini"), QT_TRANSLATE_NOOP("Seamline", "Panini"), Projection::Panini},
    {QT_TRANSLATE_NOOP("Seamline", "Little planet"),
     QT_TRANSLATE_NOOP("Seamline", "Little planet (stereographic, looking straight down)"), Projection::Stereographic},
};

// The crop menu's entries, in order.
struct CropEntry {
    const char* caption;
    CropMode mode;
    // Aspect width and height, used only with CropMode::Aspect and zero for the other modes.
    double w, h;
};
constexpr CropEntry kCrops[] = {
    {QT_TRANSLATE_NOOP("Seamline", "Auto: largest clean rectangle"), CropMode::Auto, 0, 0},
    {QT_TRANSLATE_NOOP("Seamline", "None: the whole canvas"), CropMode::None, 0, 0},
    {QT_TRANSLATE_NOOP("Seamline", "2:1 (a full sphere)"), CropMode::Aspect, 2, 1},
    {QT_TRANSLATE_NOOP("Seamline", "16:9"), CropMode::Aspect, 16, 9},
    {QT_TRANSLATE_NOOP("Seamline", "3:1"), CropMode::Aspect, 3, 1},
    {QT_TRANSLATE_NOOP("Seamline", "1:1"), CropMode::Aspect, 1, 1},
    {QT_TRANSLATE_NOOP("Seamline", "Manual (Crop tool)"), CropMode::Rect, 0, 0},
};
// Index of the Manual entry in kCrops. cropIndexOf() and onCrop() rely on it matching that
// position.
constexpr int kManualCrop = 6;

// The crop tool's aspect presets: width over height, 0 free.
struct AspectPreset {
    const char* caption;
    double aspect;
};
constexpr AspectPreset kAspects[] = {
    {QT_TRANSLATE_NOOP("Seamline", "Free"), 0.0},
    {QT_TRANSLATE_NOOP("Seamline", "2:1"), 2.0},
    {QT_TRANSLATE_NOOP("Seamline", "16:9"), 16.0 / 9.0},
    {QT_TRANSLATE_NOOP("Seamline", "3:1"), 3.0},
    {QT_TRANSLATE_NOOP("Seamline", "1:1"), 1.0},
};

struct BackgroundEntry {
    const char* caption;
    cv::Scalar bgr;
};
// Colours in the BGR order cv::Scalar holds them. updateControls() matches the Framing's
// background against these exactly, so any other colour leaves the menu's selection as it was.
const BackgroundEntry kBackgrounds[] = {
    {QT_TRANSLATE_NOOP("Seamline", "Black"), cv::Scalar(0, 0, 0)},
    {QT_TRANSLATE_NOOP("Seamline", "White"), cv::Scalar(255, 255, 255)},
    {QT_TRANSLATE_NOOP("Seamline", "Grey"), cv::Scalar(128, 128, 128)},
};

// Menu index for a Framing. Manual is chosen by mode alone. Aspect entries match by ratio rather
// than by the stored numbers, so 32:18 picks 16:9. An unmatched ratio or mode falls back to Auto
// at index 0.
int cropIndexOf(const Framing& f) {
    if (f.crop == CropMode::Rect) return kManualCrop;
    for (int i = 0; i < int(std::size(kCrops)); ++i) {
        const CropEntry& e = kCrops[i];
        if (e.mode != f.crop) continue;
        if (e.mode != CropMode::Aspect || std::abs(e.w / e.h - f.aspectWidth / f.aspectHeight) < 1e-6) return i;
    }
    return 0;
}

// A thumbnail drawn on a checkerboard, so the transparent canvas shows as such.
QIcon thumbnailIcon(const QImage& image) {
    QPixmap pixmap(kThumbnailSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    if (!image.isNull()) {
        // The image is scaled to fit with its aspect kept, then centred: a 400 by 100 image
        // becomes 84 by 21, drawn at y 10.
        const QSize fitted = image.size().scaled(kThumbnailSize, Qt::KeepAspectRatio);
        const QRect at(QPoint((kThumbnailSize.width() - fitted.width()) / 2, (kThumbnailSize.height() - fitted.height()) / 2),
                       fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(at, image);
    } else {
        // With no image, only a grey frame is drawn, one pixel inside the thumbnail's edge.
        p.setPen(QColor(90, 90, 90));
        p.drawRect(QRect(QPoint(0, 0), kThumbnailSize - QSize(1, 1)));
    }
    return QIcon(pixmap);
}

}  // namespace

// Returns a copy with the chosen projection, and every other field carried over. Little planet
// also sets pitch to -90. Leaving it from any other choice resets pitch to 0.
Framing FramingPanel::choose(const Framing& current, int choice) {
    Framing f = current;
    f.projection = kChoices[choice].projection;
    if (choice == kLittlePlanet) f.pitch = -90;
    else if (choiceOf(current) == kLittlePlanet) f.pitch = 0;   // leaving the planet looks ahead again
    return f;
}

int FramingPanel::choiceOf(const Framing& f) {
    // Stereographic at pitch -89.5 or lower reads as Little planet. Any other projection maps to
    // the first matching button, and an unmatched one to 0.
    if (f.projection == Projection::Stereographic && f.pitch <= -89.5) return kLittlePlanet;
    for (int i = 0; i < kProjectionCount; ++i)
        if (kChoices[i].projection == f.projection) return i;
    return 0;
}

// The controls must exist before an observer's handler or updateControls() touches them; the first
// updateControls() shows the default Framing. Registering Framing lets it travel inside QVariant.
FramingPanel::FramingPanel(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<Framing>();
    initViews();
    addObservers();
    updateControls();
}

FramingPanel::~FramingPanel() {
    // The handlers capture `this`, so they are removed before the panel is destroyed.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void FramingPanel::initViews() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Projections: a grid of buttons, each a small look at the panorama in it.
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    m_groupProjection = new QButtonGroup(this);
    m_groupProjection->setExclusive(true);
    for (int i = 0; i < kChoiceCount; ++i) {
        auto* button = new QToolButton(this);
        button->setText(l10n::localized(kChoices[i].caption));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(kThumbnailSize);
        button->setIcon(thumbnailIcon({}));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        button->setMinimumWidth(kThumbnailSize.width() + 8);
        button->setToolTip(l10n::localized(kChoices[i].name));
        button->setAccessibleName(button->toolTip());
        // The button's id is its index in kChoices, which idClicked hands to onProjection().
        m_groupProjection->addButton(button, i);
        // Three buttons per row: index 4 goes to row 1, column 1.
        grid->addWidget(button, i / 3, i % 3);
        m_vProjectionButtons.push_back(button);
    }
    connect(m_groupProjection, &QButtonGroup::idClicked, this, [this](int id) { onProjection(id); });
    column->addLayout(grid);

    // The turn and the field: a slider with a box to type in, each.
    auto* angles = new QGridLayout;
    angles->setHorizontalSpacing(8);
    angles->setVerticalSpacing(8);
    struct Row {
        const char* caption;
        double low, high;
        QSlider** slider;
        QDoubleSpinBox** box;
    };
    const Row rows[] = {
        {QT_TRANSLATE_NOOP("Seamline", "Yaw"), -180, 180, &m_sliderYaw, &m_spinYaw},
        {QT_TRANSLATE_NOOP("Seamline", "Pitch"), -90, 90, &m_sliderPitch, &m_spinPitch},
        {QT_TRANSLATE_NOOP("Seamline", "Roll"), -180, 180, &m_sliderRoll, &m_spinRoll},
        {QT_TRANSLATE_NOOP("Seamline", "Field of view"), 0, 360, &m_sliderFov, &m_spinFov},
    };
    int r = 0;
    for (const Row& row : rows) {
        auto* label = new QLabel(l10n::localized(row.caption), this);
        auto* slider = new QSlider(Qt::Horizontal, this);
        // Tenths of a degree, so that a slider step matches the box's.
        slider->setRange(int(row.low * 10), int(row.high * 10));
        slider->setFocusPolicy(Qt::TabFocus);
        auto* box = new QDoubleSpinBox(this);
        box->setRange(row.low, row.high);
        box->setDecimals(1);
        box->setSingleStep(0.5);
        box->setSuffix(QStringLiteral("\u00b0"));
        // A typed value takes effect only on Enter or focus loss, not at each keystroke.
        box->setKeyboardTracking(false);
        box->setAccessibleName(label->text());
        slider->setAccessibleName(label->text());
        label->setBuddy(slider);
        angles->addWidget(label, r, 0);
        angles->addWidget(slider, r, 1);
        angles->addWidget(box, r, 2);
        *row.slider = slider;
        *row.box = box;
        // Each control updates its partner with the partner's signals blocked, so the pair does
        // not bounce between them. Both paths end in onAngle(), which reads the boxes. Example:
        // slider 455 sets the box to 45.5.
        connect(slider, &QSlider::valueChanged, this, [this, slider, box] {
            const QSignalBlocker block(box);
            box->setValue(slider->value() / 10.0);
            onAngle();
        });
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, slider, box] {
            const QSignalBlocker block(slider);
            slider->setValue(int(std::lround(box->value() * 10)));
            onAngle();
        });
        ++r;
    }
    // The special text shows while the box sits at its minimum, so a field of view of 0 reads as
    // Auto.
    m_spinFov->setSpecialValueText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Auto")));
    column->addLayout(angles);

    // Tools that work on the panorama itself.
    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    struct Tool {
        const char* caption;
        const char* tip;
        const char* name;
        QToolButton** button;
    };
    const Tool toolList[] = {
        {QT_TRANSLATE_NOOP("Seamline", "Move"), QT_TRANSLATE_NOOP("Seamline", "Drag the panorama to move its centre"), "move",
         &m_btnMove},
        {QT_TRANSLATE_NOOP("Seamline", "Straighten"),
         QT_TRANSLATE_NOOP("Seamline", "Draw a line that should be level, or one that should be vertical"), "straighten",
         &m_btnStraighten},
        {QT_TRANSLATE_NOOP("Seamline", "Crop"), QT_TRANSLATE_NOOP("Seamline", "Drag the crop's handles"), "crop", &m_btnCrop},
    };
    for (const Tool& t : toolList) {
        auto* button = new QToolButton(this);
        button->setText(l10n::localized(t.caption));
        button->setToolTip(l10n::localized(t.tip));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setObjectName(QStringLiteral("framingTool"));
        // updateControls() compares this property with m_strTool to decide which tool button is
        // checked.
        button->setProperty("tool", QString::fromLatin1(t.name));
        const QString name = QString::fromLatin1(t.name);
        // Unchecking a tool posts an empty name, meaning no tool.
        connect(button, &QToolButton::clicked, this, [this, name](bool on) { onTool(on ? name : QString()); });
        tools->addWidget(button);
        *t.button = button;
    }
    column->addLayout(tools);

    // The crop tool's aspect presets.
    auto* aspects = new QHBoxLayout;
    aspects->setSpacing(4);
    for (int i = 0; i < int(std::size(kAspects)); ++i) {
        auto* button = new QToolButton(this);
        button->setText(l10n::localized(kAspects[i].caption));
        button->setObjectName(QStringLiteral("framingTool"));
        button->setFocusPolicy(Qt::TabFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QToolButton::clicked, this, [this, i] { onAspect(i); });
        aspects->addWidget(button);
        m_vAspectButtons.push_back(button);
    }
    column->addLayout(aspects);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(8);
    auto* cropLabel = new QLabel(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Crop")), this);
    m_comboCrop = new QComboBox(this);
    for (const CropEntry& e : kCrops) m_comboCrop->addItem(l10n::localized(e.caption));
    m_comboCrop->setAccessibleName(cropLabel->text());
    cropLabel->setBuddy(m_comboCrop);
    // activated fires only on a user's choice, not on the setCurrentIndex() calls in
    // updateControls().
    connect(m_comboCrop, &QComboBox::activated, this, [this] { onCrop(); });
    auto* backgroundLabel = new QLabel(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Background")), this);
    m_comboBackground = new QComboBox(this);
    for (const BackgroundEntry& e : kBackgrounds) m_comboBackground->addItem(l10n::localized(e.caption));
    m_comboBackground->setToolTip(
        l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Under transparent parts, in formats without transparency")));
    m_comboBackground->setAccessibleName(backgroundLabel->text());
    backgroundLabel->setBuddy(m_comboBackground);
    connect(m_comboBackground, &QComboBox::activated, this, [this] { onBackground(); });
    form->addWidget(cropLabel, 0, 0);
    form->addWidget(m_comboCrop, 0, 1);
    form->addWidget(backgroundLabel, 1, 0);
    form->addWidget(m_comboBackground, 1, 1);
    form->setColumnStretch(1, 1);
    column->addLayout(form);

    m_checkFill = new QCheckBox(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Fill edges")), this);
    m_checkFill->setToolTip(
        l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Invent the parts of the crop that no photo covers")));
    // toggled also fires on changes made in code, which is why updateControls() blocks this box's
    // signals.
    connect(m_checkFill, &QCheckBox::toggled, this, [this] { onFillEdges(); });
    column->addWidget(m_checkFill);

    auto* reset = new QPushButton(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Reset Framing")), this);
    reset->setFocusPolicy(Qt::TabFocus);
    connect(reset, &QPushButton::clicked, this, [this] { onReset(); });
    column->addWidget(reset);

    m_labelNote = new QLabel(this);
    m_labelNote->setWordWrap(true);
    m_labelNote->setObjectName(QStringLiteral("framingNote"));
    column->addWidget(m_labelNote);
    column->addStretch(1);
}

void FramingPanel::addObservers() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, notif::kFramingShown, [this](const Notification& n) { dealShown(n); });
    center.addObserver(this, notif::kFramingThumbnails, [this](const Notification& n) { dealThumbnails(n); });
}

QAbstractButton* FramingPanel::projectionButton(int choice) const {
    // at() throws for an index outside the buttons.
    return m_vProjectionButtons.at(size_t(choice));
}

QToolButton* FramingPanel::toolButton(const QString& tool) const {
    if (tool == QLatin1String("move")) return m_btnMove;
    if (tool == QLatin1String("straighten")) return m_btnStraighten;
    if (tool == QLatin1String("crop")) return m_btnCrop;
    return nullptr;
}

QAbstractButton* FramingPanel::aspectButton(int index) const {
    return m_vAspectButtons.at(size_t(index));
}

// Posted by the result view on its own thread's behalf; always the main
// thread here, as the view posts from there.
void FramingPanel::dealShown(const Notification& n) {
    // The Framing is replaced only when the object carries one, but both flags are always taken. A
    // missing key reads as false, so an absent "available" disables the whole panel.
    if (n.object.canConvert<Framing>()) m_framing = n.object.value<Framing>();
    m_bAvailable = n.userInfo.value(QStringLiteral("available")).toBool();
    const bool clipped = n.userInfo.value(QStringLiteral("clipped")).toBool();
    m_labelNote->setText(clipped ? l10n::localized(QT_TRANSLATE_NOOP(
                                       "Seamline", "This projection cannot show all of the photos; it shows what fits."))
                                 : QString());
    updateControls();
}

void FramingPanel::dealThumbnails(const Notification& n) {
    // Images are matched to buttons by position. Extra images are ignored, and a missing one
    // leaves that button's old icon.
    const QVariantList images = n.userInfo.value(QStringLiteral("images")).toList();
    for (int i = 0; i < kChoiceCount && i < images.size(); ++i)
        m_vProjectionButtons[size_t(i)]->setIcon(thumbnailIcon(images[i].value<QImage>()));
}

void FramingPanel::updateControls() {
    // Pushes m_framing, m_strTool and m_bAvailable into every control. Each change happens under a
    // QSignalBlocker, so no handler runs and nothing is posted back.
    const std::pair<QSlider*, QDoubleSpinBox*> pairs[] = {
        {m_sliderYaw, m_spinYaw}, {m_sliderPitch, m_spinPitch}, {m_sliderRoll, m_spinRoll}, {m_sliderFov, m_spinFov}};
    const double values[] = {m_framing.yaw, m_framing.pitch, m_framing.roll, m_framing.fov};
    for (size_t i = 0; i < std::size(pairs); ++i) {
        const QSignalBlocker a(pairs[i].first), b(pairs[i].second);
        pairs[i].second->setValue(values[i]);
        // The slider works in tenths: a yaw of 12.34 shows as 123.
        pairs[i].first->setValue(int(std::lround(values[i] * 10)));
    }
    {
        const QSignalBlocker block(m_groupProjection);
        m_vProjectionButtons[size_t(choiceOf(m_framing))]->setChecked(true);
    }
    {
        const QSignalBlocker block(m_comboCrop);
        m_comboCrop->setCurrentIndex(cropIndexOf(m_framing));
    }
    {
        const QSignalBlocker block(m_checkFill);
        m_checkFill->setChecked(m_framing.fillEdges);
    }
    {
        const QSignalBlocker block(m_comboBackground);
        for (int i = 0; i < int(std::size(kBackgrounds)); ++i)
            if (kBackgrounds[i].bgr == m_framing.background) m_comboBackground->setCurrentIndex(i);
    }
    for (QToolButton* t : {m_btnMove, m_btnStraighten, m_btnCrop}) {
        const QSignalBlocker block(t);
        t->setChecked(t->property("tool").toString() == m_strTool);
    }
    // Aspect presets are usable only while the crop tool is on and a panorama is available.
    for (QToolButton* b : m_vAspectButtons) b->setEnabled(m_bAvailable && m_strTool == QLatin1String("crop"));
    // Disabling the panel also disables every control inside it.
    setEnabled(m_bAvailable);
}

void FramingPanel::onProjection(int choice) {
    m_framing = choose(m_framing, choice);
    // choose() may have changed the pitch, so the controls are redrawn before the post.
    updateControls();
    post();
}

void FramingPanel::onAngle() {
    // The boxes hold the values; whichever control moved has already updated its partner box.
    m_framing.yaw = m_spinYaw->value();
    m_framing.pitch = m_spinPitch->value();
    m_framing.roll = m_spinRoll->value();
    m_framing.fov = m_spinFov->value();
    {
        // Changing the pitch can move the selection between Stereographic and Little planet:
        // dragging pitch from -90 to -80 checks Stereographic.
        const QSignalBlocker block(m_groupProjection);
        m_vProjectionButtons[size_t(choiceOf(m_framing))]->setChecked(true);
    }
    post();
}

void FramingPanel::onCrop() {
    const int index = m_comboCrop->currentIndex();
    if (index == kManualCrop) {
        // A rectangle is drawn with the crop tool, not chosen from a list.
        onTool(QStringLiteral("crop"));
        return;
    }
    const CropEntry& e = kCrops[index];
    // Auto and None store zero for the aspect, matching their kCrops entries.
    m_framing.crop = e.mode;
    m_framing.aspectWidth = e.w;
    m_framing.aspectHeight = e.h;
    post();
}

void FramingPanel::onFillEdges() {
    m_framing.fillEdges = m_checkFill->isChecked();
    post();
}

void FramingPanel::onBackground() {
    m_framing.background = kBackgrounds[m_comboBackground->currentIndex()].bgr;
    post();
}

void FramingPanel::onTool(const QString& tool) {
    // An empty name means no tool. The name is posted as kFramingTool's object after the buttons
    // are redrawn.
    m_strTool = tool;
    updateControls();
    NotificationCenter::defaultCenter().post(notif::kFramingTool, QVariant(tool));
}

void FramingPanel::onAspect(int index) {
    // The preset is posted as a width-over-height ratio, 0 for Free; the Framing itself is not
    // changed here.
    NotificationCenter::defaultCenter().post(notif::kFramingCropAspect, QVariant(kAspects[index].aspect));
}

void FramingPanel::onReset() {
    m_framing = Framing{};
    // A reset also turns off any tool, and kFramingTool is posted before the reset Framing goes
    // out.
    onTool(QString());
    updateControls();
    post();
}

void FramingPanel::post() {
    // Each edit goes out twice: as the framingRequested signal and as a kFramingChanged
    // notification, which reaches its observers synchronously on this thread.
    emit framingRequested(m_framing);
    NotificationCenter::defaultCenter().post(notif::kFramingChanged, QVariant::fromValue(m_framing));
}
