#include "adjust/filterchain.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Rec. 709 luma weights, in the image's blue-green-red order.
constexpr float kLumaB = 0.0722f;
constexpr float kLumaG = 0.7152f;
constexpr float kLumaR = 0.2126f;

// How far the white point moves at the ends of the sliders (temperature 3000
// or 7000, tint -200 or 200), in YIQ units.
constexpr float kTemperatureShift = 0.15f;
constexpr float kTintShift = 0.1f;

inline float clamp01(float x) {
    return std::min(std::max(x, 0.f), 1.f);
}

inline uint8_t quantize(float x01) {
    return uint8_t(int(clamp01(x01) * 255.f + 0.5f));
}

inline float brightnessOf(float x, float b) { return clamp01(x + b); }
inline float exposureOf(float x, float gain) { return clamp01(x * gain); }
inline float balanceOf(float x, float gain) { return clamp01(x * gain); }
inline float contrastOf(float x, float k) { return clamp01((x - 0.5f) * k + 0.5f); }

// Saturation mixes each channel with the pixel's luminance; 1 keeps the pixel.
inline void saturate(float& b, float& g, float& r, float s) {
    const float l = kLumaB * b + kLumaG * g + kLumaR * r;
    b = clamp01(l + s * (b - l));
    g = clamp01(l + s * (g - l));
    r = clamp01(l + s * (r - l));
}

// The hot row loops get a second, AVX2 build chosen when the program loads,
// so one binary runs on any x86-64 and still uses wide vectors where it can.
// ThreadSanitizer's runtime is not up yet when the clones' resolver runs at
// load time, so its builds use the plain function.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define SEAMLINE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define SEAMLINE_VECTOR_CLONES
#endif

// The per-pixel filters on one row of packed BGRA pixels (blue in the low
// byte). Unpacking with shifts and masks keeps every step in vector lanes,
// which beats per-byte table look-ups here; each filter's arithmetic is
// exactly that of its own pass below, so a neutral one changes nothing.
struct PointParams {
    float brightness = 0.f;
    float exposureGain = 1.f;
    cv::Vec3f balance{1.f, 1.f, 1.f};
    float saturation = 1.f;
    float contrast = 1.f;
};

template <bool kSaturate, bool kContrast>
inline __attribute__((always_inline)) void pointRowImpl(const uint32_t* __restrict src, uint32_t* __restrict dst,
                                                        int width, const PointParams& p) {
    const float add = p.brightness, gain = p.exposureGain, s = p.saturation, k = p.contrast;
    const float wb = p.balance[0], wg = p.balance[1], wr = p.balance[2];
    for (int x = 0; x < width; ++x) {
        const uint32_t px = src[x];
        float b = float(px & 0xFF) / 255.f;
        float g = float((px >> 8) & 0xFF) / 255.f;
        float r = float((px >> 16) & 0xFF) / 255.f;
        b = balanceOf(exposureOf(brightnessOf(b, add), gain), wb);
        g = balanceOf(exposureOf(brightnessOf(g, add), gain), wg);
        r = balanceOf(exposureOf(brightnessOf(r, add), gain), wr);
        if constexpr (kSaturate) saturate(b, g, r, s);
        if constexpr (kContrast) {
            b = contrastOf(b, k);
            g = contrastOf(g, k);
            r = contrastOf(r, k);
        }
        dst[x] = uint32_t(int(b * 255.f + 0.5f)) | (uint32_t(int(g * 255.f + 0.5f)) << 8) |
                 (uint32_t(int(r * 255.f + 0.5f)) << 16) | (px & 0xFF000000u);
    }
}

SEAMLINE_VECTOR_CLONES void pointRowPlain(const uint32_t* s, uint32_t* d, int w, const PointParams& p) {
    pointRowImpl<false, false>(s, d, w, p);
}
SEAMLINE_VECTOR_CLONES void pointRowContrast(const uint32_t* s, uint32_t* d, int w, const PointParams& p) {
    pointRowImpl<false, true>(s, d, w, p);
}
SEAMLINE_VECTOR_CLONES void pointRowSaturate(const uint32_t* s, uint32_t* d, int w, const PointParams& p) {
    pointRowImpl<true, false>(s, d, w, p);
}
SEAMLINE_VECTOR_CLONES void pointRowBoth(const uint32_t* s, uint32_t* d, int w, const PointParams& p) {
    pointRowImpl<true, true>(s, d, w, p);
}

