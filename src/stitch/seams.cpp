/*
 * Warps each photo's seam image and coverage onto a spherical canvas, compensates gains, and cuts
 * the overlapping masks with a graph-cut seam finder. The pairs are cut in parallel. PairSchedule
 * keeps pairs that share a photo in index order, because each cut rewrites both photos' masks in
 * plan.masks. mapSeamsToPhotos then resamples those cut masks and the compensator's gains back
 * into each unwarped photo's frame. It depends on the corners, masks and compensator that
 * findSeams leaves in the plan.
 */
#include "stitch/seams.h"

#include "base/taskrunner.h"
#include "stitch/exposure.h"

#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/detail/util.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <mutex>

namespace {

// The overlapping pairs in the order a pairwise seam finder visits them,
// each run once all earlier pairs that share a photo with it are done.
class PairSchedule {
public:
    // Every pair starts in state 0, waiting.
    explicit PairSchedule(std::vector<std::pair<int, int>> pairs) : m_pairs(std::move(pairs)), m_state(m_pairs.size(), 0) {}

    // The next pair that may run, or -1 when all have been handed out.
    // Blocks while pairs remain but none may run yet.
    int take() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // A stop takes precedence over any pair that is still waiting.
            if (m_bStopped) return -1;
            bool remaining = false;
            // The scan runs in index order, so the earliest runnable pair is handed out first.
            for (size_t p = 0; p < m_pairs.size(); ++p) {
                if (m_state[p] != 0) continue;
                remaining = true;
                if (ready(p)) {
                    m_state[p] = 1;
                    return int(p);
                }
            }
            // Returns -1 once nothing waits, even while other pairs still run, so an idle worker
            // can finish.
            if (!remaining) return -1;
            // The wait is woken by done or stop, and the scan then starts over.
            m_changed.wait(lock);
        }
    }
    void done(int p) {
        std::scoped_lock lock(m_mutex);
        m_state[size_t(p)] = 2;
        // Wakes every waiter, since any number of waiting pairs may have become runnable.
        m_changed.notify_all();
    }
    void stop() {
        std::scoped_lock lock(m_mutex);
        // Makes every later take return -1, so workers blocked in the wait leave instead of
        // waiting on a pair that will never finish.
        m_bStopped = true;
        m_changed.notify_all();
    }
    size_t size() const { return m_pairs.size(); }
    std::pair<int, int> operator[](int p) const { return m_pairs[size_t(p)]; }

private:
    // No earlier pair that shares a photo is waiting or running.
    bool ready(size_t p) const {
        const auto [a, b] = m_pairs[p];
        for (size_t q = 0; q < p; ++q) {
            const auto [c, d] = m_pairs[q];
            const bool shares = a == c || a == d || b == c || b == d;
            if (shares && m_state[q] != 2) return false;
        }
        return true;
    }

    std::vector<std::pair<int, int>> m_pairs;
    std::vector<int> m_state;   // 0 waiting, 1 running, 2 done
    bool m_bStopped = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The parts of the canvas where both masks cover, as rectangles: columns
// with shared pixels, split where a wide run of columns has none.
std::vector<cv::Rect> sharedParts(const cv::UMat& maskA, cv::Point cornerA, const cv::UMat& maskB, cv::Point cornerB) {
    cv::Rect roi;
    // Masks with no overlap give no parts.
    if (!cv::detail::overlapRoi(cornerA, cornerB, maskA.size(), maskB.size(), roi)) return {};
    cv::Mat both;
    // roi is in canvas coordinates; subtracting each corner gives the same area in each mask's own
    // coordinates.
    cv::bitwise_and(maskA.getMat(cv::ACCESS_READ)(roi - cornerA), maskB.getMat(cv::ACCESS_READ)(roi - cornerB), both);
    cv::Mat columns;
    // Reduces to one row in which a column is nonzero if any of its pixels is shared by both
    // masks.
    cv::reduce(both, columns, 0, cv::REDUCE_MAX);
    // A gap of fewer than kGap empty columns stays inside one part. With shared columns 0–9 and
    // 50–59, the scan stops at column 41 after 32 empty columns, giving part [0,10); the next part
    // starts at 50.
    constexpr int kGap = 32;
    std::vector<cv::Rect> parts;
    int x = 0;
    while (x < columns.cols) {
        if (!columns.at<uchar>(0, x)) {
            ++x;
            continue;
        }
        int end = x, empty = 0;
        for (int c = x; c < columns.cols && empty < kGap; ++c) {
            if (columns.at<uchar>(0, c)) {
                end = c + 1;
                empty = 0;
            } else {
                ++empty;
            }
        }
        // boundingRect of the nonzero pixels supplies the part's vertical extent, and adding x
        // shifts it back to the overlap's coordinates.
        const cv::Rect part = cv::boundingRect(both.colRange(x, end)) + cv::Point(x, 0);
        // A pixel more on each side, so the cut sees where each photo's own part begins.
        const cv::Rect grown(part.x - 1, part.y - 1, part.width + 2, part.height + 2);
        // The grown rectangle is clipped to the overlap and then moved into canvas coordinates.
        parts.push_back((grown & cv::Rect(0, 0, roi.width, roi.height)) + roi.tl());
        x = end;
    }
    return parts;
}

}  // namespace

