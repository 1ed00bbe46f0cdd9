#pragma once

#include "stitch/framing.h"

#include <QIcon>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QToolButton;
struct Notification;

// The Framing panel beside the adjustments: the projection (each with a small
// live thumbnail), the turn and the angle of view (sliders with numeric
// entry), the tools that work on the panorama itself (move its centre,
// straighten, crop with handles and aspect presets), the crop mode, filled
// edges and the background under transparent parts. It talks to the result
// view only through notifications: it posts "framingChanged", "framingTool"
// and "framingCropAspect", and follows "framingShown" and "framingThumbnails".
class FramingPanel : public QWidget {
    Q_OBJECT
public:
    // The projections offered, in the order of their buttons: OpenCV's
    // eight, and the little planet (stereographic looking straight down).
    static constexpr int kChoiceCount = kProjectionCount + 1;
    static constexpr int kLittlePlanet = kProjectionCount;
    // The framing a button stands for, on top of `current`.
    static Framing choose(const Framing& current, int choice);
    // The button that shows `framing`.
    static int choiceOf(const Framing& framing);

    explicit FramingPanel(QWidget* parent = nullptr);
    ~FramingPanel() override;

    Framing framing() const { return m_framing; }
    QString tool() const { return m_strTool; }

    QAbstractButton* projectionButton(int choice) const;
    QDoubleSpinBox* yawBox() const { return m_spinYaw; }
    QDoubleSpinBox* pitchBox() const { return m_spinPitch; }
    QDoubleSpinBox* rollBox() const { return m_spinRoll; }
    QDoubleSpinBox* fovBox() const { return m_spinFov; }
    QComboBox* cropBox() const { return m_comboCrop; }
    QCheckBox* fillEdgesBox() const { return m_checkFill; }
    QToolButton* toolButton(const QString& tool) const;
    QAbstractButton* aspectButton(int index) const;   // Free, 2:1, 16:9, 3:1, 1:1

signals:
    // The framing the controls now ask for (also posted as "framingChanged").
    void framingRequested(const Framing& framing);

private:
    void initViews();
    void addObservers();
    void dealShown(const Notification& notification);
    void dealThumbnails(const Notification& notification);
    void updateControls();
    void onProjection(int choice);
    void onAngle();
    void onCrop();
    void onFillEdges();
    void onBackground();
    void onTool(const QString& tool);
    void onAspect(int index);
    void onReset();
    void post();

    Framing m_framing;   // as shown, with the controls' changes
    QString m_strTool;
    bool m_bAvailable = false;
    QButtonGroup* m_groupProjection = nullptr;
    std::vector<QToolButton*> m_vProjectionButtons;
    QDoubleSpinBox* m_spinYaw = nullptr;
    QDoubleSpinBox* m_spinPitch = nullptr;
    QDoubleSpinBox* m_spinRoll = nullptr;
    QDoubleSpinBox* m_spinFov = nullptr;
    QSlider* m_sliderYaw = nullptr;
    QSlider* m_sliderPitch = nullptr;
    QSlider* m_sliderRoll = nullptr;
    QSlider* m_sliderFov = nullptr;
    QToolButton* m_btnMove = nullptr;
    QToolButton* m_btnStraighten = nullptr;
    QToolButton* m_btnCrop = nullptr;
    std::vector<QToolButton*> m_vAspectButtons;
    QComboBox* m_comboCrop = nullptr;
    QCheckBox* m_checkFill = nullptr;
    QComboBox* m_comboBackground = nullptr;
    QLabel* m_labelNote = nullptr;
};
