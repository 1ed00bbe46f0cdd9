#pragma once

#include "imageio/photometadata.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

// What is known of a finished panorama besides its pixels: which photos went
// into it and how the sphere was unrolled. It travels with the image to the
// view and to every saved file.
struct PanoramaInfo {
    // The photos the panorama is made of, in the order they were given.
    std::vector<std::string> keptPaths;
    // What those photos carried, as read for the stitch (one per kept path);
    // empty when not known, and the files are read for it when needed.
    std::vector<PhotoMetadata> keptMetadata;
    // Photos given but left out because they joined no other photo.
    std::vector<std::string> leftOutPaths;

    // The spherical warper maps a ray to u = warpScale * longitude and
    // v = warpScale * (pi - polar angle from the down axis), so the full sphere
    // is an equirectangular image 2*pi*warpScale wide and pi*warpScale high,
    // with longitude 0 at u = 0 and the zenith at v = 0. Zero when unknown.
    double warpScale = 0;
    // The uncropped panorama in those (u, v) pixel coordinates; x may be negative.
    cv::Rect canvas;
    // The part of the uncropped panorama that was kept, relative to canvas.tl().
    cv::Rect crop;
    // The panorama's scale against full size (a quick look's is below 1), and
    // the corner of the photos' canvas at full size, in warper pixels: where
    // a crop given in full-size pixels of the whole canvas counts from.
    double composeScale = 1;
    cv::Point photosOrigin;
    // The photos' own part of the canvas, in the (u, v) pixel coordinates
    // above; the canvas reaches past it when a crop asked for more.
    cv::Rect photos;
    // The projection is the spherical one above (a sphere viewer can show
    // it); false for every other projection, whose files carry no sphere.
    bool equirectangular = true;
    // The projection's field cut off part of the photos (a plane shows at
    // most about 150 degrees).
    bool clipped = false;
    // Outlines of the parts that were invented to fill the crop, in pixels
    // of the panorama; empty when nothing was.
    std::vector<std::vector<cv::Point>> invented;

    // ICC profile the panorama's values are in; empty means sRGB.
    std::vector<uint8_t> iccProfile;

    // One line each about what was left out on the way, e.g. a photo's damaged
    // metadata or unusable colour profile; for the person, not for decisions.
    std::vector<std::string> notes;
};
