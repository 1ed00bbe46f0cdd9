#pragma once

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/stitching.hpp>

// The stitcher's settings, one table for the staged pipeline and for the
// plain cv::Stitcher that tests and benchmarks hold it against.
struct StitchSettings {
    double registrationResol = 0.6;   // megapixels a photo is scaled to for features
    double seamEstimationResol = 0.1;   // megapixels for seams and exposure
    double compositingResol = cv::Stitcher::ORIG_RESOL;
    double panoConfidenceThresh = 1.0;
    bool waveCorrection = true;
    cv::detail::WaveCorrectKind waveCorrectKind = cv::detail::WAVE_CORRECT_HORIZ;
    float matchConfidence = 0.3f;   // best-of-2-nearest ratio
    int numMatchesThresh1 = 6;
    int numMatchesThresh2 = 6;
    // A photo with fewer features than this at the registration scale is
    // left out: it cannot be placed, only mismatched.
    int minFeatures = 100;
    // When the cameras cannot be refined and the weakest pair that holds the
    // photos together matched below this, they do not seem to belong
    // together; real overlaps here match at about 2 and more.
    double weakMatchConfidence = 1.5;
    // The scalable registration: features per photo that vote for partners,
    // best-ranked partners matched per photo, and how far down its ranking
    // a photo outside the largest group may go.
    int candidateFeatures = 300;
    int candidatePartners = 6;
    int candidateReach = 16;
    int matchFeatures = 0;   // strongest features per photo matched in full; 0: all
    // The scalable path refines the cameras robustly first (Cauchy's loss,
    // from the scale of the first guess's misfits down to this many pixels
    // at the registration scale), drops the pairs whose inliers' rays those
    // cameras set further apart than this (median, degrees), and refines
    // what is left by OpenCV's objective; up to this many rounds.
    double robustRayPixels = 4.0;
    double contradictedDegrees = 1.0;
    int refinementRounds = 4;
    int gainBlockWidth = 32;
    int gainBlockHeight = 32;
    int seamCostType = cv::detail::GraphCutSeamFinderBase::COST_COLOR;
    float seamTerminalCost = 10000.f;
    float seamBadRegionPenalty = 1000.f;
    int blendBands = 5;
    int blendWeightType = CV_32F;
};

// The settings every stitch uses.
const StitchSettings& stitchSettings();

// SURF (Hessian 300, 3 octaves, 4 layers) where OpenCV offers it, else SIFT.
cv::Ptr<cv::Feature2D> makeFeatureDetector();
// "SURF" or "SIFT": what makeFeatureDetector() gives.
const char* featureDetectorName();

// Puts the settings into a plain cv::Stitcher, a line per setting.
void configureStitcher(cv::Stitcher& stitcher);
