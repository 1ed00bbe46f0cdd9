#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
struct Notification;

// The strip across the top of the main window: shows the application's name
// (with a file name after "setWindowTitle"), can hold a widget at its left
// edge (the menu bar), and moves the window when dragged.
class TitleBarView : public QWidget {
    Q_OBJECT
public:
    explicit TitleBarView(QWidget* parent = nullptr);
    ~TitleBarView() override;

    QString title() const;
    // Handler of "setWindowTitle", whose object is a file path.
    void setWindowTitle(const Notification& notification);
    using QWidget::setWindowTitle;
    // Places `widget` at the left edge, in front of the strip.
    void setLeadingWidget(QWidget* widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // "name - file": the name, " - " and the last component of `path`.
    static QString titleWithFile(const QString& applicationName, const QString& path);
    // The last component of a path, trailing separators ignored ("/a/b/" -> "b").
    static QString lastPathComponent(const QString& path);
    // Where the window goes while the mouse drags: it follows the mouse by the
    // distance moved since the press, so the grab point stays under it.
    static QPoint draggedWindowOrigin(QPoint originAtPress, QPoint mouseAtPress, QPoint mouseNow);

    static constexpr int kHeight = 30;

signals:
    void titleChanged(const QString& title);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setTitleText(const QString& text);
    void layoutChildren();

    QPoint m_pointOrigin;   // the window's position at the press
    QPoint m_pointDown;     // the mouse in screen coordinates at the press
    bool m_bSystemMove = false;
    QLabel* m_title;
    QPointer<QWidget> m_leadingWidget;
};
