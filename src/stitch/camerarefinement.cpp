/*
 * Refines the kept photos' cameras in rounds. Each round starts from a homography-based guess and
 * runs ray bundle adjustment under a robust scale. That scale starts at most pairs' misfit and
 * shrinks fourfold down to a floor. Pairs whose misfit stays above a limit are then dropped, and
 * the cameras are guessed again from scratch. Dropping pairs can split the match graph; dropPairs
 * then shrinks the registration to its largest connected part and renumbers features, matches and
 * seam data so they stay parallel to reg.kept. refineCameras runs this robust stage over progress
 * 0.2 to 0.6, then one more adjustment up to 0.95.
 */
#include "stitch/camerarefinement.h"

#include "stitch/bundleadjustment.h"

#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/util.hpp>

#include <algorithm>

namespace {

// Forgets the matches of `pairs` (indices into the kept photos), as if never
// matched. When that cuts the kept photos apart, the largest part stays (of
// equal ones, the one first in the processing order) and the others become
// left-out photos.
void dropPairs(Registration& reg, const std::vector<std::pair<int, int>>& pairs, double threshold) {
    // reg.matches is an m by m table in row-major order: entry i * m + j holds the match from kept
    // photo i to kept photo j.
    const int m = int(reg.kept.size());
    for (const auto& [a, b] : pairs) {
        for (const auto& [i, j] : {std::pair{a, b}, std::pair{b, a}}) {
            cv::detail::MatchesInfo& info = reg.matches[size_t(i * m + j)];
            // Both directions are reset to empty matches with zero confidence but keep their
            // indices, so the connectivity pass below and later adjustments pass over them.
            info = cv::detail::MatchesInfo();
            info.src_img_idx = i;
            info.dst_img_idx = j;
        }
    }
    // Photos linked by any pair at or above threshold join one set. Only the upper triangle is
    // read, so each pair counts once, by its i < j entry.
    cv::detail::DisjointSets sets(m);
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j)
            if (reg.matches[size_t(i * m + j)].confidence >= threshold) {
                const int a = sets.findSetByElem(i), b = sets.findSetByElem(j);
                if (a != b) sets.mergeSets(a, b);
            }
    // The strict comparison keeps the first set reached from photo 0 when several sets are equally
    // large.
    int largest = sets.findSetByElem(0);
    for (int i = 1; i < m; ++i)
        if (sets.size[size_t(sets.findSetByElem(i))] > sets.size[size_t(largest)]) largest = sets.findSetByElem(i);
    std::vector<int> stay;
    for (int i = 0; i < m; ++i)
        if (sets.findSetByElem(i) == largest) stay.push_back(i);
    // Nothing was cut off, so the registration is left as it is.
    if (int(stay.size()) == m) return;

    for (int i = 0; i < m; ++i) {
        if (sets.findSetByElem(i) == largest) continue;
        // Each photo outside the largest set records its best confidence towards any photo that
        // stays. It also records, in original photo numbers, the other photos of its own set.
        LeftOutPhoto l{.index = reg.kept[size_t(i)]};
        for (int j = 0; j < m; ++j) {
            if (j == i) continue;
            if (sets.findSetByElem(j) == largest)
                l.bestConfidence = std::max(l.bestConfidence, reg.matches[size_t(i * m + j)].confidence);
            else if (sets.findSetByElem(j) == sets.findSetByElem(i))
                l.groupMates.push_back(reg.kept[size_t(j)]);
        }
        reg.leftOut.push_back(l);
    }
    // The kept arrays are rebuilt in their old order. Matches become a k by k table with indices
    // renumbered to the new positions. Seam data is copied only when present, so empty vectors
    // stay empty.
    const int k = int(stay.size());
    std::vector<int> kept;
    std::vector<cv::detail::ImageFeatures> features;
    std::vector<cv::detail::MatchesInfo> matches;
    std::vector<cv::Mat> seamImages, seamCoverage;
    for (int a = 0; a < k; ++a) {
        const int i = stay[size_t(a)];
        kept.push_back(reg.kept[size_t(i)]);
        features.push_back(reg.features[size_t(i)]);
        if (!reg.seamImages.empty()) seamImages.push_back(reg.seamImages[size_t(i)]);
        if (!reg.seamCoverage.empty()) seamCoverage.push_back(reg.seamCoverage[size_t(i)]);
        for (int b = 0; b < k; ++b) {
            matches.push_back(reg.matches[size_t(i * m + stay[size_t(b)])]);
            matches.back().src_img_idx = a;
            matches.back().dst_img_idx = b;
        }
    }
    reg.kept = std::move(kept);
    reg.features = std::move(features);
    reg.matches = std::move(matches);
    reg.seamImages = std::move(seamImages);
    reg.seamCoverage = std::move(seamCoverage);
}

