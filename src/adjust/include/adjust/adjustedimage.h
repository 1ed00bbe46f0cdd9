#pragma once

#include "adjust/adjustment.h"

#include <opencv2/core.hpp>

#include <vector>

// Large image buffers handed out again once nobody holds them any more, so
// that an adjustment after each slider move neither maps nor zero-fills fresh
// pages for a hundred megabytes. Used from one thread at a time.
class MatPool {
public:
    // A buffer of this size and type that no one outside the pool holds.
    cv::Mat acquire(cv::Size size, int type);
    // Lets go of every buffer no one else holds (when the image size changed).
    void releaseFree();
    // Bytes of the buffers the pool keeps.
    size_t bytes() const;

private:
    static bool isFree(const cv::Mat& m);
    static constexpr size_t kMaxBuffers = 12;
    std::vector<cv::Mat> m_vMats;
};

// Bytes of image buffers that MatPools allocated and that are still alive,
// in a pool or out of it; for checks that a released image holds none.
size_t pooledImageBytes();

// What the view shows: the adjusted panorama at full size (what export
// writes) and copies of it reduced by 2, 4, 8 ... for drawing it zoomed out
// without scaling a huge image on every paint.
struct AdjustedImage {
    cv::Mat full;                  // 8-bit BGRA
    std::vector<cv::Mat> reduced;  // reduced[k] is about full / 2^(k+1)
};

// Halves `full` repeatedly (area averaging) while the result is larger than
// kMinReducedSide on its long side.
inline constexpr int kMinReducedSide = 256;
std::vector<cv::Mat> buildReductions(const cv::Mat& full, MatPool* pool = nullptr);

// The chain and the reductions: the whole work of one slider move.
AdjustedImage adjustForDisplay(const cv::Mat& source, const AdjustmentParams& params, MatPool* pool = nullptr);
