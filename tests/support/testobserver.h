/*
 * Adapts StitchObserver for tests by forwarding each override to its matching std::function member
 * when it is set. An unset member makes void callbacks do nothing and gives the bool callbacks
 * fixed answers.
 */
#pragma once

#include "stitch/stitchobserver.h"
#include "stitch/stitchoutcome.h"

#include <functional>

namespace testsupport {

// A stitch observer whose every part a test may set; what is not set does
// what the interface's default does.
struct TestObserver : StitchObserver {
    std::function<void(const ProgressReport&)> onProgress;
    std::function<void(Stage, double)> onStageDone;
    std::function<bool(const StitchOutcome&)> onRegistered;
    std::function<void(const cv::Mat&)> onFirstLook;
    std::function<void(const cv::Mat&)> onUncropped;
    std::function<bool(const DiskPanorama&, const PanoramaInfo&)> onDisk;

    void progress(const ProgressReport& r) override {
        if (onProgress) onProgress(r);
    }
    void stageDone(Stage stage, double seconds) override {
        if (onStageDone) onStageDone(stage, seconds);
    }
    // With no onRegistered set this answers true, while panoramaOnDisk below answers false when
    // onDisk is unset.
    bool registered(const StitchOutcome& outcome) override { return !onRegistered || onRegistered(outcome); }
    void firstLook(const cv::Mat& preview) override {
        if (onFirstLook) onFirstLook(preview);
    }
    void uncropped(const cv::Mat& panorama) override {
        if (onUncropped) onUncropped(panorama);
    }
    bool panoramaOnDisk(const DiskPanorama& panorama, const PanoramaInfo& info) override {
        return onDisk && onDisk(panorama, info);
    }
};

}  // namespace testsupport
