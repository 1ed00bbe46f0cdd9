#include "adjust/dither.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdint>

cv::Mat ditheredToEightBits(const cv::Mat& deep, int firstRow) {
    if (deep.depth() == CV_8U) return deep;
    CV_Assert(deep.depth() == CV_16U);
    // An 8 x 8 ordered threshold: the levels between two 8-bit ones become a
    // fine pattern whose average is the deep value, where rounding would band.
    static const uint8_t kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
    };
    const int channels = deep.channels();
    cv::Mat out(deep.size(), CV_MAKETYPE(CV_8U, channels));
    cv::parallel_for_(cv::Range(0, deep.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uint16_t* src = deep.ptr<uint16_t>(y);
            uint8_t* dst = out.ptr<uint8_t>(y);
            const int row = (firstRow + y) & 7;
            for (int x = 0; x < deep.cols; ++x) {
                // (k + 0.5) / 64 of a step: thresholds centred in their cells.
                const uint32_t threshold = (uint32_t(kBayer[row][x & 7]) * 2 + 1) * 257 / 128;
                for (int c = 0; c < channels; ++c, ++src, ++dst) {
                    // Alpha is a coverage, not a tone: rounded.
                    if (channels == 4 && c == 3) *dst = uint8_t((uint32_t(*src) + 128) / 257);
                    else *dst = uint8_t(std::min<uint32_t>(255, (uint32_t(*src) + threshold) / 257));
                }
            }
        }
    });
    return out;
}
