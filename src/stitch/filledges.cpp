#include "stitch/filledges.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kStructurePixels = 250e3;   // the inpainting's working size
constexpr int kInpaintRadius = 3;            // in pixels of that size
// Inpainting continues edges but draws streaks where its fronts meet; half of
// what it adds over the smooth fill came closest to what was cut away on the
// shared sets.
constexpr double kStructureWeight = 0.5;
constexpr float kRimDepth = 8.f;             // pixels of the rim relaxed at full size
constexpr int kRimSweeps = 12;
constexpr int kFindScale = 8;                // holes are told apart at 1/8 size
constexpr float kTextureReach = 24.f;        // pixels the rim's texture is mirrored into the hole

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

// A Vec3f image sampled between pixels (centres at whole coordinates), its edges held.
inline cv::Vec3f sample(const cv::Mat& m, float x, float y) {
    x = std::clamp(x, 0.f, float(m.cols - 1));
    y = std::clamp(y, 0.f, float(m.rows - 1));
    const int x0 = int(x), y0 = int(y);
    const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    const cv::Vec3f* r0 = m.ptr<cv::Vec3f>(y0);
    const cv::Vec3f* r1 = m.ptr<cv::Vec3f>(y1);
    return (r0[x0] * (1 - fx) + r0[x1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x1] * fx) * fy;
}

// A Vec3f image at another scale than the pixels asked about: pixel (x, y)
// is at ((x + 0.5) * scale - 0.5 + offset) in it.
struct Sampler {
    const cv::Mat* image = nullptr;
    float scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
    cv::Vec3f at(int x, int y) const {
        return sample(*image, (float(x) + 0.5f) * scaleX - 0.5f + offsetX, (float(y) + 0.5f) * scaleY - 0.5f + offsetY);
    }
};

// Push-pull: known colours averaged outward level by level, then brought
// back down, each level keeping what it knows and taking the rest from the
// coarser one. Starts at half size, straight from the pixels (the
// full size is filled from it by the caller, hole pixels only, so nothing of
// full size is made but the result). Returns the filled levels, half size
// first, in the pixels' own units. `P` is the pixel: cv::Vec3b or cv::Vec3w.
template <typename P>
std::vector<cv::Mat> pushPull(const cv::Mat& bgr, const cv::Mat& hole) {
    const cv::Size half((bgr.cols + 1) / 2, (bgr.rows + 1) / 2);
    cv::Mat first(half, CV_32FC4);   // known colour summed over each 2x2 block, known share, over the block's pixels
    cv::parallel_for_(cv::Range(0, half.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            cv::Vec4f* out = first.ptr<cv::Vec4f>(y);
            const int y0 = 2 * y, y1 = std::min(2 * y + 1, bgr.rows - 1);
            const P* c0 = bgr.ptr<P>(y0);
            const P* c1 = bgr.ptr<P>(y1);
            const uchar* h0 = hole.ptr<uchar>(y0);
            const uchar* h1 = hole.ptr<uchar>(y1);
            const float rowsIn = y1 > y0 ? 2.f : 1.f;
            for (int x = 0; x < half.width; ++x) {
                const int x0 = 2 * x, x1 = std::min(2 * x + 1, bgr.cols - 1);
                cv::Vec4f sum(0, 0, 0, 0);
                auto add = [&](const P& c, uchar h) {
                    if (!h) sum += cv::Vec4f(c[0], c[1], c[2], 1);
                };
                add(c0[x0], h0[x0]);
                if (x1 > x0) add(c0[x1], h0[x1]);
                if (y1 > y0) {
                    add(c1[x0], h1[x0]);
                    if (x1 > x0) add(c1[x1], h1[x1]);
                }
                out[x] = sum / (rowsIn * (x1 > x0 ? 2.f : 1.f));
            }
        }
    });
    std::vector<cv::Mat> sums{first};
    for (;;) {
        const cv::Mat& s = sums.back();
        cv::Mat weight;
        cv::extractChannel(s, weight, 3);
        double lowest = 0;
        cv::minMaxLoc(weight, &lowest);
        if (lowest > 0 || (s.cols <= 1 && s.rows <= 1)) break;
        cv::Mat next;
        cv::resize(s, next, cv::Size(std::max(1, (s.cols + 1) / 2), std::max(1, (s.rows + 1) / 2)), 0, 0, cv::INTER_AREA);
        sums.push_back(next);
    }
    std::vector<cv::Mat> filled(sums.size());
    for (size_t k = sums.size(); k-- > 0;) {
        const cv::Mat& s = sums[k];
        cv::Mat up;
        if (k + 1 < sums.size()) cv::resize(filled[k + 1], up, s.size(), 0, 0, cv::INTER_LINEAR);
        filled[k].create(s.size(), CV_32FC3);
        cv::parallel_for_(cv::Range(0, s.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const cv::Vec4f* in = s.ptr<cv::Vec4f>(y);
                cv::Vec3f* out = filled[k].ptr<cv::Vec3f>(y);
                const cv::Vec3f* coarse = up.empty() ? nullptr : up.ptr<cv::Vec3f>(y);
                for (int x = 0; x < s.cols; ++x) {
                    // A fully known pixel keeps its own; a partly known one mixes.
                    const float w = in[x][3];
                    const cv::Vec3f mean = w > 0 ? cv::Vec3f(in[x][0], in[x][1], in[x][2]) / w : cv::Vec3f(0, 0, 0);
                    const float a = std::min(w, 1.f);
                    out[x] = coarse ? mean * a + coarse[x] * (1 - a) : mean;
                }
            }
        });
    }
    return filled;
}

