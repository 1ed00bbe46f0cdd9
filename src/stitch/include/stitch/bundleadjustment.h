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
// Returns false, with `cameras` untouched, when the solution is not finite.
// Polls `progress` between iterations and throws StitchCancelled when the
// job is cancelled; reports Stage::Cameras from `from` to `to`.
bool adjustBundleRay(const std::vector<cv::detail::ImageFeatures>& features,
                     const std::vector<cv::detail::MatchesInfo>& pairwiseMatches, double confidenceThreshold,
                     std::vector<cv::detail::CameraParams>& cameras, Progress& progress,
                     BundleAdjustmentReport* report = nullptr, double from = 0, double to = 1);

// Half the sum of squared residuals of the ray objective for these cameras:
// what both adjusters minimise, so that their results can be compared.
double rayAdjustmentCost(const std::vector<cv::detail::ImageFeatures>& features,
                         const std::vector<cv::detail::MatchesInfo>& pairwiseMatches, double confidenceThreshold,
                         const std::vector<cv::detail::CameraParams>& cameras);
