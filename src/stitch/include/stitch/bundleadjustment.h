#pragma once

#include "stitch/progress.h"

#include <opencv2/stitching/detail/camera.hpp>
#include <opencv2/stitching/detail/matchers.hpp>

#include <vector>

// What one refinement did.
struct BundleAdjustmentReport {
    double initialCost = 0;   // half the sum of squared residuals, before
    double finalCost = 0;     // ... and after
    int iterations = 0;
};

// Refines each camera's focal length and rotation so that matched features
// look along the same rays: the objective, parameters and confidence rule of
// cv::detail::BundleAdjusterRay (pairs whose match confidence is above
// `confidenceThreshold`; three residuals per inlier, sqrt(f1 f2) times the
// difference of the unit rays), solved with Ceres' sparse Levenberg-Marquardt
// and automatic derivatives on every core, instead of a dense Jacobian by
// finite differences. Like OpenCV's adjuster, the result is turned so that
// the centre of the matches' maximum spanning tree looks straight ahead, and
// rotations come back as CV_32F.
//
// With `robustPixels` above 0 each inlier's squared residual goes through
// Cauchy's loss at that scale instead: inliers far off weigh less the farther
// they are, so a pair of photos matched by mistake (whose inliers are off by
// hundreds of pixels) cannot drag the others along. That is not OpenCV's
// objective; it finds the cameras to judge the pairs by (pairMisfits).
//
// Returns false, with `cameras` untouched, when the solution is not finite.
// Polls `progress` between iterations and throws StitchCancelled when the
// job is cancelled; reports Stage::Cameras from `from` to `to`.
bool adjustBundleRay(const std::vector<cv::detail::ImageFeatures>& features,
                     const std::vector<cv::detail::MatchesInfo>& pairwiseMatches, double confidenceThreshold,
                     std::vector<cv::detail::CameraParams>& cameras, Progress& progress,
                     BundleAdjustmentReport* report = nullptr, double from = 0, double to = 1,
                     double robustPixels = 0);

// How far apart the cameras set the rays of a matched pair's inliers: the
// median angle between an inlier's two rays, in degrees. Real overlaps end
// within a small fraction of a degree; a match between look-alike parts of a
// scene that do not overlap ends far off.
struct PairMisfit {
    int i = -1, j = -1;   // indices into the photos, i < j
    double degrees = 0;
};

// The misfit of every pair whose match confidence is above
// `confidenceThreshold` (0: every pair matched with inliers).
std::vector<PairMisfit> pairMisfits(const std::vector<cv::detail::ImageFeatures>& features,
                                    const std::vector<cv::detail::MatchesInfo>& pairwiseMatches,
                                    double confidenceThreshold, const std::vector<cv::detail::CameraParams>& cameras);

// Half the sum of squared residuals of the ray objective for these cameras:
// what both adjusters minimise, so that their results can be compared.
double rayAdjustmentCost(const std::vector<cv::detail::ImageFeatures>& features,
                         const std::vector<cv::detail::MatchesInfo>& pairwiseMatches, double confidenceThreshold,
                         const std::vector<cv::detail::CameraParams>& cameras);
