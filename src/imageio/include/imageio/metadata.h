#pragma once

#include "imageio/panoramainfo.h"
#include "imageio/photometadata.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Metadata of panoramas (EXIF, XMP, IPTC and the ICC profile), made from
// their photos' (photometadata.h) and written with libexiv2.

// The sphere a panorama covers, in the photo-sphere (GPano) XMP's terms: the
// full equirectangular image and where the panorama sits in it, in pixels.
struct SphereGeometry {
    int fullWidth = 0;
    int fullHeight = 0;
    int croppedLeft = 0;
    int croppedTop = 0;
    int croppedWidth = 0;
    int croppedHeight = 0;
};

// The geometry of a panorama of `imageSize` pixels (the crop of `info`), or
// nothing when the warp scale is unknown, the image is not that crop or the
// projection is not the equirectangular one.
// Longitude 0 lies at the middle of the full width.
std::optional<SphereGeometry> sphereGeometry(const PanoramaInfo& info, cv::Size imageSize);

// "Seamline <version>", the Software tag of every panorama.
const char* softwareName();

// One entry of a TIFF directory, its value in little-endian byte order.
struct TiffTag {
    uint16_t tag = 0;
    uint16_t type = 0;    // the TIFF field type, 1 (BYTE) ... 12 (DOUBLE)
    uint32_t count = 0;   // values of that type
    std::vector<uint8_t> value;
};

// A panorama's metadata as a TIFF file holds it: tags of the main directory
// and of the EXIF and GPS directories (each sorted by tag),
// the XMP packet, the IPTC block and the ICC profile.
struct TiffMetadata {
    std::vector<TiffTag> image, exif, gps;
    std::vector<uint8_t> xmp, iptc, icc;
};

// What a panorama file is given besides its pixels. Built once per save.
class PanoramaMetadata {
public:
    // Only what showing the panorama right needs: its colour profile and
    // sphere geometry. Nothing from the photos.
    static PanoramaMetadata forDisplay(const PanoramaInfo& info, cv::Size imageSize);

    // The panorama's own metadata made from its photos' (`kept`, in the
    // order of info.keptPaths). Each tag comes from the reference photo (the
    // middle one, the earlier of two) or, when it has none, from the first
    // photo that has it; GPS position and IPTC come whole from one photo.
    // DateTimeOriginal is the earliest of all; Orientation is 1; pixel sizes
    // are the panorama's; thumbnails, maker notes and the photos' image
    // structure are dropped; Software names Seamline. From XMP, descriptive
    // properties (creator, rights, keywords, captions, location) are kept.
    // Adds forDisplay()'s profile and geometry.
    static PanoramaMetadata fromPhotos(const std::vector<PhotoMetadata>& kept, const PanoramaInfo& info,
                                       cv::Size imageSize);
    // The same from info.keptMetadata (or, when the info has none, from the
    // files at info.keptPaths); photos' notes go to `notes`.
    static PanoramaMetadata fromPhotos(const PanoramaInfo& info, cv::Size imageSize,
                                       std::vector<std::string>* notes = nullptr);

    PanoramaMetadata();

    // Writes everything into an encoded JPEG, TIFF, PNG or JPEG 2000 file in
    // memory. On failure `encoded` is left as it was and `error` says why.
    bool embedInto(std::vector<uint8_t>& encoded, std::string* error = nullptr) const;

    // The same metadata as the blocks that a file written as it is encoded
    // (in strips) puts before its pixels; they give the bytes embedInto() adds.
    // JPEG: APPn segments (marker, length, payload) that follow the JFIF segment.
    bool jpegSegments(std::vector<uint8_t>& segments, std::string* error = nullptr) const;
    // PNG: whole chunks (length, type, data, CRC) that follow IHDR.
    bool pngChunks(std::vector<uint8_t>& chunks, std::string* error = nullptr) const;
    // TIFF: the tags, for a writer that lays out the directories itself.
    bool tiffTags(TiffMetadata& tags, std::string* error = nullptr) const;

    struct Data;

private:
    std::shared_ptr<const Data> m_data;
};
