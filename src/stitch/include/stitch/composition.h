#pragma once

#include "stitch/progress.h"
#include "stitch/stitchdata.h"
#include "stitch/stitchsettings.h"

#include <functional>

// One kept photo ready to blend: warped, its exposure compensated, its
// mask cut by the seams.
struct WarpedPhoto {
    cv::Mat image;      // BGR at the canvas's depth (8 or 16 bits)
    cv::Mat mask;       // 8-bit weights
    cv::Point corner;   // in panorama coordinates
};

// The kept photo `keptIndex` at the canvas's scale, BGR of 8 or 16 bits
// (brought to the canvas's depth by whoever takes it), and its coverage (0
// where transparent) of the same size or empty when opaque.
using PhotoAtScale = std::function<void(int keptIndex, cv::Mat& photo, cv::Mat& coverage)>;

// Warps photo `keptIndex` onto the canvas, compensates its exposure and cuts
// its mask by its seam, as cv::Stitcher::composePanorama does before each
// feed, with the rows of the warp and of the gains on every core. On a
// framed canvas with the plan carried into the photos (mapSeamsToPhotos),
// the gains and seams come through the photo's own pixels. A photo out of
// the canvas's field gives an empty image. Checks `progress` for
// cancellation between bands of rows.
WarpedPhoto warpPhoto(const Canvas& canvas, const Registration& registration, const SeamPlan& seams,
                      const std::vector<cv::Mat>& gains, int keptIndex, const PhotoAtScale& photoAt,
                      const Progress& progress);

// Composes the whole canvas in memory: each photo is warped while the one
// before it is being blended, then the bands are blended and the result
// converted to the canvas's depth. Reports Stage::Composing from `from` to
// `to`. Returns the BGR panorama (8 bits, or 16 for a deep canvas), the
// canvas's size (black where no photo reaches); `coverage`, when given, gets
// 255 where one does, else 0.
cv::Mat composeCanvas(const Canvas& canvas, const Registration& registration, const SeamPlan& seams,
                      const StitchSettings& settings, const PhotoAtScale& photoAt, Progress& progress,
                      double from = 0, double to = 1, cv::Mat* coverage = nullptr);

// A quick look at the panorama at `canvas`'s (reduced) scale, from the same
// cameras: photos at that scale, block gains, Voronoi seams instead of graph
// cuts, the same multi-band blend, in 8 bits (`canvas` must not be deep).
// Reports nothing; checks cancellation.
cv::Mat composePreview(const Canvas& canvas, const Registration& registration, const StitchSettings& settings,
                       const PhotoAtScale& photoAt, Progress& progress, cv::Mat* coverage = nullptr);
