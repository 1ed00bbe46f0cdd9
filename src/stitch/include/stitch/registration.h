#pragma once

#include "stitch/progress.h"
#include "stitch/stitchdata.h"
#include "stitch/stitchsettings.h"

#include <vector>

class RegistrationCache;

// Why a registration could not go on.
struct RegistrationFailure {
    enum class Kind { None, NeedMorePhotos, CameraEstimation, BundleAdjustment };
    Kind kind = Kind::None;
};

// What matching found between the photos of a set.
struct MatchGraph {
    int photos = 0;
    // photos x photos, both ways, as the matcher gave them; pairs not
    // matched have confidence 0.
    std::vector<cv::detail::MatchesInfo> matches;
    int pairsMatched = 0;
    // Groups of two or more photos joined by matches at the confidence
    // threshold, each in input order, the groups in the order of their
    // first photos.
    std::vector<std::vector<int>> groups;

    double confidence(int i, int j) const { return matches[size_t(i * photos + j)].confidence; }
};

// Matches the photos' features (in `registration.features`, one entry per
// photo of the set) and groups them. Exhaustive: every pair, with the
// matcher's seeds of cv::Stitcher. Scalable: each photo's best-ranked
// partners (pairselection.h), then, while photos stay outside the largest
// group, their next-ranked ones; seeds follow the photos' content, so the
// order of the list changes nothing. Reports Stage::Matching by pairs matched.
MatchGraph matchPhotos(const PhotoSet& photos, const StitchSettings& settings, RegistrationMode mode,
                       const Registration& registration, Progress& progress, RegistrationCache* cache);

// Keeps the photos of `group` (indices into the set, in input order) in
// `registration`: their features, matches and seam-scale copies; the others
// become left-out photos with their best confidence against the group.
void keepGroup(const MatchGraph& graph, const std::vector<int>& group, const StitchSettings& settings,
               Registration& registration);

// The kept photos' cameras: homography-based guess, ray bundle adjustment,
// median focal length, wave correction, as cv::Stitcher::estimateTransform.
RegistrationFailure estimateCameras(const StitchSettings& settings, RegistrationMode mode, Registration& registration,
                                    Progress& progress);

// matchPhotos, the largest group (as cv::detail::leaveBiggestComponent
// picks it) and estimateCameras in one.
RegistrationFailure registerPhotos(const PhotoSet& photos, const StitchSettings& settings, RegistrationMode mode,
                                   Registration& registration, Progress& progress, RegistrationCache* cache);
