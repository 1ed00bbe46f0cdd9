#pragma once

#include "stitch/progress.h"
#include "stitch/registration.h"
#include "stitch/stitchdata.h"
#include "stitch/stitchsettings.h"

#include <utility>
#include <vector>

// The scalable path's camera refinement, which no pair matched by mistake
// can twist. A least-squares adjustment follows every pair it is given; one
// pair of photos of look-alike parts of a scene that do not overlap (kites in
// two skies, houses of one village) is enough to fold a sphere of photos.

// The kept photos' first guess from their matches' homographies, as
// cv::detail::HomographyBasedEstimator makes it, rotations as CV_32F.
bool guessCameras(Registration& registration);

// Robust adjustments from the cameras in `registration` (a first guess):
// Cauchy's loss at the scale of the guess's misfits, then ever tighter down
// to settings.robustRayPixels, which pairs matched by mistake cannot drag
// along. The pairs the robust cameras contradict (pairMisfits above
// settings.contradictedDegrees) are forgotten, as if never matched, and the
// cameras guessed again without them (one may have been a link of the
// guess), up to settings.refinementRounds rounds. When forgetting them cuts
// the kept photos apart, the largest part stays and the others are left
// out. The pairs forgotten go into `forgotten` (indices into the photo set),
// when given. Reports Stage::Cameras from `from` to `to`.
RegistrationFailure adjustRobustly(const StitchSettings& settings, Registration& registration, Progress& progress,
                                   std::vector<std::pair<int, int>>* forgotten, double from, double to);

// adjustRobustly, then OpenCV's objective on the pairs kept, from the robust
// cameras: what estimateCameras runs on the scalable path.
RegistrationFailure refineCameras(const StitchSettings& settings, Registration& registration, Progress& progress);
