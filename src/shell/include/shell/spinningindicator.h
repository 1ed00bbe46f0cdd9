#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A spinning activity indicator: twelve spokes whose brightness runs round.
// Shown only while it turns.
class SpinningIndicator : public QWidget {
    Q_OBJECT
public:
    // `diameter` in device-independent pixels.
    explicit SpinningIndicator(int diameter, QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }

    void setColor(const QColor& color);
    QSize sizeHint() const override { return {m_nDiameter, m_nDiameter}; }

    static constexpr int kSpokes = 12;
    static constexpr int kStepMs = 80;   // one spoke further per step: a turn a second

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    QColor m_color;
    int m_nDiameter;
    int m_nStep = 0;
};
