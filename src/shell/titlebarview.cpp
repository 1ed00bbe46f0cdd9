/*
 * Draws a fixed-height title strip with a centred label, an optional widget on its left, and a
 * bottom separator line, and moves its top-level window when dragged. The label starts as the
 * application name. It changes to "name - file" when a kSetWindowTitle notification arrives, and
 * each change emits titleChanged. Notifications from other threads are queued onto the main
 * thread. A left-button press records where the drag began, and mouse moves repeat the window's
 * position from that record unless the window system ran the move itself.
 */
#include "shell/titlebarview.h"

#include "platform/localization.h"
#include "platform/mainthread.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "shell/theme.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

TitleBarView::TitleBarView(QWidget* parent) : QWidget(parent), m_title(new QLabel(this)) {
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title->setObjectName(QStringLiteral("titleBarLabel"));
    m_title->setText(l10n::applicationName());
    setAttribute(Qt::WA_OpaquePaintEvent);

    // The callback captures this; the destructor removes the observer so it is not called on a
    // destroyed view.
    NotificationCenter::defaultCenter().addObserver(this, notif::kSetWindowTitle, [this](const Notification& n) {
        // The label belongs to the main thread.
        if (mainthread::isMainThread()) setWindowTitle(n);
        else QMetaObject::invokeMethod(this, [this, n] { setWindowTitle(n); }, Qt::QueuedConnection);
    });
}

TitleBarView::~TitleBarView() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

QString TitleBarView::title() const {
    return m_title->text();
}

void TitleBarView::setWindowTitle(const Notification& notification) {
    setTitleText(titleWithFile(l10n::applicationName(), notification.object.toString()));
}

void TitleBarView::setTitleText(const QString& text) {
    m_title->setText(text);
    emit titleChanged(text);
}

void TitleBarView::setLeadingWidget(QWidget* widget) {
    // A replaced widget is unparented, so the bar no longer shows or owns it; passing the current
    // widget again keeps it in place.
    if (m_leadingWidget && m_leadingWidget != widget) m_leadingWidget->setParent(nullptr);
    m_leadingWidget = widget;
    if (widget) {
        widget->setParent(this);
        widget->raise();
        widget->show();
    }
    layoutChildren();
}

QSize TitleBarView::sizeHint() const {
    const int leading = m_leadingWidget ? m_leadingWidget->sizeHint().width() : 0;
    // The leading width counts twice because layoutChildren insets the title by it on both sides:
    // a title of 120 with a leading widget of 30 gives 180.
    return {m_title->sizeHint().width() + 2 * leading, kHeight};
}

QSize TitleBarView::minimumSizeHint() const {
    return {0, kHeight};
}

QString TitleBarView::titleWithFile(const QString& applicationName, const QString& path) {
    return QStringLiteral("%1 - %2").arg(applicationName, lastPathComponent(path));
}

// Trailing slashes go first, except for a lone root: "/a/b/" gives "b", "///" gives "/", and
// "name" (no slash, index -1 + 1 = 0) stays whole.
QString TitleBarView::lastPathComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    if (trimmed == QLatin1String("/")) return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QPoint TitleBarView::draggedWindowOrigin(QPoint originAtPress, QPoint mouseAtPress, QPoint mouseNow) {
    // Window at (100,50), pressed at (400,60), mouse now at (430,90) gives (130,80).
    return mouseNow - mouseAtPress + originAtPress;
}

void TitleBarView::mousePressEvent(QMouseEvent* event) {
    QWidget* window = this->window();
    m_pointOrigin = window ? window->pos() : QPoint();
    m_pointDown = event->globalPosition().toPoint();
    // Where the window system places windows itself (Wayland, window
    // managers that support it), let it run the move.
    m_bSystemMove = event->button() == Qt::LeftButton && window && window->isWindow() && window->windowHandle() &&
                    window->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

void TitleBarView::mouseMoveEvent(QMouseEvent* event) {
    QWidget* window = this->window();
    // Only a press that did not start a system move drags the window by hand.
    if ((event->buttons() & Qt::LeftButton) && !m_bSystemMove && window && window->isWindow())
        window->move(draggedWindowOrigin(m_pointOrigin, m_pointDown, event->globalPosition().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void TitleBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::titleBarColor());
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme::separatorColor());
}

void TitleBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void TitleBarView::layoutChildren() {
    int leading = 0;
    if (m_leadingWidget) {
        const QSize hint = m_leadingWidget->sizeHint();
        const int h = std::min(hint.height(), height());
        // The widget's height is clamped to the bar and centred vertically: a bar of 40 with a
        // hint of 24 gives y 8.
        m_leadingWidget->setGeometry(0, (height() - h) / 2, hint.width(), h);
        leading = hint.width();
    }
    // Centred on the whole strip, clear of the leading widget on both sides.
    m_title->setGeometry(rect().adjusted(leading, 0, -leading, 0));
}
