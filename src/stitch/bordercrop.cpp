#include "stitch/bordercrop.h"

#include "base/processtuning.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>

namespace bordercrop {

namespace {
// The frame's colour: blue 1 has grey value 0, so it counts as uncovered.
const cv::Scalar kFrameColour(1, 0, 0, 0);
constexpr int kUnbounded = std::numeric_limits<int>::max();
}  // namespace

namespace {

// Large buffers of the crop are written once and read once; huge pages spare
// the kernel a page fault per 4 KB of them, also in programs that did not
// tune the whole process.
cv::MatAllocator* hugePages() {
    return hugePageMatAllocator();
}

// 1 where a pixel's grey value (as cv::cvtColor computes it) is above 0.
inline uint8_t covered(const uint8_t* bgr) {
    return bgr[0] * 1868 + bgr[1] * 9617 + bgr[2] * 4899 >= 8192;
}

// The same of a 16-bit pixel brought to 8 bits as convertTo rounds it, so a
// deep panorama is cropped as its 8-bit copy would be.
inline uint8_t covered(const uint16_t* bgr) {
    auto eight = [](uint16_t v) { return (uint32_t(v) + 128) / 257; };
    return eight(bgr[0]) * 1868 + eight(bgr[1]) * 9617 + eight(bgr[2]) * 4899 >= 8192;
}

// The covered flags of `width` pixels of a BGR row of either depth.
inline void coveredRow(const cv::Mat& image, int y, int width, uint8_t* flags) {
    if (image.depth() == CV_16U) {
        const uint16_t* src = image.ptr<uint16_t>(y);
        for (int x = 0; x < width; ++x) flags[x] = covered(src + 3 * x);
    } else {
        const uint8_t* src = image.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) flags[x] = covered(src + 3 * x);
    }
}

}  // namespace

cv::Mat fullCoverageMask(const cv::Mat& panorama) {
    CV_Assert((panorama.type() == CV_8UC3 || panorama.type() == CV_16UC3) && !panorama.empty());
    const int width = panorama.cols + 2 * kBorder, height = panorama.rows + 2 * kBorder;
    cv::Mat mask;
    mask.allocator = hugePages();
    mask.create(height, width, CV_8UC1);

    // The median of 49 values is above 0 exactly when at least 25 of them are,
    // so a 7x7 count of covered pixels gives the median's mask. Outside the
    // panorama lie the frame and the median's replicated edge: all uncovered.
    // One pass per stripe of rows: covered flags of the last 7 rows in a ring,
    // their column sums, and a sliding sum along the row.
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        constexpr int kRadius = 3, kWindow = 7, kNeeded = 25;
        std::vector<uint8_t> ring(size_t(kWindow) * width, 0);
        // The sliding sum reads col[x - 3] and col[x + 4] for x up to width - 1.
        std::vector<uint16_t> columns(size_t(width) + 2 * kRadius + 2, 0);
        uint16_t* col = columns.data() + kRadius + 1;   // col[-4] .. col[width + 3] are valid
        auto fill = [&](int y, uint8_t* flags) {
            const int py = y - kBorder;
            std::fill(flags, flags + width, uint8_t(0));
            if (py < 0 || py >= panorama.rows) return;
            coveredRow(panorama, py, panorama.cols, flags + kBorder);
        };
        auto slot = [&](int y) { return ring.data() + size_t((y % kWindow + kWindow) % kWindow) * width; };

        for (int y = rows.start - kRadius; y < rows.start + kRadius; ++y) {
            uint8_t* flags = slot(y);
            fill(y, flags);
            for (int x = 0; x < width; ++x) col[x] += flags[x];
        }
        for (int y = rows.start; y < rows.end; ++y) {
            uint8_t* incoming = slot(y + kRadius);
            fill(y + kRadius, incoming);
            for (int x = 0; x < width; ++x) col[x] += incoming[x];

            uint8_t* out = mask.ptr<uint8_t>(y);
            int sum = col[0] + col[1] + col[2] + col[3];
            for (int x = 0; x < width; ++x) {
                out[x] = sum >= kNeeded ? 255 : 0;
                sum += col[x + kRadius + 1] - col[x - kRadius];
            }

            const uint8_t* outgoing = slot(y - kRadius);
            for (int x = 0; x < width; ++x) col[x] -= outgoing[x];
        }
    });
    return mask;
}

