#pragma once

// The zoom slider works in scale factors (1.0 = actual size) over the
// result's [minScale, maxScale]; QSlider works in integers. This is the one
// place that maps between them: positions 0 ... maximum(), a thousandth of a
// scale factor apart, whose ends are exactly the ends of the scale range, so
// the slider never asks for a scale the result view would refuse.
struct ScaleSliderMapping {
    float minScale = 0.f;
    float maxScale = 1.f;

    static constexpr int kStepsPerUnit = 1000;

    // The slider's range is [0, maximum()]; at least one step.
    int maximum() const;
    // The nearest position, clamped to the range.
    int toSlider(float scale) const;
    // The scale at a position: minScale at 0, maxScale at maximum().
    float toScale(int position) const;
};
