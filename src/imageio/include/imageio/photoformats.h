#pragma once

#include <array>
#include <string_view>

// File-name extensions (lower case, without the dot) of the photo formats
// the engine's reader decodes. The import filters and open panels are made
// from this one table, so a photo the app lists is one the stitch can read.
// The content decides the format when reading; the extension only filters.
// GIF is left out: OpenCV has no GIF reader.
inline constexpr std::array<std::string_view, 45> kPhotoFileExtensions = {
    "jpg", "jpeg", "jpe", "jfif",       // JPEG
    "png",
    "tif", "tiff",
    "webp",
    "bmp", "dib",
    "jp2", "jpf",                       // JPEG 2000, which the export writes as .jpf
    "pbm", "pgm", "ppm", "pnm",         // Netpbm
    "sr", "ras",                        // Sun raster
    "heic", "heif", "hif", "avif",      // HEIF: phones' photos, AV1 stills
    "dng",                              // camera raw: Adobe's, then the makers'
    "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "orf", "rw2", "raf", "pef", "srw", "x3f", "mrw",
    "3fr", "erf", "kdc", "dcr", "mos", "iiq", "rwl",
};