cv::Mat halfCoverageMask(const cv::Mat& panorama) {
    const cv::Mat full = fullCoverageMask(panorama);
    cv::Mat half;
    cv::resize(full, half, cv::Size(full.cols / 2, full.rows / 2), 0, 0, cv::INTER_LINEAR);
    return half;
}

std::optional<cv::Rect> shrinkToCovered(const cv::Mat& mask, cv::Rect first) {
    CV_Assert(mask.type() == CV_8UC1);
    first &= cv::Rect(0, 0, mask.cols, mask.rows);
    if (first.empty()) return std::nullopt;

    // A side on the image edge never erodes, so only the other sides count.
    const int left = first.x, right = first.x + first.width - 1;
    const int top = first.y, bottom = first.y + first.height - 1;
    const bool shrinkL = left > 0, shrinkR = right < mask.cols - 1;
    const bool shrinkT = top > 0, shrinkB = bottom < mask.rows - 1;

    // After k steps the rectangle still holds pixel p exactly while k is at most
    // depth(p), p's distance to the nearest shrinking side. The loop stops at
    // the first step past the deepest uncovered pixel.
    int deepest = -1;
    for (int y = top; y <= bottom; ++y) {
        const int dy = std::min(shrinkT ? y - top : kUnbounded, shrinkB ? bottom - y : kUnbounded);
        if (dy <= deepest) continue;
        const uint8_t* row = mask.ptr<uint8_t>(y);
        // Only columns deeper than the best so far can raise it.
        const int from = shrinkL ? std::max(left, left + deepest + 1) : left;
        const int to = shrinkR ? std::min(right, right - deepest - 1) : right;
        for (int x = from; x <= to; ++x) {
            if (row[x] == 255) continue;
            const int dx = std::min(shrinkL ? x - left : kUnbounded, shrinkR ? right - x : kUnbounded);
            deepest = std::max(deepest, std::min(dx, dy));
            if (deepest >= dy) break;
        }
        if (deepest == kUnbounded) return std::nullopt;   // an uncovered pixel no step removes
    }

    const int steps = std::max(1, deepest + 1);   // the loop always erodes once
    const int x0 = shrinkL ? left + steps : left, x1 = shrinkR ? right - steps : right;
    const int y0 = shrinkT ? top + steps : top, y1 = shrinkB ? bottom - steps : bottom;
    if (x0 > x1 || y0 > y1) return std::nullopt;
    const cv::Rect inner(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    return inner;
}

cv::Rect doubledRect(cv::Rect inner, cv::Size halfSize) {
    // Doubling maps pixel i to 2i - 0.25 .. 2i + 1.25: each side spreads by one
    // (left, top) or two (right, bottom) pixels of non-zero weight.
    const int x0 = std::max(0, 2 * inner.x - 1);
    const int y0 = std::max(0, 2 * inner.y - 1);
    const int x1 = std::min(2 * halfSize.width - 1, 2 * (inner.x + inner.width - 1) + 2);
    const int y1 = std::min(2 * halfSize.height - 1, 2 * (inner.y + inner.height - 1) + 2);
    return cv::Rect(cv::Point(x0, y0), cv::Point(x1 + 1, y1 + 1));
}

cv::Mat cutFramed(const cv::Mat& panorama, cv::Rect rect) {
    const cv::Rect inPanorama = rect - cv::Point(kBorder, kBorder);
    const cv::Rect overlap = inPanorama & cv::Rect(0, 0, panorama.cols, panorama.rows);
    cv::Mat out;
    out.allocator = hugePages();
    out.create(rect.size(), panorama.type());
    if (overlap != inPanorama) out.setTo(kFrameColour);
    if (!overlap.empty()) panorama(overlap).copyTo(out(overlap - inPanorama.tl()));
    return out;
}

int32_t largestContourIndex(std::vector<std::vector<cv::Point>> contours) {
    int32_t index = -1;
    double largest = 0.0;
    for (size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > largest) {
            largest = area;
            index = int32_t(i);
        }
    }
    return index;
}

}  // namespace bordercrop

