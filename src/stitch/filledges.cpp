#include "stitch/filledges.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kStructurePixels = 250e3;   // the inpainting's working size
constexpr int kInpaintRadius = 3;            // in pixels of that size
constexpr float kRimDepth = 8.f;             // pixels of the rim relaxed at full size
constexpr int kRimSweeps = 24;
constexpr int kFindScale = 8;                // holes are told apart at 1/8 size

// Boxes round the holes with a margin of known pixels, merged where they meet.
std::vector<cv::Rect> holeBoxes(const cv::Mat& uncovered) {
    cv::Mat small;
    const cv::Size smallSize((uncovered.cols + kFindScale - 1) / kFindScale, (uncovered.rows + kFindScale - 1) / kFindScale);
    // Area averaging keeps a hole of one pixel as a non-zero one.
    cv::resize(uncovered, small, smallSize, 0, 0, cv::INTER_AREA);
    cv::threshold(small, small, 0, 255, cv::THRESH_BINARY);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(small, labels, stats, centroids, 8, CV_32S);
    const cv::Rect whole(0, 0, uncovered.cols, uncovered.rows);
    std::vector<cv::Rect> boxes;
    for (int i = 1; i < n; ++i) {
        cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT) * kFindScale, stats.at<int>(i, cv::CC_STAT_TOP) * kFindScale,
                   stats.at<int>(i, cv::CC_STAT_WIDTH) * kFindScale, stats.at<int>(i, cv::CC_STAT_HEIGHT) * kFindScale);
        // Known pixels as far out as the hole is thick, enough to average from.
        const int margin = std::max(32, std::min(r.width, r.height));
        r = cv::Rect(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin) & whole;
        boxes.push_back(r);
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < boxes.size() && !merged; ++i) {
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                if ((boxes[i] & boxes[j]).empty()) continue;
                boxes[i] |= boxes[j];
                boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                merged = true;
                break;
            }
        }
    }
    return boxes;
}

// Push-pull: known colours averaged outward level by level, then brought
// back down, each level keeping what it knows and taking the rest from the
// coarser one. `levels` gets the filled image of every level, finest first.
void pushPull(const cv::Mat& colour, const cv::Mat& known, std::vector<cv::Mat>& levels,
              std::vector<cv::Mat>& weights) {
    std::vector<cv::Mat> sums{cv::Mat()};
    cv::Mat k3;
    cv::merge(std::vector<cv::Mat>{known, known, known}, k3);
    cv::multiply(colour, k3, sums[0]);
    weights.assign(1, known);
    for (;;) {
        const cv::Mat& w = weights.back();
        double lowest = 0;
        cv::minMaxLoc(w, &lowest);
        if (lowest > 0 || (w.cols <= 1 && w.rows <= 1)) break;
        const cv::Size half(std::max(1, (w.cols + 1) / 2), std::max(1, (w.rows + 1) / 2));
        cv::Mat s, ww;
        cv::resize(sums.back(), s, half, 0, 0, cv::INTER_AREA);
        cv::resize(w, ww, half, 0, 0, cv::INTER_AREA);
        sums.push_back(s);
        weights.push_back(ww);
    }
    levels.assign(sums.size(), cv::Mat());
    for (size_t k = sums.size(); k-- > 0;) {
        const cv::Mat& w = weights[k];
        cv::Mat safe;
        cv::max(w, 1e-12, safe);
        cv::Mat s3;
        cv::merge(std::vector<cv::Mat>{safe, safe, safe}, s3);
        cv::Mat mean;
        cv::divide(sums[k], s3, mean);
        if (k + 1 == sums.size()) {
            levels[k] = mean;
            continue;
        }
        cv::Mat up;
        cv::resize(levels[k + 1], up, w.size(), 0, 0, cv::INTER_LINEAR);
        // A fully known pixel keeps its own; a partly known one mixes.
        cv::Mat a;
        cv::min(w, 1.0, a);
        cv::Mat a3;
        cv::merge(std::vector<cv::Mat>{a, a, a}, a3);
        levels[k] = mean.mul(a3) + up.mul(cv::Scalar::all(1) - a3);
    }
}