cv::Ptr<cv::detail::ExposureCompensator> makeGainCompensator(const StitchSettings& settings, RegistrationMode mode) {
    // Scalable registration takes SparseBlocksGainCompensator; every other mode takes OpenCV's
    // BlocksGainCompensator with the same block size.
    if (mode == RegistrationMode::Scalable)
        return cv::makePtr<SparseBlocksGainCompensator>(settings.gainBlockWidth, settings.gainBlockHeight);
    return cv::makePtr<cv::detail::BlocksGainCompensator>(settings.gainBlockWidth, settings.gainBlockHeight);
}

SeamPlan findSeams(const Registration& reg, const StitchSettings& settings, Progress& progress) {
    const size_t n = reg.kept.size();
    SeamPlan plan;
    plan.corners.resize(n);
    plan.masks.resize(n);
    std::vector<cv::UMat> warped(n);
    std::vector<cv::Size> sizes(n);

    // aspect rescales from the registration scale to the seam images' scale; the warper's scale
    // and the intrinsics below are both multiplied by it.
    const double aspect = reg.seamWorkAspect();
    cv::detail::SphericalWarper warper(float(double(reg.warpedImageScale) * aspect));
    for (size_t i = 0; i < n; ++i) {
        progress.check();
        cv::Mat_<float> K;
        reg.cameras[i].K().convertTo(K, CV_32F);
        // Scales both focal lengths and the principal point and leaves the skew entry as it is.
        K(0, 0) *= float(aspect);
        K(0, 2) *= float(aspect);
        K(1, 1) *= float(aspect);
        K(1, 2) *= float(aspect);
        plan.corners[i] = warper.warp(reg.seamImages[i], K, reg.cameras[i].R, cv::INTER_LINEAR, cv::BORDER_REFLECT,
                                      warped[i]);
        sizes[i] = warped[i].size();
        // Transparent parts of a photo are no part of it: not for gains, not for seams.
        cv::Mat mask = i < reg.seamCoverage.size() && !reg.seamCoverage[i].empty()
                           ? reg.seamCoverage[i]
                           : cv::Mat(reg.seamImages[i].size(), CV_8U, cv::Scalar::all(255));
        // Nearest sampling and a zero border keep the mask binary and empty outside the photo.
        // These masks start as the whole warped coverage and are cut down by the seam finder.
        warper.warp(mask, K, reg.cameras[i].R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, plan.masks[i]);
    }
    progress.stage(Stage::Seams, 0.05);

    plan.compensator = makeGainCompensator(settings, reg.mode);
    // feed must see every photo before any apply, because the gains are estimated jointly.
    plan.compensator->feed(plan.corners, warped, plan.masks);
    std::vector<cv::UMat> warpedF(n);
    for (size_t i = 0; i < n; ++i) {
        plan.compensator->apply(int(i), plan.corners[i], warped[i], plan.masks[i]);
        // The finder receives float copies; the 8-bit warps are freed afterwards.
        warped[i].convertTo(warpedF[i], CV_32F);
    }
    warped.clear();
    progress.stage(Stage::Seams, 0.2);
    progress.check();

    std::vector<std::pair<int, int>> pairs;
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            cv::Rect roi;
            // Overlap is judged by the warped images' bounding rectangles, so a pair whose masks
            // share no pixel can still be listed; sharedParts then returns nothing for it.
            if (cv::detail::overlapRoi(plan.corners[i], plan.corners[j], sizes[i], sizes[j], roi))
                pairs.emplace_back(int(i), int(j));
        }
    }
    PairSchedule schedule(pairs);
    std::atomic<int> cut{0};
    runTasks(coreCount(), coreCount(), [&](int) {
        try {
            // Each worker keeps taking pairs until take returns -1.
            for (int p; (p = schedule.take()) >= 0;) {
                progress.check();
                const auto [a, b] = schedule[p];
                // A fresh finder for each pair, so workers share no finder state.
                cv::detail::GraphCutSeamFinder finder(settings.seamCostType, settings.seamTerminalCost,
                                                      settings.seamBadRegionPenalty);
                const cv::Point ca = plan.corners[size_t(a)], cb = plan.corners[size_t(b)];
                // Exhaustive mode cuts the two whole warped images. The other modes cut each
                // shared part separately, which keeps each graph to the overlapping columns.
                if (reg.mode == RegistrationMode::Exhaustive) {
                    std::vector<cv::UMat> src{warpedF[size_t(a)], warpedF[size_t(b)]};
                    std::vector<cv::Point> corners{ca, cb};
                    std::vector<cv::UMat> masks{plan.masks[size_t(a)], plan.masks[size_t(b)]};
                    finder.find(src, corners, masks);
                } else {
                    // The masks' parts are views: the cut lands in the masks themselves.
                    for (const cv::Rect& part : sharedParts(plan.masks[size_t(a)], ca, plan.masks[size_t(b)], cb)) {
                        std::vector<cv::UMat> src{warpedF[size_t(a)](part - ca), warpedF[size_t(b)](part - cb)};
                        // Both crops cover the same canvas rectangle, so they share a corner.
                        std::vector<cv::Point> corners{part.tl(), part.tl()};
                        std::vector<cv::UMat> masks{plan.masks[size_t(a)](part - ca), plan.masks[size_t(b)](part - cb)};
                        finder.find(src, corners, masks);
                    }
                }
                // Called only after the finder has written both masks, which releases later pairs
                // that share a or b.
                schedule.done(p);
                // With 10 pairs, the fifth one finished reports 0.2 + 0.8 × 5/10 = 0.6.
                progress.stage(Stage::Seams, 0.2 + 0.8 * double(++cut) / double(schedule.size()));
            }
        } catch (...) {
            // The failed pair never reaches done, so pairs that share its photos would wait
            // forever without this stop.
            schedule.stop();
            throw;
        }
    });
    progress.stage(Stage::Seams, 1.0);
    return plan;
}

