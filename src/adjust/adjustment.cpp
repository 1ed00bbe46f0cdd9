/*
 * Maps slider positions to filter parameters; default-constructed parameters count as neutral.
 */
#include "adjust/adjustment.h"

AdjustmentParams paramsFromSliders(const SliderValues& v) {
    AdjustmentParams p;
    p.brightness = float(v.brightness) / 100.f;
    p.exposure = float(v.exposure) / 10.f;
    p.temperature = 20 * v.temperature + 5000;
    p.tint = 2 * v.tint;
    p.saturation = float(v.saturation) / 100.f + 1.f;
    // Positive contrast counts triple: slider 10 gives 1.3, slider -10 gives 0.9.
    const int w = v.contrast <= 0 ? v.contrast : 3 * v.contrast;
    p.contrast = float(w) / 100.f + 1.f;
    p.sharpness = float(4 * v.sharpen) / 100.f;
    return p;
}

bool isNeutral(const AdjustmentParams& p) {
    return p == AdjustmentParams{};
}
