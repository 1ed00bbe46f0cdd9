#include "stitch/blending.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr float kWeightEps = 1e-5f;   // OpenCV's blender's WEIGHT_EPS

// Runs fn(y0, y1) over row bands of `rows` on every core.
template <class Fn>
void forRowBands(int rows, Fn fn) {
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) { fn(r.start, r.end); });
}

// A deep level's 32-bit sums divided by their weights, as
// normalizeUsingWeightMap divides (truncating; a sum is at most its weights
// times the largest value, so the quotient fits), and written as 16-bit
// values into the first half of each row's own bytes: a pixel's 6 bytes
// land at or before the 12 just read, so nothing is overwritten before it
// is read.
void narrowNormalised(cv::Mat& wide, const cv::Mat& weight) {
    forRowBands(wide.rows, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uchar* row = wide.ptr(y);
            const float* w = weight.ptr<float>(y);
            for (int x = 0; x < weight.cols; ++x) {
                int32_t sum[3];
                std::memcpy(sum, row + 12 * size_t(x), sizeof sum);
                const float divisor = w[x] + kWeightEps;
                const int16_t value[3] = {cv::saturate_cast<int16_t>(static_cast<int>(float(sum[0]) / divisor)),
                                          cv::saturate_cast<int16_t>(static_cast<int>(float(sum[1]) / divisor)),
                                          cv::saturate_cast<int16_t>(static_cast<int>(float(sum[2]) / divisor))};
                std::memcpy(row + 6 * size_t(x), value, sizeof value);
            }
        }
    });
}

// Adds a photo's band, each term weighted and cast to `Sum` as OpenCV's
// blender casts it, and the weights, into the running sums.
template <typename Sum>
void addBand(const cv::Mat& src, const cv::Mat& weight, cv::Mat dst, cv::Mat dstWeight, cv::Size size) {
    forRowBands(size.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const cv::Point3_<short>* srcRow = src.ptr<cv::Point3_<short>>(y);
            cv::Point3_<Sum>* dstRow = dst.ptr<cv::Point3_<Sum>>(y);
            const float* weightRow = weight.ptr<float>(y);
            float* dstWeightRow = dstWeight.ptr<float>(y);
            for (int x = 0; x < size.width; ++x) {
                dstRow[x].x += static_cast<Sum>(srcRow[x].x * weightRow[x]);
                dstRow[x].y += static_cast<Sum>(srcRow[x].y * weightRow[x]);
                dstRow[x].z += static_cast<Sum>(srcRow[x].z * weightRow[x]);
                dstWeightRow[x] += weightRow[x];
            }
        }
    });
}

}  // namespace

int BandBlender::bandsFor(cv::Rect panorama, int numBands) {
    const double maxLen = double(std::max(panorama.width, panorama.height));
    return std::min(numBands, int(std::ceil(std::log(maxLen) / std::log(2.0))));
}

void BandBlender::prepare(cv::Rect roi, int bands, bool deep) {
    m_roiFinal = roi;
    m_nBands = bands;
    m_bDeep = deep;
    const int cell = 1 << m_nBands;
    roi.width += (cell - roi.width % cell) % cell;
    roi.height += (cell - roi.height % cell) % cell;
    m_roi = roi;

    // A deep level is allocated as 16-bit columns twice as many, so that
    // its 16-bit image, once narrowed into the same bytes, is an ordinary
    // counted matrix (its left half).
    const int widen = m_bDeep ? 2 : 1;
    m_vPyrLaplace.assign(size_t(m_nBands + 1), cv::Mat());
    m_vBandWeights.assign(size_t(m_nBands + 1), cv::Mat());
    cv::Size level = roi.size();
    for (int i = 0; i <= m_nBands; ++i) {
        m_vPyrLaplace[size_t(i)] = cv::Mat::zeros(level.height, level.width * widen, CV_16SC3);
        m_vBandWeights[size_t(i)] = cv::Mat::zeros(level, CV_32F);
        level = cv::Size((level.width + 1) / 2, (level.height + 1) / 2);
    }
}

cv::Mat BandBlender::sums(size_t level) const {
    const cv::Mat& wide = m_vPyrLaplace[level];
    return cv::Mat(wide.rows, wide.cols / 2, CV_32SC3, wide.data, wide.step);
}

void BandBlender::toPhotoDepth(const cv::Mat& blended, cv::Mat& out, bool deep) {
    if (deep) blended.convertTo(out, CV_16U, double(1 << kDeepShift));
    else blended.convertTo(out, CV_8U);
}