// The pairs whose misfit under the kept photos' cameras is above `degrees`,
// worst first; `confidenceThreshold` as pairMisfits takes it.
std::vector<std::pair<int, int>> misfitsAbove(const Registration& reg, double confidenceThreshold, double degrees) {
    std::vector<PairMisfit> misfits = pairMisfits(reg.features, reg.matches, confidenceThreshold, reg.cameras);
    std::erase_if(misfits, [&](const PairMisfit& m) { return m.degrees <= degrees; });
    std::sort(misfits.begin(), misfits.end(), [](const PairMisfit& a, const PairMisfit& b) { return a.degrees > b.degrees; });
    std::vector<std::pair<int, int>> pairs;
    for (const PairMisfit& m : misfits) pairs.emplace_back(m.i, m.j);
    return pairs;
}

// Returns the value at index floor((size - 1) * at) of the sorted copy, found by a partial sort.
// With 10 values and at 0.9 that is index 8; with an even count and at 0.5 it is the lower middle
// value. values must not be empty.
double median(std::vector<double> values, double at = 0.5) {
    const auto nth = values.begin() + long(double(values.size() - 1) * at);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

}  // namespace

// Returns false only when the estimator fails. Otherwise each rotation is replaced in place by its
// CV_32F conversion.
bool guessCameras(Registration& reg) {
    cv::detail::HomographyBasedEstimator estimator;
    if (!estimator(reg.features, reg.matches, reg.cameras)) return false;
    for (cv::detail::CameraParams& c : reg.cameras) {
        cv::Mat R;
        c.R.convertTo(R, CV_32F);
        c.R = R;
    }
    return true;
}

RegistrationFailure adjustRobustly(const StitchSettings& settings, Registration& reg, Progress& progress,
                                   std::vector<std::pair<int, int>>* forgotten, double from, double to) {
    using Kind = RegistrationFailure::Kind;
    const double threshold = settings.panoConfidenceThresh;
    double at = from;
    for (int round = 1;; ++round) {
        // The scale of the guess's misfits (most pairs', so that a few pairs
        // matched by mistake do not set it), in pixels at the median focal length.
        std::vector<double> focals, misfits;
        for (const cv::detail::CameraParams& c : reg.cameras) focals.push_back(c.focal);
        for (const PairMisfit& m : pairMisfits(reg.features, reg.matches, threshold, reg.cameras))
            misfits.push_back(m.degrees * CV_PI / 180);
        // No pair reaches the threshold, so no adjustment runs in this round.
        if (misfits.empty()) break;
        // Example: a 90th-percentile misfit of 0.01 radians at a median focal length of 1000 gives
        // 10 pixels. With robustRayPixels 1, the inner loop then adjusts at 10, 2.5 and 1 pixels.
        double scale = std::max(median(misfits, 0.9) * median(focals), settings.robustRayPixels);
        for (;;) {
            // Each adjustment takes a quarter of the progress still left, so `to` is never reached
            // here. From 0.2 to 0.6 the steps end at 0.3, 0.375 and 0.43125.
            const double next = at + (to - at) / 4;
            if (!adjustBundleRay(reg.features, reg.matches, threshold, reg.cameras, progress, nullptr, at, next, scale))
                return {Kind::BundleAdjustment};
            at = next;
            if (scale <= settings.robustRayPixels) break;
            scale = std::max(scale / 4, settings.robustRayPixels);
        }
        const std::vector<std::pair<int, int>> contradicted = misfitsAbove(reg, threshold, settings.contradictedDegrees);
        if (contradicted.empty() || round == settings.refinementRounds) break;
        if (forgotten)
            for (const auto& [a, b] : contradicted) forgotten->emplace_back(reg.kept[size_t(a)], reg.kept[size_t(b)]);
        dropPairs(reg, contradicted, threshold);
        if (reg.kept.size() < 2) return {Kind::NeedMorePhotos};
        // The cameras are guessed afresh, since dropPairs leaves reg.cameras at its old length and
        // order.
        if (!guessCameras(reg)) return {Kind::CameraEstimation};
        progress.check();
    }
    progress.stage(Stage::Cameras, to);
    return {};
}

RegistrationFailure refineCameras(const StitchSettings& settings, Registration& reg, Progress& progress) {
    if (const RegistrationFailure failure = adjustRobustly(settings, reg, progress, nullptr, 0.2, 0.6);
        failure.kind != RegistrationFailure::Kind::None)
        return failure;
    // A final adjustment with no robust scale passed, covering progress from 0.6 to 0.95.
    if (!adjustBundleRay(reg.features, reg.matches, settings.panoConfidenceThresh, reg.cameras, progress, nullptr, 0.6,
                         0.95))
        return {RegistrationFailure::Kind::BundleAdjustment};
    return {};
}