// Gauss-Seidel sweeps of the membrane (each pixel the mean of its four
// neighbours) over the hole pixels within kRimDepth of a known one, the
// known pixels (from `bgr`) and the deeper fill held fixed.
template <typename P>
void relaxRim(cv::Mat& fill, const cv::Mat& bgr, const cv::Mat& hole, const cv::Mat& depth) {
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
                if (hole.at<uchar>(q)) {
                    sum += fill.at<cv::Vec3f>(q);
                } else {
                    const P c = bgr.at<P>(q);
                    sum += cv::Vec3f(c[0], c[1], c[2]);
                }
                ++n;
            }
            if (n) fill.at<cv::Vec3f>(p) = sum / float(n);
        }
    }
}

// The rim's own texture, mirrored across it and fading with depth: a filled
// pixel next to a known one takes that pixel's detail over the smooth fill,
// so the seam shows no step, whatever the texture. The detail is the known
// pixel against a smoothed picture; the mirror point lies back along the
// depth's gradient, twice as deep less one.
template <typename P>
void reflectTexture(cv::Mat& fill, const cv::Mat& bgr, const cv::Mat& hole, const cv::Mat& depth, const Sampler& smooth) {
    const float reach = kTextureReach;
    auto depthAt = [&](int x, int y) {
        return depth.at<float>(std::clamp(y, 0, depth.rows - 1), std::clamp(x, 0, depth.cols - 1));
    };
    cv::parallel_for_(cv::Range(0, hole.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* h = hole.ptr<uchar>(y);
            const float* d = depth.ptr<float>(y);
            cv::Vec3f* out = fill.ptr<cv::Vec3f>(y);
            for (int x = 0; x < hole.cols; ++x) {
                if (!h[x] || d[x] >= reach) continue;
                const float gx = depthAt(x + 1, y) - depthAt(x - 1, y), gy = depthAt(x, y + 1) - depthAt(x, y - 1);
                const float g = std::sqrt(gx * gx + gy * gy);
                if (!(g > 0)) continue;
                const float back = 2 * d[x] - 1;
                const cv::Point r(x - int(std::lround(gx / g * back)), y - int(std::lround(gy / g * back)));
                if (r.x < 0 || r.y < 0 || r.x >= hole.cols || r.y >= hole.rows || hole.at<uchar>(r)) continue;
                // Near the rim the smooth picture carries the mirrored detail;
                // deeper in, the membrane's fill takes over.
                const float weight = 1.f - d[x] / reach;
                const P c = bgr.at<P>(r);
                const cv::Vec3f mirrored = smooth.at(x, y) + cv::Vec3f(c[0], c[1], c[2]) - smooth.at(r.x, r.y);
                out[x] = weight * mirrored + (1.f - weight) * out[x];
            }
        }
    });
}

