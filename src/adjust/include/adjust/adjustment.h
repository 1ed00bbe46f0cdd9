#pragma once

// The seven adjustment sliders and the filter parameters they stand for.
// Qt-free, so the command-line stitcher applies exactly what the app exports.

// Slider positions as integers (a slider's fraction is dropped), -100 ... 100.
struct SliderValues {
    int saturation = 0;
    int brightness = 0;
    int contrast = 0;
    int exposure = 0;
    int sharpen = 0;
    int temperature = 0;
    int tint = 0;

    bool operator==(const SliderValues&) const = default;
};

// Parameters of the six filters, applied in this order: brightness, exposure,
// white balance (temperature, tint), saturation, contrast, sharpen.
struct AdjustmentParams {
    float brightness = 0.f;    // added to every colour channel (0 ... 1 scale); neutral 0
    float exposure = 0.f;      // stops: channels are multiplied by 2^exposure; neutral 0
    int temperature = 5000;    // warm-cool axis, in kelvin-like units; neutral 5000
    int tint = 0;              // green (-) to magenta (+); neutral 0
    float saturation = 1.f;    // 0 grey, 1 unchanged, 2 doubled; neutral 1
    float contrast = 1.f;      // slope about mid-grey; neutral 1
    float sharpness = 0.f;     // unsharp amount; negative values soften; neutral 0

    bool operator==(const AdjustmentParams&) const = default;
};

// The mapping from slider integers to filter parameters (divisions in single
// precision). Contrast is steeper above 0 than below it: 10 gives 1.3, -10 gives 0.9.
AdjustmentParams paramsFromSliders(const SliderValues& v);

// True when every parameter has its neutral value: the chain then returns its input.
bool isNeutral(const AdjustmentParams& p);
