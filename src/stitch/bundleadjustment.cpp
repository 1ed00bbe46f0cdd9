#include "stitch/bundleadjustment.h"

#include "base/taskrunner.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/util.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// One inlier's three residuals: sqrt(f1 f2) times the difference of the two
// unit rays, each ray R K^-1 p with the principal point at the photo's centre.
// A camera is [focal, rotation as angle-axis], OpenCV's Rodrigues vector.
struct RayResidual {
    double u1, v1, u2, v2;   // feature positions relative to the principal points

    template <typename T>
    static void ray(const T* camera, double u, double v, T* out) {
        const T p[3] = {T(u) / camera[0], T(v) / camera[0], T(1)};
        ceres::AngleAxisRotatePoint(camera + 1, p, out);
        const T length = sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        for (int k = 0; k < 3; ++k) out[k] /= length;
    }

    template <typename T>
    bool operator()(const T* camera1, const T* camera2, T* residual) const {
        // No camera has a focal length of zero or less; the objective has
        // no value there (and would reach zero as a focal length does).
        if (!(camera1[0] > T(0)) || !(camera2[0] > T(0))) return false;
        T ray1[3], ray2[3];
        ray(camera1, u1, v1, ray1);
        ray(camera2, u2, v2, ray2);
        const T mult = sqrt(camera1[0] * camera2[0]);
        for (int k = 0; k < 3; ++k) residual[k] = mult * (ray1[k] - ray2[k]);
        return true;
    }
};

using CameraBlock = std::array<double, 4>;

// The pairs BundleAdjusterRay uses, each match once, from the lower index.
template <typename Visit>
void forEachInlier(const std::vector<cv::detail::ImageFeatures>& features,
                   const std::vector<cv::detail::MatchesInfo>& matches, double threshold, Visit visit) {
    const int n = int(features.size());
    for (int i = 0; i < n - 1; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const cv::detail::MatchesInfo& info = matches[size_t(i * n + j)];
            if (!(info.confidence > threshold)) continue;
            const cv::detail::ImageFeatures& a = features[size_t(i)];
            const cv::detail::ImageFeatures& b = features[size_t(j)];
            for (size_t k = 0; k < info.matches.size(); ++k) {
                if (!info.inliers_mask[k]) continue;
                const cv::DMatch& m = info.matches[k];
                const cv::Point2f p = a.keypoints[size_t(m.queryIdx)].pt, q = b.keypoints[size_t(m.trainIdx)].pt;
                visit(i, j,
                      RayResidual{p.x - a.img_size.width * 0.5, p.y - a.img_size.height * 0.5,
                                  q.x - b.img_size.width * 0.5, q.y - b.img_size.height * 0.5});
            }
        }
    }
}

// The nearest rotation to R (which the homography guess need not give
// exactly), as OpenCV's adjuster starts from it.
CameraBlock toBlock(const cv::detail::CameraParams& camera) {
    cv::Mat R;
    camera.R.convertTo(R, CV_64F);
    cv::SVD svd(R, cv::SVD::FULL_UV);
    R = svd.u * svd.vt;
    if (cv::determinant(R) < 0) R *= -1;
    cv::Vec3d rvec;
    cv::Rodrigues(R, rvec);
    return {camera.focal, rvec[0], rvec[1], rvec[2]};
}

cv::Mat rotationOf(const CameraBlock& block) {
    cv::Mat R;
    cv::Rodrigues(cv::Vec3d(block[1], block[2], block[3]), R);
    return R;
}

// Stops the solver between iterations when the job is cancelled, and moves
// the progress bar on (the iteration count is not known beforehand, so the
// bar creeps towards the end of the share).
class StopCheck final : public ceres::IterationCallback {
public:
    StopCheck(Progress& progress, double from, double to) : m_progress(progress), m_from(from), m_to(to) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
        if (m_progress.cancelled()) return ceres::SOLVER_ABORT;
        const double share = 1.0 - 1.0 / (1.0 + summary.iteration / 8.0);
        m_progress.stage(Stage::Cameras, m_from + (m_to - m_from) * share);
        return ceres::SOLVER_CONTINUE;
    }

private:
    Progress& m_progress;
    double m_from, m_to;
};

}  // namespace