// The 3x3 unsharp kernel on one row: out = p + a * (p - blur(p)), with blur
// the binomial kernel (1 2 1)^T (1 2 1) / 16 and edge pixels repeated. In
// 16-bit integers (a / 16 with 15 fractional bits) so that it vectorises.
// `vsum` is scratch of 4 * width + 8 values. Alpha is copied from `mid`.
SEAMLINE_VECTOR_CLONES
void sharpenRow(const uint8_t* __restrict top, const uint8_t* __restrict mid, const uint8_t* __restrict bot,
                uint8_t* __restrict dst, int width, int16_t amountQ15, int16_t* __restrict vsum) {
    const int n = 4 * width;
    int16_t* v = vsum + 4;
    for (int i = 0; i < n; ++i) v[i] = int16_t(top[i] + 2 * mid[i] + bot[i]);
    for (int i = 0; i < 4; ++i) {
        v[i - 4] = v[i];
        v[n + i] = v[n - 4 + i];
    }
    for (int i = 0; i < n; ++i) {
        const int16_t detail = int16_t(16 * mid[i] - (v[i - 4] + 2 * v[i] + v[i + 4]));
        const int16_t out = int16_t(mid[i] + ((int32_t(detail) * amountQ15 + 16384) >> 15));
        dst[i] = uint8_t(out < 0 ? 0 : (out > 255 ? 255 : out));
    }
    for (int i = 3; i < n; i += 4) dst[i] = mid[i];
}

// Sharpness -4 ... 4 as a / 16 in 15 fractional bits (at most 8192 in size).
int16_t sharpenAmountQ15(float sharpness) {
    return int16_t(std::clamp(std::lround(double(sharpness) * 2048.0), -32767L, 32767L));
}

// The per-pixel filters (all but sharpen) as one step per row.
class PointStage {
public:
    explicit PointStage(const AdjustmentParams& p) {
        m_params.brightness = p.brightness;
        m_params.exposureGain = std::exp2(p.exposure);
        m_params.balance = filters::whiteBalanceGains(p.temperature, p.tint);
        m_params.saturation = p.saturation;
        m_params.contrast = p.contrast;
        const bool saturate = p.saturation != 1.f, contrast = p.contrast != 1.f;
        m_bActive = saturate || contrast || p.brightness != 0.f || p.exposure != 0.f || p.temperature != 5000 ||
                    p.tint != 0;
        m_pfnRow = saturate ? (contrast ? pointRowBoth : pointRowSaturate) : (contrast ? pointRowContrast : pointRowPlain);
    }

    bool active() const { return m_bActive; }

    void row(const uint8_t* src, uint8_t* dst, int width) const {
        m_pfnRow(reinterpret_cast<const uint32_t*>(src), reinterpret_cast<uint32_t*>(dst), width, m_params);
    }

private:
    PointParams m_params;
    bool m_bActive = false;
    void (*m_pfnRow)(const uint32_t*, uint32_t*, int, const PointParams&) = nullptr;
};

// Rows per parallel task: small enough to balance two to a few dozen cores,
// large enough that the two halo rows a sharpening task recomputes stay cheap.
int stripesFor(int rows) {
    return std::max(1, std::min(rows / 32, std::max(4, cv::getNumThreads() * 4)));
}

cv::Mat targetFor(const cv::Mat& src, cv::Mat dst) {
    // create() would keep a buffer of the right size, the source's included.
    if (dst.size() != src.size() || dst.type() != src.type() || dst.data == src.data) return cv::Mat(src.size(), src.type());
    return dst;
}

template <typename RowFn>
cv::Mat perRow(const cv::Mat& bgra, RowFn fn) {
    cv::Mat out(bgra.size(), bgra.type());
    cv::parallel_for_(cv::Range(0, bgra.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) fn(bgra.ptr<uint8_t>(y), out.ptr<uint8_t>(y), bgra.cols);
    });
    return out;
}

// A per-channel filter given as a function of a 0 ... 1 value, as one 8-bit pass.
template <typename Fn>
cv::Mat perChannel(const cv::Mat& bgra, Fn fn) {
    std::array<std::array<uint8_t, 256>, 3> lut{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) lut[c][i] = quantize(fn(c, float(i) / 255.f));
    return perRow(bgra, [&](const uint8_t* s, uint8_t* d, int width) {
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = lut[0][s[0]];
            d[1] = lut[1][s[1]];
            d[2] = lut[2][s[2]];
            d[3] = s[3];
        }
    });
}

}  // namespace

