/*
 * Drives a cv::Stitcher through reading, registration, a size check, composition and cropping.
 * configureStitcher fixes the pipeline once per engine, and the detector choice is kept in
 * g_detectorName for detectorName(). stitchImages reads the photos and their ICC profiles,
 * estimates the cameras, and predicts the canvas size with estimatedGeometry before paying for
 * composition. The cancel flag is checked between stages, and a cancelled run returns nullptr
 * without calling any result callback. The cropped BGRA panorama and its PanoramaInfo go to
 * whichever result callback the constructor stored.
 */
#include "engine/panoramaengine.h"

#include "engine/colourprofile.h"
#include "engine/photoreader.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/opencv_modules.hpp>
#include <opencv2/stitching/detail/util.hpp>
#include <opencv2/stitching/warpers.hpp>
#ifdef HAVE_OPENCV_XFEATURES2D
#include <opencv2/xfeatures2d/nonfree.hpp>
#endif

#include <algorithm>
#include <chrono>

namespace {

// SURF needs OpenCV's non-free contrib build; Debian's has none, so SIFT,
// the closest free detector, stands in with its own defaults.
cv::Ptr<cv::Feature2D> makeDetector(const char** name) {
#ifdef HAVE_OPENCV_XFEATURES2D
    // SURF::create throws cv::Exception when the build lacks non-free code; the catch then leaves
    // SIFT to be chosen.
    try {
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

// Set by every makeDetector call, so it names the detector chosen most recently.
const char* g_detectorName = nullptr;

struct PanoramaGeometry {
    double warpScale = 0;   // the spherical warper's scale at full resolution
    cv::Rect canvas;        // the uncropped panorama in the warper's (u, v) pixels
};

// The stitcher composes at full resolution, so its panorama's place and size
// follow from the estimated cameras the way composePanorama() derives them.
PanoramaGeometry estimatedGeometry(const cv::Stitcher& stitcher, const std::vector<cv::Mat>& images,
                                   double registrationResol) {
    const std::vector<cv::detail::CameraParams> cameras = stitcher.cameras();
    const std::vector<int> kept = stitcher.component();
    // Without estimated cameras this returns zero scale and an empty canvas, whose area passes the
    // size limits.
    if (cameras.empty() || cameras.size() != kept.size()) return {};

    // Example: a 4000x3000 photo (12 MP) at 0.6 MP registration gives sqrt(0.05), about 0.224.
    // Photos under 0.6 MP keep a scale of 1.
    const double workScale = std::min(1.0, std::sqrt(registrationResol * 1e6 / images.front().size().area()));
    std::vector<double> focals;
    for (const auto& c : cameras) focals.push_back(c.focal);
    std::sort(focals.begin(), focals.end());
    const size_t n = focals.size();
    // The median focal length, e.g. 800, 900, 1000 and 1100 give 950.
    const float warpedScale = n % 2 ? float(focals[n / 2]) : float(focals[n / 2 - 1] + focals[n / 2]) * 0.5f;

    // This scales work-resolution values back to full size: 1/0.224 is about 4.47, so a median of
    // 950 becomes a warper scale of about 4250.
    const double aspect = 1.0 / workScale;
    const float scale = float(warpedScale * aspect);
    cv::Ptr<cv::detail::RotationWarper> warper = cv::SphericalWarper().create(scale);
    std::vector<cv::Point> corners;
    std::vector<cv::Size> sizes;
    for (size_t i = 0; i < cameras.size(); ++i) {
        cv::detail::CameraParams c = cameras[i];
        c.ppx *= aspect;
        c.ppy *= aspect;
        c.focal *= aspect;
        cv::Mat K;
        c.K().convertTo(K, CV_32F);
        // kept[i] is the input index of camera i, because the stitcher may leave photos out.
        const cv::Rect roi = warper->warpRoi(images[size_t(kept[i])].size(), K, c.R);
        corners.push_back(roi.tl());
        sizes.push_back(roi.size());
    }
    // The canvas is the bounding rectangle of every warped photo's region.
    return {scale, cv::detail::resultRoi(corners, sizes)};
}

const char* failureText(cv::Stitcher::Status status) {
    if (status == cv::Stitcher::OK) return nullptr;
    return status == cv::Stitcher::ERR_NEED_MORE_IMGS ? PanoramaEngine::kNeedMorePictures
                                                      : PanoramaEngine::kCantStitch;
}

}  // namespace

void configureStitcher(cv::Stitcher& s) {
    s.setRegistrationResol(0.6);   // megapixels
    s.setSeamEstimationResol(0.1);
    s.setCompositingResol(cv::Stitcher::ORIG_RESOL);
    s.setPanoConfidenceThresh(1.0);
    s.setWaveCorrection(true);
    s.setWaveCorrectKind(cv::detail::WAVE_CORRECT_HORIZ);
    s.setFeaturesFinder(makeDetector(&g_detectorName));
    s.setFeaturesMatcher(cv::makePtr<cv::detail::BestOf2NearestMatcher>(false, 0.3f, 6, 6));
    s.setMatchingMask(cv::UMat());   // match every pair
    s.setBundleAdjuster(cv::makePtr<cv::detail::BundleAdjusterRay>());
    s.setWarper(cv::makePtr<cv::SphericalWarper>());
    s.setExposureCompensator(cv::makePtr<cv::detail::BlocksGainCompensator>(32, 32));
    s.setSeamFinder(cv::makePtr<cv::detail::GraphCutSeamFinder>(cv::detail::GraphCutSeamFinderBase::COST_COLOR,
                                                                 10000.f, 1000.f));
    s.setBlender(cv::makePtr<cv::detail::MultiBandBlender>(false, 5, CV_32F));
}

PanoramaEngine::PanoramaEngine(ResultCallback callback)
    : m_stitcher(cv::Stitcher::create(cv::Stitcher::PANORAMA)), m_pfnResultCallback(callback) {
    configureStitcher(*m_stitcher);
}

PanoramaEngine::PanoramaEngine(ResultInfoCallback callback)
    : m_stitcher(cv::Stitcher::create(cv::Stitcher::PANORAMA)), m_fnResultInfoCallback(std::move(callback)) {
    configureStitcher(*m_stitcher);
}

void PanoramaEngine::setCancelFlag(int32_t flag) {
    m_nCancelFlag.store(flag);
}

const char* PanoramaEngine::detectorName() {
    if (!g_detectorName) makeDetector(&g_detectorName);
    return g_detectorName;
}

const char* PanoramaEngine::stitchImages(std::vector<std::string> paths) {
    auto started = std::chrono::steady_clock::now();
    // Each call reports the seconds since the previous stage, then restarts the clock.
    auto stageDone = [&](const char* stage) {
        const auto now = std::chrono::steady_clock::now();
        if (m_stageCallback) m_stageCallback(stage, std::chrono::duration<double>(now - started).count());
        started = now;
    };

    std::vector<cv::Mat> images = readPhotos(paths);
    PanoramaInfo info;
    std::vector<IccProfile> profiles;
    for (const std::string& path : paths) {
        std::string note;
        // Reading notes are collected, and the profiles, one per path, are matched against the
        // images.
        profiles.push_back(readIccProfile(path, &note));
        if (!note.empty()) info.notes.push_back(note);
    }
    info.iccProfile = matchColourProfiles(images, profiles);
    stageDone("reading");

    cv::Mat panorama;
    // stitch() can't be interrupted, so the flag is read on both sides of it,
    // and once more between its two halves to skip a doomed composition.
    if (m_nCancelFlag.load() == 0) {
        if (images.size() < 2) return kNeedMorePictures;
        const auto estimated = m_stitcher->estimateTransform(images);
        if (estimated != cv::Stitcher::OK) return failureText(estimated);
        double photoPixels = 0;
        for (const cv::Mat& image : images) photoPixels += double(image.total());
        const PanoramaGeometry geometry = estimatedGeometry(*m_stitcher, images, m_stitcher->registrationResol());
        const double panoramaPixels = double(geometry.canvas.area());
        // The limits reject panoramas too large or too stretched against the photos' total area,
        // before composition.
        if (panoramaPixels > kMaxPanoramaPixels || panoramaPixels > kMaxPanoramaGrowth * photoPixels)
            return kCantStitch;
        info.warpScale = geometry.warpScale;
        info.canvas = geometry.canvas;
        const std::vector<int> kept = m_stitcher->component();
        // Each path whose index appears in component() is listed as kept; the rest are listed as
        // left out.
        for (size_t i = 0; i < paths.size(); ++i) {
            const bool used = std::find(kept.begin(), kept.end(), int(i)) != kept.end();
            (used ? info.keptPaths : info.leftOutPaths).push_back(paths[i]);
        }
        // Cancellation returns nullptr, as success does, but no result callback runs.
        if (m_nCancelFlag.load() != 0) return nullptr;
        const auto composed = m_stitcher->composePanorama(panorama);
        if (composed != cv::Stitcher::OK) return failureText(composed);
    }
    // This is also reached with an empty panorama when the flag was already set before stitching.
    if (m_nCancelFlag.load() != 0) return nullptr;
    stageDone("stitching");
    // The uncropped panorama is handed out before it is released below.
    if (m_uncroppedCallback) m_uncroppedCallback(panorama);

    cv::Mat result = finishPanorama(panorama, &info.crop);
    panorama.release();
    stageDone("cropping");
    // A stored info callback takes precedence; otherwise the plain callback is called.
    if (m_fnResultInfoCallback) m_fnResultInfoCallback(result, info);
    else m_pfnResultCallback(result);
    return nullptr;
}

cv::Mat PanoramaEngine::finishPanorama(const cv::Mat& panorama, cv::Rect* crop) {
    cv::Mat cropped;
    // No covered region found: the uncropped panorama is still worth having.
    if (cropBorder(panorama, cropped, crop) != 0) {
        cropped = panorama;
        if (crop) *crop = cv::Rect(0, 0, panorama.cols, panorama.rows);
    }
    cv::Mat bgra;
    // The result always has four channels, with an opaque alpha channel added.
    cv::cvtColor(cropped, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}
