#pragma once

#include "imageio/tiledimage.h"
#include "stitch/composition.h"

#include <cstdint>
#include <string>

// Composition of a panorama larger than memory, in horizontal strips:
// 1. each photo is warped, compensated and cut by its seam once, as for the
//    whole canvas, and spilled to a file of its own;
// 2. each strip of the canvas (rows on the tiles' and the pyramid's grid,
//    with a margin wider than the pyramid reaches) gets a blender of its own,
//    fed the rows of each photo that reach it; its rows without the margins
//    are the whole canvas's rows, and go to a tiled BigTIFF;
// 3. the border crop is found on the coverage kept from the strips.

// How a panorama will be composed, and what that costs.
struct CompositionPlan {
    bool inStrips = false;
    int stripRows = 0;          // rows each strip produces (a multiple of kTileSize)
    int marginRows = 0;         // rows blended above and below a strip and thrown away
    double peakBytes = 0;       // expected peak of the process's memory
    double diskBytes = 0;       // temporary files
    // The file keeps the coverage as alpha (a framing's crop may take in
    // uncovered parts), the background colour under its transparent pixels.
    bool alpha = false;
    cv::Scalar background;
};

// Rows blended beyond a strip's edges, in whole pyramid cells: enough for
// what a cut edge changes (the feed's reflected border and the 5-tap filters
// down and up every level) to die out before the strip's own rows.
int stripMargin(int bands);

// Bytes the whole-canvas path needs for `canvas`, beyond the photos held.
double wholeCanvasBytes(const Canvas& canvas);

// Chooses the whole canvas when its peak stays within `budgetBytes`, else
// strips as tall as the budget allows (at least one row of tiles).
// `heldBytes` is what the process holds anyway (photos, registration).
CompositionPlan planComposition(const Canvas& canvas, int bands, double budgetBytes, double heldBytes);

// Composes the canvas in strips into a tiled BigTIFF in `folder`, then crops
// it. Spill files are removed when it returns or throws. Reports
// Stage::Composing and Stage::Cropping. Throws StitchCancelled, TiledImageError.
DiskPanorama composeInStrips(const Canvas& canvas, const Registration& registration, const SeamPlan& seams,
                             const StitchSettings& settings, const PhotoAtScale& photoAt, const CompositionPlan& plan,
                             const std::string& folder, Progress& progress);

// The panorama composed in strips with its uncovered parts (alpha 0)
// invented: the whole filled at reduced scale (fillUncovered, at most
// `coarsePixels`), then each strip's holes taken from that and finished at
// the rim (inventUncoveredFromCoarse), into a new opaque file in `folder`,
// of the crop's size. `invented` gets the outlines of what was filled, in
// the new panorama's pixels. Throws StitchCancelled, TiledImageError.
DiskPanorama fillInStrips(const DiskPanorama& panorama, const std::string& folder, Progress& progress,
                          std::vector<std::vector<cv::Point>>* invented, double coarsePixels = 16e6);
