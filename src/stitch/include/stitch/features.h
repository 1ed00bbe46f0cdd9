#pragma once

#include "stitch/progress.h"
#include "stitch/stitchdata.h"
#include "stitch/stitchsettings.h"

#include <string>
#include <vector>

class RegistrationCache;

// Reads every photo (full resolution, at its own depth: 16 bits for a photo
// of more than 8 bits per channel), brings it into the first photo's colour
// profile, and finds its features at the registration scale (on an 8-bit
// copy), several photos at once: a photo is decoded while another one's
// features are being found. The photos land in `photos`. A photo that cannot be read, or with
// fewer than settings.minFeatures features, is marked in `photos.unusable`
// and has no features; the first readable photo stands in for the first.
// Throws PhotoReadError for the first photo (in list order) that cannot be
// read when fewer than two can, StitchCancelled when cancelled.
// The photos are kept in `photos` when all of them (judged by the first)
// fit in `keepBytes`; else they are left empty, to be read again.
void readAndFindFeatures(const std::vector<std::string>& paths, const StitchSettings& settings, PhotoSet& photos,
                         Registration& registration, Progress& progress, RegistrationCache* cache,
                         double keepBytes = 1e300);

// Photo `index` read again (it was not kept) at its own depth and brought
// into the set's profile.
cv::Mat rereadPhoto(const PhotoSet& photos, int index);
