#pragma once

#include "stitch/progress.h"
#include "stitch/stitchdata.h"
#include "stitch/stitchsettings.h"

#include <optional>
#include <vector>

class RegistrationCache;

// Why a registration could not go on.
struct RegistrationFailure {
    enum class Kind { None, NeedMorePhotos, CameraEstimation, BundleAdjustment };
    Kind kind = Kind::None;
};

// What matching found between the photos of a set.
struct MatchGraph {
    RegistrationMode mode = RegistrationMode::Scalable;
    int photos = 0;
    // The photos in the order the stages take them: the list's for the
    // exhaustive path, their names' (natural order) for the scalable one.
    std::vector<int> order;
    // photos x photos, both ways, as the matcher gave them; pairs not
    // matched, and pairs the scalable path found matched by mistake, have
    // confidence 0.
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
// group, the photos of the group that their best match with it places them
// over, then their next-ranked partners. The largest group's pairs are then
// checked as the camera step checks them (camerarefinement.h): pairs matched
// by mistake are forgotten, and the photos they alone held to the group look
// for their place again. Seeds follow the photos' content, so the order of
// the list changes nothing. Reports Stage::Matching by pairs matched.
MatchGraph matchPhotos(const PhotoSet& photos, const StitchSettings& settings, RegistrationMode mode,
                       const Registration& registration, Progress& progress, RegistrationCache* cache);

// The group cv::detail::leaveBiggestComponent keeps at `threshold`: the
// largest, equal ones decided as it decides them. Empty when no two photos
// joined.
std::vector<int> largestGroup(const MatchGraph& graph, double threshold);

// The two photos whose match came closest to the threshold, and its confidence (0: none matched).
struct ClosestPair {
    int first = -1, second = -1;
    double confidence = 0;
};
ClosestPair closestPair(const MatchGraph& graph);

// Of the pairs that hold the kept photos together (registration.matches),
// the weakest (indices into the set, in list order), when it matched below
// settings.weakMatchConfidence: then the photos most likely do not belong
// together, whatever else went wrong.
std::optional<ClosestPair> weakJoin(const Registration& registration, const StitchSettings& settings);

// Keeps the photos of `group` (indices into the set) in `registration`, in
// the graph's order: their features, matches and seam-scale copies; the
// others become left-out photos with their best confidence against the group.
void keepGroup(const MatchGraph& graph, std::vector<int> group, const StitchSettings& settings,
               Registration& registration);

// The kept photos' cameras: homography-based guess, ray bundle adjustment,
// median focal length, wave correction, as cv::Stitcher::estimateTransform.
// The scalable path adjusts robustly first and forgets the pairs that
// contradict the result (refineCameras); photos cut off from the group by
// that go to registration.leftOut.
RegistrationFailure estimateCameras(const StitchSettings& settings, RegistrationMode mode, Registration& registration,
                                    Progress& progress);

// matchPhotos, the largest group (as cv::detail::leaveBiggestComponent
// picks it) and estimateCameras in one.
RegistrationFailure registerPhotos(const PhotoSet& photos, const StitchSettings& settings, RegistrationMode mode,
                                   Registration& registration, Progress& progress, RegistrationCache* cache);
