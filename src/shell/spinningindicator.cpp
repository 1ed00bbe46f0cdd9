/*
 * A busy spinner made of kSpokes spokes. The timer advances m_nStep every kStepMs and repaints;
 * the spoke at m_nStep is fully opaque and the spokes behind it fade. The widget starts hidden and
 * ignores mouse events. startAnimation shows it and runs the timer; stopAnimation stops the timer
 * and hides it.
 */
#include "shell/spinningindicator.h"

#include <QPainter>

SpinningIndicator::SpinningIndicator(int diameter, QWidget* parent)
    : QWidget(parent), m_color(palette().color(QPalette::WindowText)), m_nDiameter(diameter) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The step wraps to 0 after the last spoke.
        m_nStep = (m_nStep + 1) % kSpokes;
        update();
    });
    hide();
}

void SpinningIndicator::startAnimation() {
    // The guard avoids restarting a timer that is already running, which would reset its
    // countdown.
    if (!m_timer.isActive()) m_timer.start();
    show();
}

void SpinningIndicator::stopAnimation() {
    m_timer.stop();
    hide();
}

void SpinningIndicator::setColor(const QColor& color) {
    m_color = color;
    update();
}

void SpinningIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal radius = m_nDiameter / 2.0;
    const qreal inner = radius * 0.45;
    QPen pen(m_color, std::max(1.5, m_nDiameter / 11.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The leading spoke is brightest; the trail fades behind it.
        const int age = (m_nStep - i + kSpokes) % kSpokes;
        QColor c = m_color;
        // Age 0 gets alpha 1.0 and the oldest spoke 0.2. If kSpokes were 12, age 6 would get 1 -
        // 0.8*6/11 ≈ 0.56.
        c.setAlphaF(float(1.0 - 0.8 * age / (kSpokes - 1)));
        pen.setColor(c);
        p.setPen(pen);
        p.save();
        p.rotate(360.0 * i / kSpokes);
        // The outer end is pulled in by half the pen width, so the round cap stays within the
        // diameter.
        p.drawLine(QPointF(0, -inner), QPointF(0, -(radius - pen.widthF() / 2)));
        p.restore();
    }
}
