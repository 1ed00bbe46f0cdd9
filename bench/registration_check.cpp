// registration-check: registers a made set (seamline-cli --make-sample) and
// holds what each stage found against the poses the photos were made from.
//
//   registration-check [--exhaustive] COUNT WIDTHxHEIGHT [DIR]
//   registration-check --misfits PHOTO...
//
// Makes COUNT photos of WIDTHxHEIGHT into DIR (a temporary folder when none
// is given; an existing DIR with the photos is used as it is), then prints:
//   the time of each stage, pairs matched, photos kept;
//   pairs joined at the confidence threshold whose matches the true cameras
//     contradict (their inliers land far from where the truth puts them);
//   the worst rotation errors (degrees, after the one turn that best lays the
//     recovered cameras on the true ones) and focal errors of the first
//     guess, after bundle adjustment and after wave correction.
// With --misfits, for photos of any kind (no truth to hold them against):
// how far apart the first guess and the adjusted cameras set the rays of
// each matched pair's inliers (median per pair), the pairs worst first.
// Nothing is composed.

#include "cli/samplescene.h"
#include "stitch/bundleadjustment.h"
#include "stitch/features.h"
#include "stitch/registration.h"
#include "stitch/stitchsettings.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class Quiet final : public Progress {
public:
    void stage(Stage, double) override {}
    bool cancelled() const override { return false; }
};

cv::Matx33d trueRotation(const samplescene::Pose& p) {
    const double y = p.yawDegrees * CV_PI / 180, x = p.pitchDegrees * CV_PI / 180;
    const cv::Matx33d yaw(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
    const cv::Matx33d pitch(1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x));
    return yaw * pitch;
}

cv::Matx33d nearestRotation(const cv::Matx33d& m) {
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(m), w, u, vt);
    cv::Mat r = u * vt;
    if (cv::determinant(r) < 0) r = -r;
    return cv::Matx33d(r);
}

double degrees(const cv::Matx33d& r) {
    cv::Vec3d v;
    cv::Rodrigues(cv::Mat(r), v);
    return cv::norm(v) * 180 / CV_PI;
}

// The true cameras of a set's photos, at the registration scale.
struct Truth {
    std::vector<samplescene::Pose> poses;
    cv::Size size;
    double workScale = 1;

    cv::Matx33d rotation(int i) const { return trueRotation(poses[size_t(i)]); }
    double focal(int i) const {
        return (size.width / 2.0) / std::tan(poses[size_t(i)].hfovDegrees * CV_PI / 360.0) * workScale;
    }
};

// Rotation and focal errors of `cameras` against the truth, worst first.
void report(const char* label, const std::vector<cv::detail::CameraParams>& cameras, const Truth& truth,
            const std::vector<int>& kept) {
    std::vector<cv::Matx33d> rotations;
    for (int i : kept) rotations.push_back(truth.rotation(i));
    const size_t n = cameras.size();
    std::vector<cv::Matx33d> rec(n);
    for (size_t i = 0; i < n; ++i) {
        cv::Mat r;
        cameras[i].R.convertTo(r, CV_64F);
        rec[i] = cv::Matx33d(r);
    }
    cv::Matx33d sum = cv::Matx33d::zeros();
    for (size_t i = 0; i < n; ++i) sum += rec[i] * rotations[i].t();
    const cv::Matx33d g = nearestRotation(sum);
    std::vector<std::pair<double, int>> errors;
    double worstFocal = 0, meanDegrees = 0;
    for (size_t i = 0; i < n; ++i) {
        errors.emplace_back(degrees((g * rotations[i]).t() * rec[i]), int(i));
        meanDegrees += errors.back().first / double(n);
        worstFocal = std::max(worstFocal, std::abs(cameras[i].focal / truth.focal(kept[i]) - 1));
    }
    std::sort(errors.rbegin(), errors.rend());
    std::printf("%-18s rotation error mean %.3f worst %.3f deg; focal worst %.2f %%; worst photos:", label,
                meanDegrees, errors.front().first, worstFocal * 100);
    for (size_t k = 0; k < std::min<size_t>(5, n); ++k)
        std::printf(" %d (%.2f)", kept[size_t(errors[k].second)] + 1, errors[k].first);
    std::printf("\n");
}

// The largest misfit of the true pairs and the smallest of the false ones
// (all pairs matched with inliers), under these cameras of the kept photos.
void misfits(const char* label, const Registration& reg, const std::vector<cv::detail::CameraParams>& cameras,
             const std::set<std::pair<int, int>>& falsePairs) {
    double worstTrue = 0, bestFalse = 1e9;
    int worstI = -1, worstJ = -1;
    std::vector<double> all;
    for (const PairMisfit& m : pairMisfits(reg.features, reg.matches, 0, cameras)) {
        const int i = reg.kept[size_t(m.i)], j = reg.kept[size_t(m.j)];
        if (falsePairs.count({std::min(i, j), std::max(i, j)})) {
            bestFalse = std::min(bestFalse, m.degrees);
        } else {
            all.push_back(m.degrees);
            if (m.degrees > worstTrue) {
                worstTrue = m.degrees;
                worstI = i;
                worstJ = j;
            }
        }
    }
    std::sort(all.begin(), all.end());
    std::printf("%-18s pair misfits: true pairs median %.3f, 99th %.3f, worst %.3f deg (%d-%d); false pairs best %.2f deg\n",
                label, all.empty() ? 0 : all[all.size() / 2], all.empty() ? 0 : all[all.size() * 99 / 100], worstTrue,
                worstI + 1, worstJ + 1, bestFalse);
}