namespace {

// The rectangle from the half-size mask on: contours, shrinking, doubling.
std::optional<cv::Rect> cropRectFromHalfMask(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    const int32_t first = bordercrop::largestContourIndex(contours);
    if (first < 0) return std::nullopt;
    const auto inner = bordercrop::shrinkToCovered(mask, cv::boundingRect(contours[size_t(first)]));
    if (!inner) return std::nullopt;
    return bordercrop::doubledRect(*inner, mask.size());
}

}  // namespace

std::optional<cv::Rect> bordercrop::cropRect(const cv::Mat& panorama) {
    return cropRectFromHalfMask(halfCoverageMask(panorama));
}

bordercrop::CoverageCrop::CoverageCrop(cv::Size panorama) : m_size(panorama) {
    m_mask.allocator = hugePages();
    m_mask.create(panorama.height + 2 * kBorder, panorama.width + 2 * kBorder, CV_8UC1);
    m_mask.setTo(0);
}

void bordercrop::CoverageCrop::addRows(const cv::Mat& rows) {
    CV_Assert((rows.type() == CV_8UC3 || rows.type() == CV_16UC3) && rows.cols == m_size.width &&
              m_nRows + rows.rows <= m_size.height);
    cv::parallel_for_(cv::Range(0, rows.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            coveredRow(rows, y, m_size.width, m_mask.ptr<uint8_t>(m_nRows + y + kBorder) + kBorder);
    });
    m_nRows += rows.rows;
}

std::optional<cv::Rect> bordercrop::CoverageCrop::cropRect() {
    CV_Assert(m_nRows == m_size.height);
    // As fullCoverageMask, but in place, one row after the other: the flags
    // of the seven rows a mask row needs are copied into a ring first.
    const int width = m_mask.cols, height = m_mask.rows;
    constexpr int kRadius = 3, kWindow = 7, kNeeded = 25;
    std::vector<uint8_t> ring(size_t(kWindow) * width, 0);
    // Room for the column past the last that the sliding sum reads.
    std::vector<uint16_t> columns(size_t(width) + 2 * kRadius + 2, 0);
    uint16_t* col = columns.data() + kRadius + 1;
    auto slot = [&](int y) { return ring.data() + size_t((y % kWindow + kWindow) % kWindow) * width; };
    auto fill = [&](int y, uint8_t* flags) {
        if (y < 0 || y >= height) std::fill(flags, flags + width, uint8_t(0));
        else std::copy(m_mask.ptr<uint8_t>(y), m_mask.ptr<uint8_t>(y) + width, flags);
    };
    for (int y = -kRadius; y < kRadius; ++y) {
        uint8_t* flags = slot(y);
        fill(y, flags);
        for (int x = 0; x < width; ++x) col[x] += flags[x];
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* incoming = slot(y + kRadius);
        fill(y + kRadius, incoming);
        for (int x = 0; x < width; ++x) col[x] += incoming[x];
        uint8_t* out = m_mask.ptr<uint8_t>(y);
        int sum = col[0] + col[1] + col[2] + col[3];
        for (int x = 0; x < width; ++x) {
            out[x] = sum >= kNeeded ? 255 : 0;
            sum += col[x + kRadius + 1] - col[x - kRadius];
        }
        const uint8_t* outgoing = slot(y - kRadius);
        for (int x = 0; x < width; ++x) col[x] -= outgoing[x];
    }
    cv::Mat half;
    cv::resize(m_mask, half, cv::Size(m_mask.cols / 2, m_mask.rows / 2), 0, 0, cv::INTER_LINEAR);
    m_mask.release();
    return cropRectFromHalfMask(half);
}

int32_t bordercrop::cropBorder(const cv::Mat& panorama, cv::Mat& output) {
    const auto rect = cropRect(panorama);
    if (!rect) return -1;
    output = cutFramed(panorama, *rect);
    return 0;
}

cv::Mat bordercrop::finishPanorama(const cv::Mat& panorama, cv::Rect* crop) {
    cv::Mat cropped = panorama;
    const cv::Rect whole(0, 0, panorama.cols, panorama.rows);
    if (crop) *crop = whole;
    // No covered region found: the uncropped panorama is still worth having.
    if (const auto rect = cropRect(panorama)) {
        cropped = cutFramed(panorama, *rect);
        // Relative to the panorama's corner; it may reach into the frame.
        if (crop) *crop = *rect - cv::Point(kBorder, kBorder);
    }
    cv::Mat bgra;
    cv::cvtColor(cropped, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}
