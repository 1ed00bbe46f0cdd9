/*
 * A small round spinner laid over other widgets while work is under way. setBusy(true) shows it,
 * raises it above its siblings and starts a 60 ms timer that turns the arc. setBusy(false) hides
 * it and stops the timer, so no repaints run while it is hidden.
 */
#include "resultview/busycue.h"

#include "platform/localization.h"

#include <QPainter>
#include <QTimer>

BusyCue::BusyCue(QWidget* parent) : QWidget(parent), m_timerTurn(new QTimer(this)) {
    setFixedSize(kSize, kSize);
    // Clicks pass through to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Adjusting the full-size panorama")));
    setToolTip(accessibleName());
    m_timerTurn->setInterval(60);
    connect(m_timerTurn, &QTimer::timeout, this, [this] {
        // Angles are in sixteenths of a degree, as drawArc takes them. Each tick steps 30 degrees
        // clockwise, and the modulo keeps the value within one turn: -330*16 minus 30*16 gives
        // -5760, which becomes 0.
        m_nAngle = (m_nAngle - 30 * 16) % (360 * 16);
        update();
    });
    hide();
}

void BusyCue::setBusy(bool busy) {
    setVisible(busy);
    if (busy) {
        raise();
        m_timerTurn->start();
    } else {
        m_timerTurn->stop();
    }
}

void BusyCue::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(rect());
    const QRectF ring = QRectF(rect()).adjusted(5, 5, -5, -5);
    p.setPen(QPen(QColor(255, 255, 255, 70), 2.2));
    p.drawEllipse(ring);
    p.setPen(QPen(QColor(20, 163, 240), 2.2, Qt::SolidLine, Qt::RoundCap));
    // A 100-degree arc starting at the current angle, drawn over the faint full ring.
    p.drawArc(ring, m_nAngle, 100 * 16);
}
