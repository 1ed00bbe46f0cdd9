#pragma once

#include <QImage>
#include <QWidget>

class QAbstractButton;
class QLabel;

// The text under a thumbnail: the path's last component without its
// extension, on one line (line breaks in a name become spaces).
QString photoCaption(const QString& path);

// One photo in the strip: its thumbnail, its name and, on top of both, the
// choose button that takes every click on the cell. The button's tag is
// 100 + the photo's index; it carries the photo's name for screen readers.
// Paints the selection highlight behind them and the keyboard's ring around.
class ThumbnailCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTagBase = 100;

    ThumbnailCell(int photoIndex, const QString& path, QWidget* parent);

    // Tag of the choose button of `button`, or -1 when it has none.
    static int tagOf(const QAbstractButton* button);

    void setImage(const QImage& image);
    const QImage& image() const;
    bool hasImage() const { return m_bHasImage; }   // set, even if null (unreadable)

    void setHighlighted(bool on);
    bool isHighlighted() const { return m_bHighlighted; }
    // The keyboard's place in a focused strip: a ring around the cell.
    void setCurrent(bool on);
    bool isCurrent() const { return m_bCurrent; }

    // Marks a photo the last panorama had to leave out.
    void setLeftOut(bool on);
    bool isLeftOut() const { return m_bLeftOut; }

    QLabel* nameLabel() const { return m_labelName; }
    QAbstractButton* chooseButton() const { return m_btnChoose; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class ImageView;
    class ChooseButton;

    ImageView* m_imgView;
    QLabel* m_labelName;
    QAbstractButton* m_btnChoose;
    bool m_bHighlighted = false;
    bool m_bLeftOut = false;
    bool m_bCurrent = false;
    bool m_bHasImage = false;
};
