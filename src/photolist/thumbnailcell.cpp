/*
 * Builds one cell of the photo strip: a caption taken from the file name, a centred thumbnail, and
 * an invisible button on top whose tag is the photo's index plus kTagBase. Frames are given from
 * the cell's bottom edge and turned into Qt's top-left coordinates by inCell. The selection fill,
 * the dashed left-out outline and the white current-photo ring are drawn only while their flags
 * are set, and each setter repaints only when its flag actually changes.
 */
#include "photolist/thumbnailcell.h"

#include "photolist/photostriplayout.h"
#include "platform/filepath.h"
#include "platform/localization.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kHighlightColor = QColor::fromRgbF(20.f / 255.f, 163.f / 255.f, 240.f / 255.f, 1.f);
constexpr qreal kCornerRadius = 2.0;
const QColor kLeftOutColor = QColor(232, 168, 56);
constexpr int kNameFontPixels = 11;

// Flips a frame measured from the cell's bottom into top-left coordinates, with the cell height as
// the container.
QRect inCell(const QRect& bottomLeftFrame) {
    return photostrip::toTopLeft(bottomLeftFrame, photostrip::kCellHeight);
}

}  // namespace

QString photoCaption(const QString& path) {
    // With no slash, lastIndexOf gives -1 and mid(0) keeps the whole path.
    QString name = filepath::displayName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "a.b.jpg" becomes "a.b".
    if (dot > 0) name.truncate(dot);
    // Line breaks become spaces so the caption stays on the label's single line.
    for (QChar& c : name) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return name;
}

// The photo, scaled up or down to fit, keeping its aspect, centred.
class ThumbnailCell::ImageView : public QWidget {
public:
    // Clicks pass through to the choose button lying above it.
    explicit ImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void setImage(const QImage& image) {
        m_image = image;
        update();
    }
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_image.isNull()) return;
        // A 160 x 90 image in a 100 x 100 view becomes 100 x 56, centred with about 22 pixels
        // above and below.
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), fitted);
        target.moveCenter(rect().center());
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// Invisible; it is only there to take the clicks.
class ThumbnailCell::ChooseButton : public QAbstractButton {
public:
    ChooseButton(int tag, QWidget* parent) : QAbstractButton(parent), m_nTag(tag) {
        setFocusPolicy(Qt::NoFocus);
        // The tag can also be read as the "tag" property.
        setProperty("tag", tag);
    }
    int tag() const { return m_nTag; }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    int m_nTag;
};

ThumbnailCell::ThumbnailCell(int photoIndex, const QString& path, QWidget* parent) : QWidget(parent) {
    resize(photostrip::kCellWidth, photostrip::kCellHeight);

    // Added in this order so that the choose button lies on top.
    m_imgView = new ImageView(this);
    m_imgView->setGeometry(inCell(photostrip::kImageFrame));

    m_labelName = new QLabel(this);
    m_labelName->setGeometry(inCell(photostrip::kNameLabelFrame));
    m_labelName->setTextFormat(Qt::PlainText);
    m_labelName->setAlignment(Qt::AlignCenter);
    QFont font = m_labelName->font();
    font.setPixelSize(kNameFontPixels);
    m_labelName->setFont(font);
    QPalette pal = m_labelName->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    m_labelName->setPalette(pal);
    const QString caption = photoCaption(path);
    // The label reaches past the cell, which clips it: elide to what shows.
    m_labelName->setText(QFontMetrics(font).elidedText(caption, Qt::ElideMiddle, photostrip::kCellWidth));

    m_btnChoose = new ChooseButton(kTagBase + photoIndex, this);
    m_btnChoose->setGeometry(inCell(photostrip::kChooseButtonFrame));
    m_btnChoose->setAccessibleName(caption);
}

// Gives -1 for null or for any button that is not a cell's choose button.
int ThumbnailCell::tagOf(const QAbstractButton* button) {
    if (const auto* choose = dynamic_cast<const ChooseButton*>(button)) return choose->tag();
    return -1;
}

void ThumbnailCell::setImage(const QImage& image) {
    // Set even for a null image from an unreadable file, marking the decode as delivered.
    m_bHasImage = true;
    m_imgView->setImage(image);
}

const QImage& ThumbnailCell::image() const {
    return m_imgView->image();
}

void ThumbnailCell::setHighlighted(bool on) {
    if (m_bHighlighted == on) return;
    m_bHighlighted = on;
    update();
}

void ThumbnailCell::setLeftOut(bool on) {
    if (m_bLeftOut == on) return;
    m_bLeftOut = on;
    setToolTip(on ? l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Left out of the last panorama: it overlaps no other photo enough"))
                  : QString());
    update();
}

void ThumbnailCell::setCurrent(bool on) {
    if (m_bCurrent == on) return;
    m_bCurrent = on;
    update();
}

void ThumbnailCell::paintEvent(QPaintEvent*) {
    // No painting at all, so the strip's dark background shows through.
    if (!m_bHighlighted && !m_bCurrent && !m_bLeftOut) return;   // clear background
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The fill goes first, then the outline, then the ring, so the ring stays visible over both.
    if (m_bHighlighted) p.fillPath(path, kHighlightColor);
    if (m_bLeftOut) {
        p.setPen(QPen(kLeftOutColor, 2.0, Qt::DashLine));
        p.drawPath(path);
    }
    if (m_bCurrent) {
        // White shows on the selection's blue and on the dark strip alike.
        p.setPen(QPen(QColor(240, 240, 240), 2));
        // Inset by one pixel so the 2-pixel pen is not clipped at the cell's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
    }
}
