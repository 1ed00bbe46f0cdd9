#pragma once

#include "adjust/adjustment.h"
#include "export/imagesaver.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>

// Exporting a panorama that need not fit in memory (a DiskPanorama): read,
// adjusted and encoded a strip of rows at a time, into the same file that
// applyAdjustments on the whole image and saveImageFile would write.

// Rows [y0, y1) of the image, BGR (BGRA is taken too; its alpha is not
// written unless StreamedExport::alpha says so), 8 bits per channel or, for
// a deep image, 16; the image's full width. May throw (std::exception)
// when they cannot be read.
using RowSource = std::function<cv::Mat(int y0, int y1)>;

struct StreamedExport {
    RowSource rows;
    cv::Size size;
    ImageFormat format = ImageFormat::Png;
    // The rows are 16-bit (a deep panorama).
    bool deep = false;
    // Bits per channel of a PNG or TIFF: 0 keeps the rows' own, 16 writes
    // 8-bit rows widened, 8 dithers 16-bit rows down (ditheredToEightBits,
    // the pattern running on across the strips). Other formats get 8 bits,
    // dithered from 16.
    int depth = 0;
    // Applied as applyAdjustments applies them to the whole image.
    AdjustmentParams adjustments;
    SaveMetadata metadata;
    // Bytes that a format encoded from the whole image (GIF, JPEG 2000), or
    // a TIFF or BMP bound for standard output, may take in memory; 0 gives
    // the engine's default memory limit.
    double memoryLimit = 0;
    // Fraction done, 0 ... 1, called on the saving thread after each strip.
    std::function<void(double)> progress;
    // Asked between strips and once more just before the file goes into
    // place; true stops the export and leaves an existing file as it was.
    std::function<bool()> cancelled;
    // Rows per strip; 0 chooses from the width (at most 256 rows, about
    // 32 MB of adjusted pixels).
    int stripRows = 0;
    // The rows are BGRA with transparent parts: PNG and TIFF keep their
    // alpha (every strip must then be BGRA); other formats show the colour
    // beneath it.
    bool alpha = false;
};

// Whether an image of `size` can be exported as `format` to `path` ("-":
// standard output) within `memoryLimit` (0: the engine's default): the
// format can hold the size (canHold), and what must be whole in memory fits.
// For refusing before the long work starts; `why` says what stands in the way.
bool canSaveStreamed(const std::string& path, ImageFormat format, cv::Size size, double memoryLimit = 0,
                     std::string* why = nullptr);

// Writes `job` to `path`, or to standard output for "-". A file is written
// as saveImageFile writes (a temporary file beside the target, then renamed
// over it: links written through, devices and pipes refused, the mode kept,
// file and folder synced), so a failure or a cancel leaves an existing file
// as it was; `error` then says why ("cancelled" for a cancel). Nothing is
// written when canSaveStreamed refuses. PNG, JPEG, TIFF and BMP files are
// written as the strips come; GIF and JPEG 2000 (and TIFF or BMP to
// standard output, which cannot seek) are made whole in memory first.
bool saveStreamed(const std::string& path, const StreamedExport& job, std::string* error = nullptr);
