#pragma once

#include <QWidget>

class QTimer;

// A small turning arc in a corner of the result view: the full-size image
// is still being adjusted (what is on screen already shows the sliders).
class BusyCue : public QWidget {
    Q_OBJECT
public:
    explicit BusyCue(QWidget* parent = nullptr);
    // Turns while shown.
    void setBusy(bool busy);
    bool isBusy() const { return !isHidden(); }

    static constexpr int kSize = 22;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timerTurn;
    int m_nAngle = 0;   // sixteenths of a degree, as QPainter counts them
};