std::vector<PairMisfit> pairMisfits(const std::vector<cv::detail::ImageFeatures>& features,
                                    const std::vector<cv::detail::MatchesInfo>& pairwiseMatches,
                                    double confidenceThreshold, const std::vector<cv::detail::CameraParams>& cameras) {
    const int n = int(features.size());
    std::vector<CameraBlock> blocks;
    for (const cv::detail::CameraParams& c : cameras) blocks.push_back(toBlock(c));
    // Each pair's angles between its inliers' rays.
    std::vector<std::vector<double>> angles(size_t(n) * size_t(n));
    forEachInlier(features, pairwiseMatches, confidenceThreshold, [&](int i, int j, const RayResidual& r) {
        double ray1[3], ray2[3];
        RayResidual::ray(blocks[size_t(i)].data(), r.u1, r.v1, ray1);
        RayResidual::ray(blocks[size_t(j)].data(), r.u2, r.v2, ray2);
        double chord = 0;
        for (int k = 0; k < 3; ++k) chord += (ray1[k] - ray2[k]) * (ray1[k] - ray2[k]);
        angles[size_t(i * n + j)].push_back(2 * std::asin(std::min(std::sqrt(chord) / 2, 1.0)));
    });
    std::vector<PairMisfit> misfits;
    for (int i = 0; i < n - 1; ++i) {
        for (int j = i + 1; j < n; ++j) {
            std::vector<double>& a = angles[size_t(i * n + j)];
            if (a.empty()) continue;
            std::nth_element(a.begin(), a.begin() + long(a.size() / 2), a.end());
            misfits.push_back({i, j, a[a.size() / 2] * 180 / CV_PI});
        }
    }
    return misfits;
}

double rayAdjustmentCost(const std::vector<cv::detail::ImageFeatures>& features,
                         const std::vector<cv::detail::MatchesInfo>& pairwiseMatches, double confidenceThreshold,
                         const std::vector<cv::detail::CameraParams>& cameras) {
    std::vector<CameraBlock> blocks;
    for (const cv::detail::CameraParams& c : cameras) blocks.push_back(toBlock(c));
    double cost = 0;
    forEachInlier(features, pairwiseMatches, confidenceThreshold, [&](int i, int j, const RayResidual& r) {
        double residual[3];
        if (!r(blocks[size_t(i)].data(), blocks[size_t(j)].data(), residual)) {
            cost = std::numeric_limits<double>::infinity();   // a focal length of zero or less
            return;
        }
        cost += 0.5 * (residual[0] * residual[0] + residual[1] * residual[1] + residual[2] * residual[2]);
    });
    return cost;
}

bool adjustBundleRay(const std::vector<cv::detail::ImageFeatures>& features,
                     const std::vector<cv::detail::MatchesInfo>& pairwiseMatches, double confidenceThreshold,
                     std::vector<cv::detail::CameraParams>& cameras, Progress& progress,
                     BundleAdjustmentReport* report, double from, double to, double robustPixels) {
    const int n = int(features.size());
    CV_Assert(int(cameras.size()) == n && pairwiseMatches.size() == size_t(n) * size_t(n));
    std::vector<CameraBlock> blocks;
    for (const cv::detail::CameraParams& c : cameras) blocks.push_back(toBlock(c));

    ceres::Problem problem;
    forEachInlier(features, pairwiseMatches, confidenceThreshold, [&](int i, int j, const RayResidual& r) {
        ceres::LossFunction* loss = robustPixels > 0 ? new ceres::CauchyLoss(robustPixels) : nullptr;
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<RayResidual, 3, 4, 4>(new RayResidual(r)), loss,
                                 blocks[size_t(i)].data(), blocks[size_t(j)].data());
    });

    ceres::Solver::Options options;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
    options.num_threads = coreCount();
    options.logging_type = ceres::SILENT;
    // OpenCV's adjuster runs until its steps vanish (up to 1000 iterations);
    // these tolerances take Ceres as far, so its cost ends no higher.
    options.max_num_iterations = 1000;
    options.function_tolerance = 1e-14;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-14;
    StopCheck stopCheck(progress, from, to);
    options.callbacks.push_back(&stopCheck);

    ceres::Solver::Summary summary;
    if (problem.NumResidualBlocks() > 0) ceres::Solve(options, &problem, &summary);
    progress.check();
    if (report) {
        report->initialCost = summary.initial_cost;
        report->finalCost = summary.final_cost;
        report->iterations = int(summary.iterations.size());
    }
    for (const CameraBlock& b : blocks)
        for (double v : b)
            if (!std::isfinite(v)) return false;

    std::vector<cv::Mat> rotations;
    for (const CameraBlock& b : blocks) rotations.push_back(rotationOf(b));
    // The centre of the strongest matches looks straight ahead, as after OpenCV's adjuster.
    cv::detail::Graph spanTree;
    std::vector<int> centres;
    cv::detail::findMaxSpanningTree(n, pairwiseMatches, spanTree, centres);
    const cv::Mat toCentre = rotations[size_t(centres[0])].t();
    for (int i = 0; i < n; ++i) {
        cameras[size_t(i)].focal = blocks[size_t(i)][0];
        cv::Mat R = toCentre * rotations[size_t(i)];
        R.convertTo(cameras[size_t(i)].R, CV_32F);
    }
    progress.stage(Stage::Cameras, to);
    return true;
}