// What inpainting at reduced scale changes over the smooth fill there (zero
// on known pixels), or empty when the box is too small to bother. Inpainting
// takes 8 bits: a deep picture is brought down for it, and the change it
// makes taken back up to the picture's units.
cv::Mat structureDetail(const cv::Mat& bgr, const cv::Mat& hole, const cv::Mat& smoothHalf, double& scale) {
    const double unit = bgr.depth() == CV_16U ? 257.0 : 1.0;
    scale = std::min(1.0, std::sqrt(kStructurePixels / double(hole.total())));
    const cv::Size small(std::max(1, int(std::lround(hole.cols * scale))), std::max(1, int(std::lround(hole.rows * scale))));
    if (small.width < 8 || small.height < 8) return {};
    cv::Mat smooth, smallHole, smooth8, painted, reference;
    cv::resize(smoothHalf, smooth, small, 0, 0, cv::INTER_AREA);
    cv::resize(hole, smallHole, small, 0, 0, cv::INTER_AREA);
    cv::threshold(smallHole, smallHole, 0, 255, cv::THRESH_BINARY);
    // The rim is what inpainting continues from: the smooth fill's own
    // colours inside the hole are only its starting point.
    smooth.convertTo(smooth8, CV_8UC3, 1.0 / unit);
    cv::resize(bgr, reference, small, 0, 0, cv::INTER_AREA);
    if (unit != 1.0) reference.convertTo(reference, CV_8U, 1.0 / unit);
    reference.copyTo(smooth8, smallHole == 0);
    cv::inpaint(smooth8, smallHole, painted, kInpaintRadius, cv::INPAINT_TELEA);
    cv::Mat paintedF, smoothF, detail;
    painted.convertTo(paintedF, CV_32FC3);
    smooth8.convertTo(smoothF, CV_32FC3);
    cv::subtract(paintedF, smoothF, detail);
    if (unit != 1.0) detail *= unit;
    return detail;
}

// The holes of `bgr` filled from `base` (the smooth continuation), relaxed
// and textured at the rim, with `detail` (at `detailScale`; may be empty)
// added away from it.
template <typename P>
void fillFrom(cv::Mat& bgr, const cv::Mat& holeBinary, const Sampler& base, const Sampler& smooth, const cv::Mat& detail,
              double detailScale) {
    cv::Mat fill(bgr.size(), CV_32FC3);   // only its hole pixels are written and read
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* h = holeBinary.ptr<uchar>(y);
            cv::Vec3f* out = fill.ptr<cv::Vec3f>(y);
            for (int x = 0; x < bgr.cols; ++x)
                if (h[x]) out[x] = base.at(x, y);
        }
    });

    cv::Mat depth;
    cv::distanceTransform(holeBinary, depth, cv::DIST_L2, cv::DIST_MASK_5);
    relaxRim<P>(fill, bgr, holeBinary, depth);
    reflectTexture<P>(fill, bgr, holeBinary, depth, smooth);

    // Faded in over the rim, where the membrane and the mirrored texture have the last word.
    const float fade = std::max(kRimDepth, float(2.0 / detailScale));
    const Sampler details{&detail, detail.empty() ? 0.f : float(detail.cols) / float(bgr.cols),
                          detail.empty() ? 0.f : float(detail.rows) / float(bgr.rows)};
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* h = holeBinary.ptr<uchar>(y);
            const float* d = depth.ptr<float>(y);
            const cv::Vec3f* in = fill.ptr<cv::Vec3f>(y);
            P* out = bgr.ptr<P>(y);
            using T = typename P::value_type;
            for (int x = 0; x < bgr.cols; ++x) {
                if (!h[x]) continue;
                cv::Vec3f v = in[x];
                if (!detail.empty()) v += std::min(1.f, d[x] / fade) * float(kStructureWeight) * details.at(x, y);
                out[x] = P(cv::saturate_cast<T>(v[0]), cv::saturate_cast<T>(v[1]), cv::saturate_cast<T>(v[2]));
            }
        }
    });
}

