#pragma once

#include "engine/panoramainfo.h"

#include <opencv2/core.hpp>
#include <opencv2/stitching.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Receives each finished panorama: 8-bit BGRA, alpha 255, cropped, full resolution.
using ResultCallback = void (*)(cv::Mat);
// The same, with what is known of the panorama besides its pixels.
using ResultInfoCallback = std::function<void(cv::Mat, const PanoramaInfo&)>;

// Stitches photo paths into one cropped panorama; knows nothing of windows.
// One object owns one configured cv::Stitcher and serves any number of runs,
// one at a time, on the thread that calls stitchImages.
class PanoramaEngine {
public:
    static constexpr const char* kNeedMorePictures = "Need more pictures.";
    static constexpr const char* kCantStitch = "Can't stitch images.";

    explicit PanoramaEngine(ResultCallback callback);
    explicit PanoramaEngine(ResultInfoCallback callback);
    PanoramaEngine(const PanoramaEngine&) = delete;
    PanoramaEngine& operator=(const PanoramaEngine&) = delete;

    // Any non-zero value asks the running stitch to drop its result; read
    // before and after the (uninterruptible) stitcher call.
    void setCancelFlag(int32_t flag);

    // Reads, stitches, crops and hands the result to the callback.
    // Returns nullptr on success or when cancelled, else one of the two texts.
    // Throws PhotoReadError for a photo that cannot be read, and lets the
    // stitcher's own errors (cv::Exception, std::bad_alloc, ...) through.
    const char* stitchImages(std::vector<std::string> paths);

    // Cuts the largest axis-aligned rectangle free of uncovered (black) pixels
    // out of a stitched BGR panorama. Returns 0 and fills `output`, or -1 and
    // leaves `output` untouched when no covered region is found.
    // `rect`, when given, gets the part cut out in the panorama's coordinates.
    static int32_t cropBorder(const cv::Mat& panorama, cv::Mat& output, cv::Rect* rect = nullptr);
    static int32_t largestContourIndex(std::vector<std::vector<cv::Point>> contours);

    // What a successful run hands on: the cropped panorama as BGRA with alpha
    // 255, or the whole panorama when the crop finds no region. `crop`, when
    // given, gets the part kept in the panorama's coordinates.
    static cv::Mat finishPanorama(const cv::Mat& panorama, cv::Rect* crop = nullptr);

    // Told after each stage of a run ("reading", "stitching", "cropping")
    // with the seconds it took; for progress lines.
    using StageCallback = std::function<void(const char* stage, double seconds)>;
    void setStageCallback(StageCallback callback) { m_stageCallback = std::move(callback); }

    // Told the stitched panorama (8-bit BGR, before the crop) of each run that
    // gets that far; lets checks compare it with the stitcher's own output.
    using PanoramaCallback = std::function<void(const cv::Mat& panorama)>;
    void setUncroppedCallback(PanoramaCallback callback) { m_uncroppedCallback = std::move(callback); }

    // Name of the feature detector in use ("SURF" or "SIFT").
    static const char* detectorName();

    // Panoramas above this many pixels, or this many times the pixels of all
    // photos together, are refused before composition: a badly estimated camera
    // (a photo rolled by 90 degrees) spreads every photo round the whole sphere
    // and composing that asks for tens of gigabytes. Real panoramas stay below
    // the photos' total.
    static constexpr double kMaxPanoramaPixels = 600e6;
    static constexpr double kMaxPanoramaGrowth = 4.0;

private:
    cv::Ptr<cv::Stitcher> m_stitcher;
    ResultCallback m_pfnResultCallback = nullptr;
    ResultInfoCallback m_fnResultInfoCallback;
    std::atomic<int32_t> m_nCancelFlag{0};
    StageCallback m_stageCallback;
    PanoramaCallback m_uncroppedCallback;
};

// The stitcher's settings, a line per setting; shared with the reference
// program in bench/ so that both stitch exactly alike.
void configureStitcher(cv::Stitcher& stitcher);
