#pragma once

// Photos with metadata made at test time: tags written with libexiv2 as a
// camera or photo library would, colour profiles made with lcms2, and
// reading a saved file's metadata back through libexiv2.

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace metadatafixtures {

// Keys and values in exiv2's terms ("Exif.Image.Make" -> "Canon"); GPS
// rationals as "47/1 29/1 3000/100".
using Tags = std::map<std::string, std::string>;

// A camera's worth of EXIF and XMP: make, model, lens, exposure, dates, GPS
// position, artist, copyright and descriptive XMP, with `make` and `date`
// ("YYYY:MM:DD HH:MM:SS") as given.
Tags cameraTags(const std::string& make, const std::string& date);

// Writes `tags` into the image file at `path` (EXIF, XMP and IPTC keys), and
// an embedded thumbnail when `withThumbnail`.
void writeTags(const std::string& path, const Tags& tags, bool withThumbnail = false);

// Embeds (or, empty, removes) an ICC profile in the image file at `path`.
void writeIccProfile(const std::string& path, const std::vector<uint8_t>& profile);

// What a file carries, read with libexiv2 (EXIF, XMP and IPTC by key, each
// value as exiv2 prints it with toString()), and its ICC profile.
struct ReadBack {
    Tags tags;
    std::vector<uint8_t> icc;
    bool has(const std::string& key) const { return tags.count(key) != 0; }
    std::string operator[](const std::string& key) const;
    // Any key of an EXIF group ("Thumbnail", "GPSInfo", "Nikon3" ...).
    bool hasGroup(const std::string& prefix) const;
};
ReadBack readBack(const std::string& path);

// The Display P3 profile: P3 primaries, D65 white and the sRGB tone curve.
std::vector<uint8_t> displayP3Profile();

// Converts 8-bit BGR from sRGB into Display P3 values (what a phone writes).
cv::Mat srgbToDisplayP3(const cv::Mat& bgr);

}  // namespace metadatafixtures
