#include "shell/scaleslidermapping.h"

#include <algorithm>
#include <cmath>

// Maps a float scale in [minScale, maxScale] onto integer slider positions 0..maximum(), with
// kStepsPerUnit positions per unit of scale, and maps positions back.
int ScaleSliderMapping::maximum() const {
    const double span = double(maxScale) - double(minScale);
    // At least 1, so toScale never divides by zero, even when the bounds are equal or reversed.
    return std::max(1, int(std::lround(span * kStepsPerUnit)));
}

int ScaleSliderMapping::toSlider(float scale) const {
    const double span = double(maxScale) - double(minScale);
    // The negated test also catches a NaN span.
    if (!(span > 0)) return 0;
    const double position = (double(scale) - double(minScale)) / span * maximum();
    if (!std::isfinite(position)) return 0;
    return int(std::clamp(std::lround(position), 0L, long(maximum())));
}

float ScaleSliderMapping::toScale(int position) const {
    // The end positions return the exact bounds rather than a computed value that may be off by
    // rounding.
    if (position <= 0) return minScale;
    if (position >= maximum()) return maxScale;
    const double scale = double(minScale) + (double(maxScale) - double(minScale)) * position / maximum();
    return std::clamp(float(scale), minScale, maxScale);
}