// Gauss-Seidel sweeps of the membrane (each pixel the mean of its four
// neighbours) over the hole pixels within kRimDepth of a known one, the
// known pixels and the deeper fill held fixed.
void relaxRim(cv::Mat& fill, const cv::Mat& hole, const cv::Mat& depth) {
    std::vector<cv::Point> rim;
    for (int y = 0; y < hole.rows; ++y) {
        const uchar* h = hole.ptr<uchar>(y);
        const float* d = depth.ptr<float>(y);
        for (int x = 0; x < hole.cols; ++x)
            if (h[x] && d[x] <= kRimDepth) rim.emplace_back(x, y);
    }
    for (int sweep = 0; sweep < kRimSweeps; ++sweep) {
        for (const cv::Point& p : rim) {
            cv::Vec3f sum(0, 0, 0);
            int n = 0;
            const cv::Point around[] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
            for (const cv::Point& q : around) {
                if (q.x < 0 || q.y < 0 || q.x >= fill.cols || q.y >= fill.rows) continue;
                sum += fill.at<cv::Vec3f>(q);
                ++n;
            }
            if (n) fill.at<cv::Vec3f>(p) = sum / float(n);
        }
    }
}

void fillBox(cv::Mat& bgr, const cv::Mat& hole) {
    const cv::Mat holeBinary = hole != 0;
    cv::Mat colour, known;
    bgr.convertTo(colour, CV_32FC3);
    holeBinary.convertTo(known, CV_32F, -1.0 / 255.0, 1.0);
    if (cv::countNonZero(known) == 0) return;

    std::vector<cv::Mat> levels, weights;
    pushPull(colour, known, levels, weights);
    cv::Mat fill = levels[0].clone();

    cv::Mat depth;
    cv::distanceTransform(holeBinary, depth, cv::DIST_L2, 3);
    relaxRim(fill, holeBinary, depth);

    // Structure at reduced scale: what inpainting changes over the smooth fill there.
    const double scale = std::min(1.0, std::sqrt(kStructurePixels / double(hole.total())));
    const cv::Size small(std::max(1, int(std::lround(hole.cols * scale))), std::max(1, int(std::lround(hole.rows * scale))));
    if (small.width >= 8 && small.height >= 8) {
        cv::Mat smooth, smallHole, smooth8, painted;
        cv::resize(levels[0], smooth, small, 0, 0, cv::INTER_AREA);
        cv::resize(holeBinary, smallHole, small, 0, 0, cv::INTER_AREA);
        cv::threshold(smallHole, smallHole, 0, 255, cv::THRESH_BINARY);
        // The rim is what inpainting continues from: the smooth fill's own
        // colours inside the hole are dropped.
        cv::Mat keep;
        cv::resize(holeBinary, keep, small, 0, 0, cv::INTER_AREA);
        smooth.convertTo(smooth8, CV_8UC3);
        cv::Mat reference;
        cv::resize(bgr, reference, small, 0, 0, cv::INTER_AREA);
        reference.copyTo(smooth8, keep == 0);
        cv::inpaint(smooth8, smallHole, painted, kInpaintRadius, cv::INPAINT_TELEA);
        cv::Mat detail, paintedF, smooth8F;
        painted.convertTo(paintedF, CV_32FC3);
        smooth8.convertTo(smooth8F, CV_32FC3);
        cv::subtract(paintedF, smooth8F, detail);
        cv::Mat detailFull;
        cv::resize(detail, detailFull, hole.size(), 0, 0, cv::INTER_LINEAR);
        // Faded in over the rim, where the membrane has the last word.
        const float fade = std::max(kRimDepth, float(2.0 / scale));
        cv::Mat ramp;
        depth.convertTo(ramp, CV_32F, 1.0 / fade);
        cv::min(ramp, 1.0, ramp);
        cv::Mat r3;
        cv::merge(std::vector<cv::Mat>{ramp, ramp, ramp}, r3);
        fill += detailFull.mul(r3);
    }
    cv::Mat out;
    fill.convertTo(out, CV_8UC3);
    out.copyTo(bgr, holeBinary);
}

}  // namespace

void inventUncovered(cv::Mat& bgr, const cv::Mat& uncovered) {
    CV_Assert(bgr.type() == CV_8UC3 && uncovered.type() == CV_8U && bgr.size() == uncovered.size());
    const int holes = cv::countNonZero(uncovered);
    if (holes == 0 || holes == int(uncovered.total())) return;
    for (const cv::Rect& box : holeBoxes(uncovered)) {
        cv::Mat part = bgr(box);
        fillBox(part, uncovered(box));
    }
}

std::vector<std::vector<cv::Point>> inventedOutline(const cv::Mat& uncovered) {
    std::vector<std::vector<cv::Point>> contours;
    if (uncovered.empty()) return contours;
    cv::findContours(uncovered != 0, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (auto& c : contours) {
        std::vector<cv::Point> simple;
        cv::approxPolyDP(c, simple, 1.0, true);
        c = std::move(simple);
    }
    return contours;
}