namespace {

// Area average of 2x2 pixels, as cv::resize(INTER_AREA) computes it for an
// exact halving: (a + b + c + d + 2) / 4 per channel.
SEAMLINE_VECTOR_CLONES
void halveRow(const uint8_t* __restrict top, const uint8_t* __restrict bot, uint8_t* __restrict dst, int halfWidth) {
    for (int x = 0; x < halfWidth; ++x) {
        for (int c = 0; c < 4; ++c) {
            dst[4 * x + c] = uint8_t((top[8 * x + c] + top[8 * x + 4 + c] + bot[8 * x + c] + bot[8 * x + 4 + c] + 2) >> 2);
        }
    }
}

// The chain over all rows, in pairs so that the half-size copy can be made
// from each finished pair while it is still in the cache.
void adjustRows(const cv::Mat& bgra, const AdjustmentParams& p, const PointStage& point, cv::Mat& out, cv::Mat* half) {
    const bool sharpen = p.sharpness != 0.f;
    const int rows = bgra.rows, width = bgra.cols;
    const int pairs = (rows + 1) / 2;
    cv::parallel_for_(cv::Range(0, pairs), [&](const cv::Range& r) {
        // Three point-filtered rows in a ring, so each row is filtered once per
        // task (plus one halo row on either side).
        std::vector<uint8_t> ring;
        int ringRow[3] = {-1, -1, -1};
        if (sharpen && point.active()) ring.resize(size_t(3) * 4 * width);
        std::vector<int16_t> vsum(sharpen ? size_t(4) * width + 8 : 0);
        const int16_t amount = sharpenAmountQ15(p.sharpness);
        auto filtered = [&](int y) -> const uint8_t* {
            y = std::clamp(y, 0, rows - 1);
            if (!point.active()) return bgra.ptr<uint8_t>(y);
            uint8_t* slot = ring.data() + size_t(y % 3) * 4 * width;
            if (ringRow[y % 3] != y) {
                point.row(bgra.ptr<uint8_t>(y), slot, width);
                ringRow[y % 3] = y;
            }
            return slot;
        };
        for (int j = r.start; j < r.end; ++j) {
            for (int y = 2 * j; y < std::min(2 * j + 2, rows); ++y) {
                if (!sharpen) {
                    point.row(bgra.ptr<uint8_t>(y), out.ptr<uint8_t>(y), width);
                    continue;
                }
                const uint8_t* top = filtered(y - 1);
                const uint8_t* bot = filtered(y + 1);
                const uint8_t* mid = filtered(y);
                sharpenRow(top, mid, bot, out.ptr<uint8_t>(y), width, amount, vsum.data());
            }
            if (half && j < half->rows) halveRow(out.ptr<uint8_t>(2 * j), out.ptr<uint8_t>(2 * j + 1), half->ptr<uint8_t>(j), half->cols);
        }
    }, stripesFor(pairs));
}

// The same chain on a 16-bit panorama, in floating point: each point filter
// by its own function above, then the unsharp mask with the same binomial
// blur and amount, with nothing rounded to 8 bits on the way.
cv::Mat adjustDeep(const cv::Mat& bgra, const AdjustmentParams& p) {
    const float add = p.brightness, gain = std::exp2(p.exposure), s = p.saturation, k = p.contrast;
    const cv::Vec3f balance = filters::whiteBalanceGains(p.temperature, p.tint);
    cv::Mat work;
    bgra.convertTo(work, CV_32FC4, 1.0 / 65535.0);
    cv::parallel_for_(cv::Range(0, work.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            cv::Vec4f* px = work.ptr<cv::Vec4f>(y);
            for (int x = 0; x < work.cols; ++x) {
                float c[3];
                for (int i = 0; i < 3; ++i) c[i] = balanceOf(exposureOf(brightnessOf(px[x][i], add), gain), balance[i]);
                if (s != 1.f) saturate(c[0], c[1], c[2], s);
                for (int i = 0; i < 3; ++i) px[x][i] = k != 1.f ? contrastOf(c[i], k) : c[i];
            }
        }
    });
    if (p.sharpness != 0.f) {
        const cv::Matx13f binomial(0.25f, 0.5f, 0.25f);
        cv::Mat blurred;
        cv::sepFilter2D(work, blurred, -1, binomial, binomial.t(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        cv::Mat sharpened = work + (work - blurred) * p.sharpness;
        cv::Mat alpha;
        cv::extractChannel(work, alpha, 3);
        cv::insertChannel(alpha, sharpened, 3);
        work = sharpened;
    }
    cv::Mat out;
    work.convertTo(out, CV_16UC4, 65535.0);   // rounds, and clamps to 0 ... 65535
    return out;
}

}  // namespace

cv::Mat applyAdjustments(const cv::Mat& bgra, const AdjustmentParams& p, cv::Mat dst) {
    if (bgra.type() == CV_16UC4) return isNeutral(p) ? bgra : adjustDeep(bgra, p);
    CV_Assert(bgra.type() == CV_8UC4);
    const PointStage point(p);
    if (!point.active() && p.sharpness == 0.f) return bgra;
    cv::Mat out = targetFor(bgra, std::move(dst));
    adjustRows(bgra, p, point, out, nullptr);
    return out;
}

cv::Mat applyAdjustmentsAndHalve(const cv::Mat& bgra, const AdjustmentParams& p, cv::Mat dst, cv::Mat& half) {
    CV_Assert(bgra.type() == CV_8UC4);
    const cv::Size halfSize(bgra.cols / 2, bgra.rows / 2);
    if (half.size() != halfSize || half.type() != bgra.type() || half.data == bgra.data) half = cv::Mat(halfSize, bgra.type());
    const PointStage point(p);
    if (!point.active() && p.sharpness == 0.f) {
        cv::resize(bgra(cv::Rect(0, 0, halfSize.width * 2, halfSize.height * 2)), half, halfSize, 0, 0, cv::INTER_AREA);
        return bgra;
    }
    cv::Mat out = targetFor(bgra, std::move(dst));
    adjustRows(bgra, p, point, out, half.empty() ? nullptr : &half);
    return out;
}

namespace filters {

cv::Vec3f whiteBalanceGains(int temperature, int tint) {
    const float i = kTemperatureShift * float(temperature - 5000) / 2000.f;
    const float q = kTintShift * float(tint) / 200.f;
    // YIQ to RGB of the white point (1, i, q).
    const float r = 1.f + 0.956f * i + 0.621f * q;
    const float g = 1.f - 0.272f * i - 0.647f * q;
    const float b = 1.f - 1.106f * i + 1.703f * q;
    return {b, g, r};
}

cv::Mat applyBrightness(const cv::Mat& bgra, float brightness) {
    if (brightness == 0.f) return bgra;
    return perChannel(bgra, [&](int, float x) { return brightnessOf(x, brightness); });
}

cv::Mat applyExposure(const cv::Mat& bgra, float exposure) {
    if (exposure == 0.f) return bgra;
    const float gain = std::exp2(exposure);
    return perChannel(bgra, [&](int, float x) { return exposureOf(x, gain); });
}

cv::Mat applyWhiteBalance(const cv::Mat& bgra, int temperature, int tint) {
    if (temperature == 5000 && tint == 0) return bgra;
    const cv::Vec3f gains = whiteBalanceGains(temperature, tint);
    return perChannel(bgra, [&](int c, float x) { return balanceOf(x, gains[c]); });
}

cv::Mat applySaturation(const cv::Mat& bgra, float saturation) {
    if (saturation == 1.f) return bgra;
    PointParams p;
    p.saturation = saturation;
    return perRow(bgra, [&](const uint8_t* s, uint8_t* d, int width) {
        pointRowSaturate(reinterpret_cast<const uint32_t*>(s), reinterpret_cast<uint32_t*>(d), width, p);
    });
}

cv::Mat applyContrast(const cv::Mat& bgra, float contrast) {
    if (contrast == 1.f) return bgra;
    return perChannel(bgra, [&](int, float x) { return contrastOf(x, contrast); });
}

cv::Mat applySharpen(const cv::Mat& bgra, float sharpness) {
    if (sharpness == 0.f) return bgra;
    cv::Mat out(bgra.size(), bgra.type());
    const int rows = bgra.rows;
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        std::vector<int16_t> vsum(size_t(4) * bgra.cols + 8);
        const int16_t amount = sharpenAmountQ15(sharpness);
        for (int y = r.start; y < r.end; ++y) {
            sharpenRow(bgra.ptr<uint8_t>(std::max(y - 1, 0)), bgra.ptr<uint8_t>(y),
                       bgra.ptr<uint8_t>(std::min(y + 1, rows - 1)), out.ptr<uint8_t>(y), bgra.cols, amount, vsum.data());
        }
    });
    return out;
}

cv::Mat applyPassByPass(const cv::Mat& bgra, const AdjustmentParams& p) {
    CV_Assert(bgra.type() == CV_8UC4);
    cv::Mat m = applyBrightness(bgra, p.brightness);
    m = applyExposure(m, p.exposure);
    m = applyWhiteBalance(m, p.temperature, p.tint);
    m = applySaturation(m, p.saturation);
    m = applyContrast(m, p.contrast);
    return applySharpen(m, p.sharpness);
}

}  // namespace filters
