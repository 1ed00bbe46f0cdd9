/*
 * Holds one shared StitchSettings and picks the feature detector: SURF when the build provides it,
 * SIFT otherwise. configureStitcher applies those same settings and detectors to a cv::Stitcher,
 * so that path matches the custom pipeline's parameters.
 */
#include "stitch/stitchsettings.h"

#include <opencv2/opencv_modules.hpp>
#ifdef HAVE_OPENCV_XFEATURES2D
#include <opencv2/xfeatures2d/nonfree.hpp>
#endif

const StitchSettings& stitchSettings() {
    // A function-local static is built once on first use, and C++ makes that initialization
    // thread-safe.
    static const StitchSettings settings;
    return settings;
}

namespace {

// SURF needs OpenCV's non-free contrib build; Debian's has none, so SIFT,
// the closest free detector, stands in with its own defaults.
cv::Ptr<cv::Feature2D> makeDetector(const char** name) {
#ifdef HAVE_OPENCV_XFEATURES2D
    try {
        // The arguments are the Hessian threshold, the octave count and the layers per octave.
        auto surf = cv::xfeatures2d::SURF::create(300, 3, 4);
        *name = "SURF";
        return surf;
    } catch (const cv::Exception&) {
        // Built without OPENCV_ENABLE_NONFREE: fall through to SIFT.
    }
#endif
    *name = "SIFT";
    return cv::SIFT::create();
}

}  // namespace

cv::Ptr<cv::Feature2D> makeFeatureDetector() {
    const char* name = nullptr;
    // Every call builds a new detector and tries SURF again; the name is discarded.
    return makeDetector(&name);
}

const char* featureDetectorName() {
    // Runs once and builds a detector only to learn which one succeeded. The names are string
    // literals, so the pointer stays valid.
    static const char* const name = [] {
        const char* n = nullptr;
        makeDetector(&n);
        return n;
    }();
    return name;
}

void configureStitcher(cv::Stitcher& s) {
    // Reads the global settings rather than any caller's copy.
    const StitchSettings& t = stitchSettings();
    s.setRegistrationResol(t.registrationResol);
    s.setSeamEstimationResol(t.seamEstimationResol);
    s.setCompositingResol(t.compositingResol);
    s.setPanoConfidenceThresh(t.panoConfidenceThresh);
    s.setWaveCorrection(t.waveCorrection);
    s.setWaveCorrectKind(t.waveCorrectKind);
    s.setFeaturesFinder(makeFeatureDetector());
    s.setFeaturesMatcher(cv::makePtr<cv::detail::BestOf2NearestMatcher>(false, t.matchConfidence,
                                                                        t.numMatchesThresh1, t.numMatchesThresh2));
    s.setMatchingMask(cv::UMat());   // match every pair
    s.setBundleAdjuster(cv::makePtr<cv::detail::BundleAdjusterRay>());
    s.setWarper(cv::makePtr<cv::SphericalWarper>());
    s.setExposureCompensator(
        cv::makePtr<cv::detail::BlocksGainCompensator>(t.gainBlockWidth, t.gainBlockHeight));
    s.setSeamFinder(cv::makePtr<cv::detail::GraphCutSeamFinder>(t.seamCostType, t.seamTerminalCost,
                                                                 t.seamBadRegionPenalty));
    s.setBlender(cv::makePtr<cv::detail::MultiBandBlender>(false, t.blendBands, t.blendWeightType));
}
