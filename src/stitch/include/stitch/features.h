#pragma once

#include "stitch/progress.h"
#include "stitch/stitchdata.h"
#include "stitch/stitchsettings.h"

#include <string>
#include <vector>

class RegistrationCache;

// Reads every photo (full resolution), brings it into the first photo's
// colour profile, and finds its features at the registration scale, several
// photos at once: a photo is decoded while another one's features are being
// found. The photos land in `photos`. A photo that cannot be read, or with
// fewer than settings.minFeatures features, is marked in `photos.unusable`
// and has no features; the first readable photo stands in for the first.
// Throws PhotoReadError for the first photo (in list order) that cannot be
// read when fewer than two can, StitchCancelled when cancelled.
// The photos are kept in `photos` when all of them (judged by the first)
// fit in `keepBytes`; else they are left empty, to be read again.
void readAndFindFeatures(const std::vector<std::string>& paths, const StitchSettings& settings, PhotoSet& photos,
                         Registration& registration, Progress& progress, RegistrationCache* cache,
                         double keepBytes = 1e300);

// For a first look while the full registration is yet to run: every photo
// decoded small (at least `photoPixels`, reduced while decoding where the
// format allows) and brought into the first photo's profile, and its
// features found at about `workPixels`, several photos at once. As
// readAndFindFeatures leaves them, `photos.sizes` are the full sizes and
// the registration's work scale is of them, so that cameras found from it
// lay the panorama out at its full size; `photos.images` (and
// `registration.seamImages`) hold the small copies. A photo that cannot be
// read or has too few features is marked unusable. Nothing is cached.
// Reports Stage::Reading as the photos are done.
// Returns false, with nothing found, when the cache already holds the
// features of every photo (the full registration then needs no decoding and
// is as quick). Throws StitchCancelled when cancelled.
bool readSmallAndFindFeatures(const std::vector<std::string>& paths, const StitchSettings& settings, double photoPixels,
                              double workPixels, PhotoSet& photos, Registration& registration, Progress& progress,
                              RegistrationCache* cache);

// Photo `index` read again (it was not kept) and brought into the set's profile.
cv::Mat rereadPhoto(const PhotoSet& photos, int index);
