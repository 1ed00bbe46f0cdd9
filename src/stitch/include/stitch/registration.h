#pragma once

#include "stitch/progress.h"
#include "stitch/stitchdata.h"
#include "stitch/stitchsettings.h"

#include <string>

class RegistrationCache;

// Why a registration could not go on.
struct RegistrationFailure {
    enum class Kind { None, NeedMorePhotos, CameraEstimation, BundleAdjustment };
    Kind kind = Kind::None;
};

// Matches every pair of photos, keeps the largest group whose matches reach
// the confidence threshold (naming the others with their best confidence),
// then estimates the cameras: homography-based guess, ray bundle adjustment,
// median focal length, wave correction. Exactly the steps and seeds of
// cv::Stitcher::estimateTransform, so the cameras come out the same.
RegistrationFailure matchAndEstimateCameras(const PhotoSet& photos, const StitchSettings& settings,
                                            Registration& registration, Progress& progress,
                                            RegistrationCache* cache);