void mapSeamsToPhotos(const Registration& reg, SeamPlan& plan) {
    const size_t n = reg.kept.size();
    std::vector<cv::Mat> gains;
    // Gains come as one Mat per photo and are resized below to the warped mask's size.
    plan.compensator->getMatGains(gains);
    plan.photoGains.assign(n, cv::Mat());
    plan.photoSeams.assign(n, cv::Mat());
    const double aspect = reg.seamWorkAspect();
    // Each photo writes only its own preassigned slots, so the loop bodies touch no shared output.
    cv::parallel_for_(cv::Range(0, int(n)), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            cv::Mat_<float> K;
            reg.cameras[size_t(i)].K().convertTo(K, CV_32F);
            K(0, 0) *= float(aspect);
            K(0, 2) *= float(aspect);
            K(1, 1) *= float(aspect);
            K(1, 2) *= float(aspect);
            // Uses the same scale and intrinsics as the warper in findSeams, so mapForward gives
            // the canvas point where the warp placed each photo pixel.
            cv::detail::SphericalProjector projector;
            projector.scale = float(double(reg.warpedImageScale) * aspect);
            projector.setCameraParams(K, reg.cameras[size_t(i)].R);
            const cv::Size size = reg.seamImages[size_t(i)].size();
            const cv::Point corner = plan.corners[size_t(i)];
            cv::Mat xmap(size, CV_32F), ymap(size, CV_32F);
            for (int y = 0; y < size.height; ++y) {
                float* xs = xmap.ptr<float>(y);
                float* ys = ymap.ptr<float>(y);
                for (int x = 0; x < size.width; ++x) {
                    float u, v;
                    projector.mapForward(float(x), float(y), u, v);
                    // Subtracting the corner turns canvas positions into positions in the warped
                    // mask. With corner (100,50), a pixel that maps to (130.5,60) samples the mask
                    // at (30.5,10).
                    xs[x] = u - float(corner.x);
                    ys[x] = v - float(corner.y);
                }
            }
            // As composition takes them: the seam mask dilated, the gains
            // spread over the warped photo.
            const cv::Mat mask = plan.masks[size_t(i)].getMat(cv::ACCESS_READ);
            cv::Mat dilated, gain;
            // The default kernel is 3×3.
            cv::dilate(mask, dilated, cv::Mat());
            cv::resize(gains[size_t(i)], gain, mask.size(), 0, 0, cv::INTER_LINEAR);
            // A constant border gives 0 outside the mask, while the gains replicate their edge so
            // photo pixels near it keep the nearest gain.
            cv::remap(dilated, plan.photoSeams[size_t(i)], xmap, ymap, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            cv::remap(gain, plan.photoGains[size_t(i)], xmap, ymap, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
    });
}
