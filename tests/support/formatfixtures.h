#pragma once

// Photos in the formats other libraries decode, made at test time so that
// nothing is downloaded: HEIF through libheif's own encoder, and DNG camera
// raw files written through libtiff (a Bayer mosaic with the DNG tags).

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace formatfixtures {

// Whether libheif has an encoder for HEVC (HEIC) or AV1 (AVIF) here.
bool canEncodeHeic();
bool canEncodeAvif();

struct HeifPicture {
    cv::Mat bgr;                  // 8-bit, or 16-bit whose values are written at `bits`
    int bits = 8;                 // 8 or 10
    bool avif = false;            // AV1 instead of HEVC
    std::vector<uint8_t> icc;     // embedded as the colour profile when not empty
    std::string make;             // an EXIF Make tag when not empty
    int quality = 90;
};
// The file's bytes, or empty when libheif could not encode it.
std::string heifBytes(const HeifPicture& picture);

struct DngPicture {
    // The scene in linear camera RGB, 16-bit BGR: each site of the RGGB
    // mosaic takes its own channel, scaled by `neutral` as a camera's
    // sensor under a tinted light would record it.
    cv::Mat linear;
    cv::Vec3f neutral{1, 1, 1};   // AsShotNeutral, R G B
    int orientation = 1;          // the TIFF orientation tag
    cv::Mat preview;              // 8-bit BGR written as the DNG's first page when not empty
    bool dngTags = true;          // false: a CFA TIFF from a camera no one knows, without DNG tags
};
// The file's bytes (written through a temporary file).
std::string dngBytes(const DngPicture& picture);

// `dng` with its raw samples cut short, as a camera's file copied in part
// is: the strip is moved to the last 100 bytes, so most of it is missing.
std::string dngSamplesCutShort(std::string dng);

// Damaged HEIC and DNG files, and a camera raw format no one knows, by file
// name: for the tests of hostile input (HEIC ones only where libheif can encode).
std::vector<std::pair<std::string, std::string>> damagedFormatFiles();

// A smooth horizontal ramp over the full 16-bit range, grey, `size` pixels.
cv::Mat greyRamp16(cv::Size size);

}  // namespace formatfixtures
