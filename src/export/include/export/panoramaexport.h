#pragma once

#include "adjust/adjustment.h"
#include "export/imagesaver.h"
#include "imageio/tiledimage.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>

// Exporting a finished panorama, the one way the app and the command line
// both write one: from memory or from disk, with the adjustments applied and
// the metadata the format can carry, safely replacing the file.
struct PanoramaExport {
    // The panorama in memory, 8-bit or 16-bit BGRA; or, when empty, `disk`.
    cv::Mat image;
    // A panorama on disk, read, adjusted and written a strip at a time
    // (BGRA ones keep their alpha in PNG and TIFF).
    DiskPanorama disk;
    AdjustmentParams adjustments;
    ImageFormat format = ImageFormat::Png;
    // Bits per channel of a PNG or TIFF: 0 keeps the panorama's own (16 for
    // a deep one), 8 dithers a deep one down, 16 writes an 8-bit one in 16
    // (its 256 levels widened). Other formats are always 8 bits.
    int depth = 0;
    SaveMetadata metadata;
    // Memory that a format encoded from the whole image (GIF, JPEG 2000) may
    // take when the panorama is on disk; 0 is the default memory limit.
    double memoryLimit = 0;
    // Asked between strips and just before the file goes into place; true
    // stops the export and leaves an existing file as it was.
    std::function<bool()> cancelled;

    cv::Size size() const { return image.empty() ? disk.size() : image.size(); }
};

// Whether `job` can be written to `path` at all (a size its format can hold,
// and for a panorama on disk, what must be whole in memory fits); `why` says
// what stands in the way. For refusing before the long work starts.
bool canExport(const std::string& path, const PanoramaExport& job, std::string* why = nullptr);

// Writes `job` to `path`, or to standard output for "-": a file is written
// beside the target and renamed over it (links written through, devices and
// pipes refused, the mode kept, file and folder synced), so a failure or a
// cancel leaves an existing file as it was. False with `error` saying why.
bool exportPanorama(const std::string& path, const PanoramaExport& job, std::string* error = nullptr);
