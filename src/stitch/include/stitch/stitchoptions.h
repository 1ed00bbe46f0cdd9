#pragma once

#include "stitch/framing.h"
#include "stitch/registrationmode.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>

class RegistrationCache;

// Whether a run makes a first look at the panorama once its cameras are
// known (handed to StitchObserver::firstLook).
enum class FirstLook {
    Never,
    WhenLarger,   // only when the panorama is larger than a first look (the app)
    Always,       // even when it is not (a file asked for on the command line)
};

// How a stitch runs. A plain value with a default for every field: a caller
// names only what it changes, and a new field keeps every caller as it was.
struct StitchOptions {
    // Panoramas whose composition would need more memory than this many
    // bytes are composed in strips through files in `workFolder`; 0 is half
    // the physical memory, at most 8 GB (defaultMemoryLimit()).
    double memoryLimit = 0;
    // Where strips and large panoramas go; empty is $TMPDIR, else /tmp.
    std::string workFolder;
    FirstLook firstLook = FirstLook::Never;
    // Hands the stitched panorama before the crop to StitchObserver::uncropped.
    bool uncropped = false;
    // Asked before composing at full size whether the cropped panorama's size
    // will do: first with the canvas's size (which the crop cannot pass) and
    // no slack; only when that is refused, again with the size the first look
    // predicts, the real one lying within `slack` pixels of it either way.
    // False stops the run there, as a cancel does. Lets a caller refuse a
    // size its output cannot hold before the long work, at no cost when the
    // canvas itself fits. Empty: any size will do.
    std::function<bool(cv::Size expected, cv::Size slack)> sizeCheck;
    // Scalable (candidate pairs, the sparse adjuster) or exhaustive (every
    // pair, OpenCV's adjuster: pixel for pixel the plain stitcher).
    RegistrationMode registration = RegistrationMode::Scalable;
    // Every group of two or more joined photos becomes a panorama of its own,
    // in the order of each group's first photo in the list; the result
    // callback (or StitchObserver::panoramaOnDisk) is called once for each,
    // with outcome().info describing it. False: one panorama, of the largest.
    bool eachGroup = false;
    // Keeps features and matches between runs (the app's re-stitches); null: none.
    std::shared_ptr<RegistrationCache> cache;
    // How the panorama is laid out: projection, turn, field, crop and filled
    // edges. The default is the stitcher's own (spherical, cropped clean).
    Framing framing;
    // Keeps, after the run, what composing its panoramas needs (each one's
    // with eachGroup; PanoramaEngine::chooseKept):
    // cameras, seams and gains, small copies of the photos, and the photos
    // themselves while they take at most 15 % of the memory limit (else they
    // are read again); for PanoramaEngine::recompose and previewFraming.
    bool keepForRecompose = false;
};
