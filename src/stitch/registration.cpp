#include "stitch/registration.h"

#include "base/taskrunner.h"
#include "stitch/registrationcache.h"

#include <opencv2/stitching/detail/autocalib.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>

#include <algorithm>
#include <atomic>

namespace {

// The matcher's search trees are seeded from the caller's random state plus
// the pair's place in the list of pairs; a fresh thread's state is this one.
constexpr uint64_t kMatcherSeed = 0xffffffffULL;

}  // namespace

RegistrationFailure matchAndEstimateCameras(const PhotoSet& photos, const StitchSettings& settings,
                                            Registration& reg, Progress& progress, RegistrationCache* cache) {
    using Kind = RegistrationFailure::Kind;
    const int n = int(reg.features.size());
    if (n < 2) return {Kind::NeedMorePhotos};

    // Every pair whose photos both have features, in the matcher's order.
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (!reg.features[size_t(i)].keypoints.empty() && !reg.features[size_t(j)].keypoints.empty())
                pairs.emplace_back(i, j);

    std::vector<cv::detail::MatchesInfo> matches(size_t(n * n));
    std::atomic<int> matched{0};
    cv::detail::BestOf2NearestMatcher matcher(false, settings.matchConfidence, settings.numMatchesThresh1,
                                              settings.numMatchesThresh2);
    auto keyOf = [&](int i) { return photos.keys[size_t(i)]; };
    runTasks(int(pairs.size()), 0, [&](int k) {
        progress.check();
        const auto [from, to] = pairs[size_t(k)];
        const size_t pairIndex = size_t(from * n + to), dualIndex = size_t(to * n + from);
        const bool cacheable = cache && photos.identities[size_t(from)] && photos.identities[size_t(to)];
        const RegistrationCache::PairKey key{keyOf(from), keyOf(to), k};
        std::optional<cv::detail::MatchesInfo> cached;
        if (cacheable) cached = cache->matches(key);
        if (cached) {
            matches[pairIndex] = std::move(*cached);
        } else {
            cv::theRNG() = cv::RNG(kMatcherSeed + uint64_t(k));
            matcher(reg.features[size_t(from)], reg.features[size_t(to)], matches[pairIndex]);
            if (cacheable) cache->putMatches(key, matches[pairIndex]);
        }
        cv::detail::MatchesInfo& m = matches[pairIndex];
        m.src_img_idx = from;
        m.dst_img_idx = to;
        cv::detail::MatchesInfo& dual = matches[dualIndex];
        dual = m;
        dual.src_img_idx = to;
        dual.dst_img_idx = from;
        if (!m.H.empty()) dual.H = m.H.inv();
        for (cv::DMatch& d : dual.matches) std::swap(d.queryIdx, d.trainIdx);
        progress.stage(Stage::Matching, double(++matched) / double(pairs.size()));
    });
    progress.stage(Stage::Matching, 1.0);

    // Groups by the same rule as the stitcher's (a match at the threshold
    // joins two photos), to tell each left-out photo's story.
    const float threshold = float(settings.panoConfidenceThresh);
    std::vector<int> group(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) group[size_t(i)] = i;
    auto root = [&](int i) {
        while (group[size_t(i)] != i) i = group[size_t(i)] = group[size_t(group[size_t(i)])];
        return i;
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j && matches[size_t(i * n + j)].confidence >= threshold) group[size_t(root(i))] = root(j);

    // leaveBiggestComponent cuts the matches down to the kept photos.
    std::vector<double> confidence(size_t(n * n));
    for (size_t k = 0; k < confidence.size(); ++k) confidence[k] = matches[k].confidence;
    reg.closestPair = {-1, -1};
    reg.closestConfidence = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (confidence[size_t(i * n + j)] > reg.closestConfidence) {
                reg.closestConfidence = confidence[size_t(i * n + j)];
                reg.closestPair = {i, j};
            }
        }
    }
    std::vector<cv::detail::ImageFeatures> features = reg.features;
    reg.kept = cv::detail::leaveBiggestComponent(features, matches, threshold);
    reg.leftOut.clear();
    auto isKept = [&](int i) { return std::find(reg.kept.begin(), reg.kept.end(), i) != reg.kept.end(); };
    for (int i = 0; i < n; ++i) {
        if (isKept(i)) continue;
        LeftOutPhoto l{.index = i};
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            if (isKept(j)) l.bestConfidence = std::max(l.bestConfidence, confidence[size_t(i * n + j)]);
            else if (root(j) == root(i)) l.groupMates.push_back(j);
        }
        reg.leftOut.push_back(l);
    }
    reg.features = std::move(features);
    reg.matches = std::move(matches);
    std::vector<cv::Mat> seamKept, seamCoverageKept;
    for (int i : reg.kept) {
        seamKept.push_back(reg.seamImages[size_t(i)]);
        seamCoverageKept.push_back(reg.seamCoverage.empty() ? cv::Mat() : reg.seamCoverage[size_t(i)]);
    }
    reg.seamImages = std::move(seamKept);
    reg.seamCoverage = std::move(seamCoverageKept);
    if (reg.kept.size() < 2) return {Kind::NeedMorePhotos};
    progress.check();

    cv::detail::HomographyBasedEstimator estimator;
    if (!estimator(reg.features, reg.matches, reg.cameras)) return {Kind::CameraEstimation};
    for (cv::detail::CameraParams& c : reg.cameras) {
        cv::Mat R;
        c.R.convertTo(R, CV_32F);
        c.R = R;
    }
    progress.stage(Stage::Cameras, 0.2);
    progress.check();

    cv::detail::BundleAdjusterRay adjuster;
    adjuster.setConfThresh(settings.panoConfidenceThresh);
    if (!adjuster(reg.features, reg.matches, reg.cameras)) return {Kind::BundleAdjustment};
    progress.check();

    std::vector<double> focals;
    for (const cv::detail::CameraParams& c : reg.cameras) focals.push_back(c.focal);
    std::sort(focals.begin(), focals.end());
    const size_t m = focals.size();
    reg.warpedImageScale = m % 2 == 1 ? float(focals[m / 2]) : float(focals[m / 2 - 1] + focals[m / 2]) * 0.5f;

    if (settings.waveCorrection) {
        std::vector<cv::Mat> rmats;
        for (const cv::detail::CameraParams& c : reg.cameras) rmats.push_back(c.R.clone());
        cv::detail::waveCorrect(rmats, settings.waveCorrectKind);
        for (size_t i = 0; i < reg.cameras.size(); ++i) reg.cameras[i].R = rmats[i];
    }
    progress.stage(Stage::Cameras, 1.0);
    return {};
}