void BandBlender::feed(const cv::Mat& imageIn, const cv::Mat& maskIn, cv::Point tlIn, Progress* progress, Stage stage,
                       double from, double to) {
    CV_Assert(imageIn.type() == (m_bDeep ? CV_16UC3 : CV_8UC3) && maskIn.type() == CV_8U && imageIn.size() == maskIn.size());
    auto report = [&](double f) {
        if (!progress) return;
        progress->check();
        progress->stage(stage, from + (to - from) * f);
    };

    // Only the part inside this blender's rectangle takes part.
    const cv::Rect whole(tlIn, imageIn.size());
    const cv::Rect part = whole & cv::Rect(m_roi.tl(), m_roi.size());
    if (part.empty()) {
        report(1.0);
        return;
    }
    const cv::Mat image = imageIn(part - tlIn);
    const cv::Mat mask = maskIn(part - tlIn);
    const cv::Point tl = part.tl();

    // From here on as MultiBandBlender::feed: keep the photo with a border,
    // its corners on the pyramid's grid so every level halves exactly.
    const int cell = 1 << m_nBands;
    const int gap = 3 * cell;
    cv::Point tlNew(std::max(m_roi.x, tl.x - gap), std::max(m_roi.y, tl.y - gap));
    cv::Point brNew(std::min(m_roi.br().x, tl.x + image.cols + gap), std::min(m_roi.br().y, tl.y + image.rows + gap));
    tlNew.x = m_roi.x + (((tlNew.x - m_roi.x) >> m_nBands) << m_nBands);
    tlNew.y = m_roi.y + (((tlNew.y - m_roi.y) >> m_nBands) << m_nBands);
    int width = brNew.x - tlNew.x;
    int height = brNew.y - tlNew.y;
    width += (cell - width % cell) % cell;
    height += (cell - height % cell) % cell;
    brNew.x = tlNew.x + width;
    brNew.y = tlNew.y + height;
    const int dy = std::max(brNew.y - m_roi.br().y, 0);
    const int dx = std::max(brNew.x - m_roi.br().x, 0);
    tlNew.x -= dx;
    brNew.x -= dx;
    tlNew.y -= dy;
    brNew.y -= dy;

    const int top = tl.y - tlNew.y;
    const int left = tl.x - tlNew.x;
    const int bottom = brNew.y - tl.y - image.rows;
    const int right = brNew.x - tl.x - image.cols;

    // The photo's Laplacian pyramid (16-bit, as the blender makes it from the
    // 16-bit photo: bordering before or after the conversion copies the same
    // values). A deep photo's values lose their two lowest bits.
    std::vector<cv::Mat> srcPyr(size_t(m_nBands + 1));
    {
        cv::Mat bordered;
        cv::copyMakeBorder(image, bordered, top, bottom, left, right, cv::BORDER_REFLECT);
        bordered.convertTo(srcPyr[0], CV_16S, m_bDeep ? 1.0 / (1 << kDeepShift) : 1.0);
    }
    for (int i = 0; i < m_nBands; ++i) cv::pyrDown(srcPyr[size_t(i)], srcPyr[size_t(i + 1)]);
    report(0.25);
    for (int i = 0; i < m_nBands; ++i) {
        cv::Mat up;
        cv::pyrUp(srcPyr[size_t(i + 1)], up, srcPyr[size_t(i)].size());
        cv::subtract(srcPyr[size_t(i)], up, srcPyr[size_t(i)]);
    }
    report(0.45);

    // The weights' Gaussian pyramid.
    std::vector<cv::Mat> weightPyr(size_t(m_nBands + 1));
    {
        cv::Mat weights;
        mask.convertTo(weights, CV_32F, 1. / 255.);
        cv::copyMakeBorder(weights, weightPyr[0], top, bottom, left, right, cv::BORDER_CONSTANT);
    }
    for (int i = 0; i < m_nBands; ++i) cv::pyrDown(weightPyr[size_t(i)], weightPyr[size_t(i + 1)]);
    report(0.6);

    int yTl = tlNew.y - m_roi.y, yBr = brNew.y - m_roi.y;
    int xTl = tlNew.x - m_roi.x, xBr = brNew.x - m_roi.x;
    for (int i = 0; i <= m_nBands; ++i) {
        const cv::Rect rc(xTl, yTl, xBr - xTl, yBr - yTl);
        const cv::Mat& src = srcPyr[size_t(i)];
        const cv::Mat& weight = weightPyr[size_t(i)];
        cv::Mat dstWeight = m_vBandWeights[size_t(i)](rc);
        // 8 bits: OpenCV's 16-bit sums, term for term; deep: the same into 32 bits.
        if (m_bDeep) addBand<int>(src, weight, sums(size_t(i))(rc), dstWeight, rc.size());
        else addBand<short>(src, weight, m_vPyrLaplace[size_t(i)](rc), dstWeight, rc.size());
        xTl /= 2;
        yTl /= 2;
        xBr /= 2;
        yBr /= 2;
        report(0.6 + 0.4 * double(i + 1) / double(m_nBands + 1));
    }
}

void BandBlender::blend(cv::Mat& dst, cv::Mat& dstMask) {
    for (int i = 0; i <= m_nBands; ++i) {
        cv::Mat& level = m_vPyrLaplace[size_t(i)];
        const cv::Mat& weight = m_vBandWeights[size_t(i)];
        if (m_bDeep) {
            narrowNormalised(level, weight);
            level = level.colRange(0, weight.cols);
            continue;
        }
        forRowBands(level.rows, [&](int y0, int y1) {
            cv::Mat rows = level.rowRange(y0, y1);
            cv::detail::normalizeUsingWeightMap(weight.rowRange(y0, y1), rows);
        });
    }
    for (size_t i = size_t(m_nBands); i > 0; --i) {
        cv::Mat up;
        cv::pyrUp(m_vPyrLaplace[i], up, m_vPyrLaplace[i - 1].size());
        m_vPyrLaplace[i].release();
        cv::add(up, m_vPyrLaplace[i - 1], m_vPyrLaplace[i - 1]);
    }
    const cv::Rect rc(0, 0, m_roiFinal.width, m_roiFinal.height);
    dst = m_vPyrLaplace[0](rc);
    cv::compare(m_vBandWeights[0](rc), kWeightEps, dstMask, cv::CMP_GT);
    dst.setTo(cv::Scalar::all(0), dstMask == 0);
    m_vPyrLaplace.clear();
    m_vBandWeights.clear();
}