template <typename P>
void fillBox(cv::Mat& bgr, const cv::Mat& hole) {
    const cv::Mat holeBinary = hole != 0;
    if (cv::countNonZero(holeBinary) == int(holeBinary.total())) return;   // nothing to continue from

    const std::vector<cv::Mat> levels = pushPull<P>(bgr, holeBinary);
    const cv::Mat& half = levels[0];
    const cv::Mat& quarter = levels[std::min<size_t>(1, levels.size() - 1)];
    const Sampler base{&half, float(half.cols) / float(bgr.cols), float(half.rows) / float(bgr.rows)};
    const Sampler smooth{&quarter, float(quarter.cols) / float(bgr.cols), float(quarter.rows) / float(bgr.rows)};
    double scale = 1;
    const cv::Mat detail = structureDetail(bgr, holeBinary, half, scale);
    fillFrom<P>(bgr, holeBinary, base, smooth, detail, scale);
}

}  // namespace

void inventUncovered(cv::Mat& bgr, const cv::Mat& uncovered) {
    CV_Assert((bgr.type() == CV_8UC3 || bgr.type() == CV_16UC3) && uncovered.type() == CV_8U &&
              bgr.size() == uncovered.size());
    const int holes = cv::countNonZero(uncovered);
    if (holes == 0 || holes == int(uncovered.total())) return;
    for (const cv::Rect& box : holeBoxes(uncovered)) {
        cv::Mat part = bgr(box);
        if (bgr.depth() == CV_16U) fillBox<cv::Vec3w>(part, uncovered(box));
        else fillBox<cv::Vec3b>(part, uncovered(box));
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

void inventUncoveredFromCoarse(cv::Mat& bgr, const cv::Mat& uncovered, const cv::Mat& coarse, cv::Point origin,
                               double scale) {
    CV_Assert((bgr.type() == CV_8UC3 || bgr.type() == CV_16UC3) && uncovered.type() == CV_8U &&
              bgr.size() == uncovered.size() && coarse.type() == bgr.type());
    const cv::Mat holeBinary = uncovered != 0;
    if (cv::countNonZero(holeBinary) == 0) return;
    // The part of the coarse fill these pixels lie over, with a pixel to spare.
    const cv::Rect need = cv::Rect(int(std::floor(origin.x * scale)) - 1, int(std::floor(origin.y * scale)) - 1,
                                   int(std::ceil(bgr.cols * scale)) + 3, int(std::ceil(bgr.rows * scale)) + 3) &
                          cv::Rect(0, 0, coarse.cols, coarse.rows);
    if (need.empty()) return;
    cv::Mat part;
    coarse(need).convertTo(part, CV_32FC3);
    const Sampler base{&part, float(scale), float(scale), float(origin.x * scale - need.x), float(origin.y * scale - need.y)};
    if (bgr.depth() == CV_16U) fillFrom<cv::Vec3w>(bgr, holeBinary, base, base, cv::Mat(), 1.0);
    else fillFrom<cv::Vec3b>(bgr, holeBinary, base, base, cv::Mat(), 1.0);
}