// Misfits of the pairs of real photos, under the first guess and the adjusted cameras.
int misfitsOfPhotos(const std::vector<std::string>& paths) {
    const StitchSettings& settings = stitchSettings();
    Quiet quiet;
    PhotoSet photos;
    Registration reg;
    readAndFindFeatures(paths, settings, photos, reg, quiet, nullptr, 0);
    const MatchGraph graph = matchPhotos(photos, settings, RegistrationMode::Scalable, reg, quiet, nullptr);
    std::vector<int> group = largestGroup(graph, settings.panoConfidenceThresh);
    if (group.size() < 2) return 1;
    keepGroup(graph, group, settings, reg);
    std::vector<cv::detail::CameraParams> guess;
    cv::detail::HomographyBasedEstimator()(reg.features, reg.matches, guess);
    Registration adjusted = reg;
    if (estimateCameras(settings, RegistrationMode::Scalable, adjusted, quiet).kind != RegistrationFailure::Kind::None)
        return 1;
    std::printf("kept %zu of %zu, after the cameras %zu\n", reg.kept.size(), paths.size(), adjusted.kept.size());
    for (const auto& [label, r, cameras] : {std::tuple{"first guess", &reg, &guess},
                                           std::tuple{"adjusted", &adjusted, &adjusted.cameras}}) {
        std::vector<PairMisfit> m = pairMisfits(r->features, r->matches, 0, *cameras);
        std::sort(m.begin(), m.end(), [](const PairMisfit& a, const PairMisfit& b) { return a.degrees > b.degrees; });
        std::printf("%-12s", label);
        for (size_t k = 0; k < std::min<size_t>(6, m.size()); ++k) {
            const cv::detail::MatchesInfo& info = r->matches[size_t(m[k].i) * r->kept.size() + size_t(m[k].j)];
            std::printf(" %d-%d %.2f deg (confidence %.2f)", r->kept[size_t(m[k].i)] + 1, r->kept[size_t(m[k].j)] + 1,
                        m[k].degrees, info.confidence);
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--misfits") return misfitsOfPhotos({argv + 2, argv + argc});
    int arg = 1;
    RegistrationMode mode = RegistrationMode::Scalable;
    if (arg < argc && std::string(argv[arg]) == "--exhaustive") {
        mode = RegistrationMode::Exhaustive;
        ++arg;
    }
    int width = 0, height = 0;
    if (argc - arg < 2 || std::sscanf(argv[arg + 1], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: registration-check [--exhaustive] COUNT WIDTHxHEIGHT [DIR]\n");
        return 2;
    }
    const int count = std::atoi(argv[arg]);
    const cv::Size size(width, height);
    const std::filesystem::path dir =
        argc - arg > 2 ? std::filesystem::path(argv[arg + 2])
                       : std::filesystem::temp_directory_path() / ("registration-check-" + std::to_string(count) + "-" +
                                                                   std::to_string(width) + "x" + std::to_string(height));
    const std::vector<samplescene::Pose> poses = samplescene::poses(count, size);
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) paths.push_back((dir / ("sample_" + std::to_string(i) + ".jpg")).string());
    if (!std::filesystem::exists(paths.back())) {
        const auto t0 = Clock::now();
        paths = samplescene::write(dir.string(), count, size);
        std::printf("made %d photos in %s: %.1f s\n", count, dir.c_str(), since(t0));
    }

    const StitchSettings& settings = stitchSettings();
    Quiet quiet;
    PhotoSet photos;
    Registration reg;
    auto t0 = Clock::now();
    readAndFindFeatures(paths, settings, photos, reg, quiet, nullptr, 0);
    std::printf("features   %7.2f s\n", since(t0));

    t0 = Clock::now();
    const MatchGraph graph = matchPhotos(photos, settings, mode, reg, quiet, nullptr);
    std::printf("matching   %7.2f s, %d pairs\n", since(t0), graph.pairsMatched);

    // Each pair joined at the threshold, held against the true cameras: the
    // median distance between an inlier's match and where the truth puts it.
    const double threshold = settings.panoConfidenceThresh;
    const Truth truth{poses, size, reg.workScale};
    auto trueK = [&](int i) {
        const double f = truth.focal(i);
        return cv::Matx33d(f, 0, 0, 0, f, 0, 0, 0, 1);
    };
    int joined = 0, contradicted = 0;
    std::set<std::pair<int, int>> falsePairs;   // of the set's photos, matched with a homography
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            const cv::detail::MatchesInfo& m = graph.matches[size_t(i * count + j)];
            if (m.H.empty()) continue;
            const bool isJoined = m.confidence >= threshold;
            joined += isJoined;
            const cv::Matx33d h = trueK(j) * trueRotation(poses[size_t(j)]).t() * trueRotation(poses[size_t(i)]) *
                                  trueK(i).inv();
            const cv::detail::ImageFeatures &a = reg.features[size_t(i)], &b = reg.features[size_t(j)];
            std::vector<double> off;
            for (size_t k = 0; k < m.matches.size(); ++k) {
                if (!m.inliers_mask[k]) continue;
                const cv::Point2f p = a.keypoints[size_t(m.matches[k].queryIdx)].pt;
                const cv::Point2f q = b.keypoints[size_t(m.matches[k].trainIdx)].pt;
                const cv::Vec3d x = h * cv::Vec3d(p.x - a.img_size.width / 2.0, p.y - a.img_size.height / 2.0, 1);
                off.push_back(std::hypot(x[0] / x[2] - (q.x - b.img_size.width / 2.0),
                                         x[1] / x[2] - (q.y - b.img_size.height / 2.0)));
            }
            std::nth_element(off.begin(), off.begin() + long(off.size() / 2), off.end());
            const double median = off.empty() ? 0 : off[off.size() / 2];
            if (median > 0.02 * a.img_size.width) {
                falsePairs.insert({i, j});
                if (!isJoined) continue;
                ++contradicted;
                std::printf("  contradicted pair %d-%d: confidence %.2f, %zu inliers, median %.0f px off\n", i + 1,
                            j + 1, m.confidence, off.size(), median);
            }
        }
    }
    std::printf("pairs joined %d, contradicted by the truth %d; %zu more below the threshold\n", joined, contradicted,
                falsePairs.size() - size_t(contradicted));

    // Each photo left out: the partners it was matched with, and what
    // matching it with the photos nearest it in truth would have given.
    std::vector<int> group = largestGroup(graph, threshold);
    if (group.empty()) group = {0};
    auto axis = [&](int i) { return trueRotation(poses[size_t(i)]) * cv::Vec3d(0, 0, 1); };
    cv::detail::BestOf2NearestMatcher matcher(false, settings.matchConfidence, settings.numMatchesThresh1,
                                              settings.numMatchesThresh2);
    for (int i = 0; i < count; ++i) {
        if (std::find(group.begin(), group.end(), i) != group.end()) continue;
        std::printf("  left out %d (yaw %.1f, pitch %.1f), matched with:", i + 1, poses[size_t(i)].yawDegrees,
                    poses[size_t(i)].pitchDegrees);
        for (int j = 0; j < count; ++j)
            if (j != i && !graph.matches[size_t(i * count + j)].matches.empty())
                std::printf(" %d (%.2f, %.0f deg)", j + 1, graph.confidence(i, j),
                            std::acos(std::clamp(axis(i).dot(axis(j)), -1.0, 1.0)) * 180 / CV_PI);
        std::vector<std::pair<double, int>> nearest;
        for (int j = 0; j < count; ++j)
            if (j != i) nearest.emplace_back(-axis(i).dot(axis(j)), j);
        std::sort(nearest.begin(), nearest.end());
        std::printf("\n    nearest in truth:");
        for (size_t k = 0; k < 8 && k < nearest.size(); ++k) {
            const int j = nearest[k].second;
            cv::detail::MatchesInfo m;
            matcher(reg.features[size_t(i)], reg.features[size_t(j)], m);
            std::printf(" %d (%.2f)", j + 1, m.confidence);
        }
        std::printf("\n");
    }

    keepGroup(graph, group, settings, reg);
    std::printf("kept       %zu of %d\n", reg.kept.size(), count);

    std::vector<cv::detail::CameraParams> guess;
    cv::detail::HomographyBasedEstimator()(reg.features, reg.matches, guess);
    report("first guess", guess, truth, reg.kept);
    misfits("first guess", reg, guess, falsePairs);

    // What one plain adjustment from the first guess makes of it, every pair
    // above the threshold taken as it is.
    std::vector<cv::detail::CameraParams> plain = guess;
    for (cv::detail::CameraParams& c : plain) c.R.convertTo(c.R, CV_32F);
    if (adjustBundleRay(reg.features, reg.matches, threshold, plain, quiet)) report("plain adjustment", plain, truth, reg.kept);

    StitchSettings noWave = settings;
    noWave.waveCorrection = false;
    Registration adjusted = reg;
    t0 = Clock::now();
    if (estimateCameras(noWave, mode, adjusted, quiet).kind != RegistrationFailure::Kind::None) {
        std::printf("cameras: failed\n");
        return 1;
    }
    std::printf("cameras    %7.2f s\n", since(t0));
    std::printf("kept after the cameras: %zu\n", adjusted.kept.size());
    report("bundle adjusted", adjusted.cameras, truth, adjusted.kept);
    misfits("bundle adjusted", adjusted, adjusted.cameras, falsePairs);
    if (estimateCameras(settings, mode, reg, quiet).kind == RegistrationFailure::Kind::None)
        report("wave corrected", reg.cameras, truth, reg.kept);
    return 0;
}
