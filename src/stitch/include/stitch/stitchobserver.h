#pragma once

#include "imageio/panoramainfo.h"
#include "imageio/tiledimage.h"
#include "stitch/progress.h"

#include <opencv2/core.hpp>

struct StitchOutcome;

// What a caller hears while a stitch runs; every method has a default that
// does nothing, so an observer implements only what it wants. Methods may
// throw: the run then stops and stitchImages throws that same exception.
class StitchObserver {
public:
    virtual ~StitchObserver() = default;

    // The stage, how far it is and how far the whole run is. Called on the
    // stitching threads, often.
    virtual void progress(const ProgressReport& /*report*/) {}
    // `stage` is done, `seconds` after the stage before it ended (or the run
    // began); once per stage and run, on the stitching threads.
    virtual void stageDone(Stage /*stage*/, double /*seconds*/) {}
    // The photos are registered: the outcome's left-out photos and kept
    // paths are known. False stops the run there, as a cancel does.
    virtual bool registered(const StitchOutcome& /*outcome*/) { return true; }
    // A first look at the panorama (StitchOptions::firstLook): at most
    // PanoramaEngine::kPreviewPixels, cropped, 8-bit BGRA.
    virtual void firstLook(const cv::Mat& /*preview*/) {}
    // The stitched panorama before the crop (StitchOptions::uncropped), BGR
    // of 8 bits, or 16 for a deep panorama.
    virtual void uncropped(const cv::Mat& /*panorama*/) {}
    // A panorama composed in strips, kept on disk (cropped; BGR of 8 bits,
    // or 16 for a deep panorama, or BGRA when the framing's crop leaves
    // parts transparent). True
    // when taken: the result callback is then not called. False (the
    // default) has it read into memory and handed to the result callback.
    virtual bool panoramaOnDisk(const DiskPanorama& /*panorama*/, const PanoramaInfo& /*info*/) { return false; }
};
