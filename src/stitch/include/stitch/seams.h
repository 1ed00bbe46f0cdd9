#pragma once

#include "stitch/progress.h"
#include "stitch/stitchdata.h"
#include "stitch/stitchsettings.h"

// Warps the kept photos at seam scale, feeds and applies the block gain
// compensator, and finds graph-cut seams between every overlapping pair:
// the steps of cv::Stitcher::composePanorama before composition, with the
// same results. Pairs that share no photo are cut at the same time; a pair
// waits for every earlier pair that shares one of its photos, so each mask
// goes through the same cuts in the same order as in one pass.
//
// For a scalable registration, gains come from SparseBlocksGainCompensator
// (exposure.h) and each pair is cut only over the parts where both photos
// cover the canvas (a photo across the full circle's edge meets a
// neighbour at both ends), which gives the same cut for a fraction of the
// work: outside those parts the cut has nothing to decide.
SeamPlan findSeams(const Registration& registration, const StitchSettings& settings, Progress& progress);

// Carries the seams and gains found at seam scale back into each photo's own
// pixels (SeamPlan::photoGains, photoSeams), so that a canvas of any other
// projection or turn cuts and evens out the photos exactly where this plan
// does: each photo pixel takes the seam weight and gain of the point it was
// warped to. Needs the registration's seam-scale photos (for their sizes).
void mapSeamsToPhotos(const Registration& registration, SeamPlan& plan);

// The exposure compensator for a registration of this mode.
cv::Ptr<cv::detail::ExposureCompensator> makeGainCompensator(const StitchSettings& settings, RegistrationMode mode);
