#pragma once

#include "imageio/colourprofile.h"
#include "imageio/photometadata.h"
#include "imageio/photoreader.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Turns the bytes of one family of photo formats into pixels. The reader
// (photoreader.h) asks the decoders of photoDecoders() in turn and takes the
// first that recognises the bytes; another format (HEIC through libheif,
// camera raw through LibRaw) is another decoder in that list, behind the same
// Photo value.
class PhotoDecoder {
public:
    // Width and height as a header states them, before any decoding; wide
    // enough for absurd claims, which the reader refuses.
    struct HeaderSize {
        int64_t width = 0;
        int64_t height = 0;
    };

    virtual ~PhotoDecoder() = default;

    virtual bool recognises(const std::string& bytes) const = 0;
    // The size the header states, or nothing when it cannot tell.
    virtual std::optional<HeaderSize> headerSize(const std::string& bytes) const = 0;
    // Upright pixels, BGR: 8 bits per channel, or, with PhotoDepth::Native,
    // 16 for a photo that holds more (the reader brings any other depth to
    // 16). With `coverage`, also the mask of the covered pixels (255 where
    // alpha is at least kCoveredAlpha), left empty when all are covered.
    // Nothing, or the reason the bytes cannot be decoded.
    virtual std::optional<PhotoReadError::Reason> decode(const std::string& bytes, cv::Mat& pixels, cv::Mat* coverage,
                                                         PhotoDepth depth) const = 0;
    // Upright 8-bit BGR pixels at 1/`factor` of each side (factor 2, 4 or 8,
    // sides rounded up), for a quick look, where the format decodes reduced
    // for much less work; nothing where it cannot or the bytes do not decode
    // (the reader then decodes whole and scales down, and names any damage).
    virtual std::optional<cv::Mat> decodeReduced(const std::string& bytes, int factor) const;
    // Whether the header says the pixels are stored in grey or in colour,
    // so that a colour profile can be checked against them before decoding.
    virtual StoredColours storedColours(const std::string&) const { return StoredColours::Unknown; }
    // What the bytes carry besides pixels; by default what libexiv2 finds
    // in them. `name` is for the note.
    virtual PhotoMetadata metadata(const std::string& bytes, const std::string& name) const;
    // For a format that only this reader knows (the photo list's own reader
    // has none for it): an upright copy for a thumbnail, fitting `box` as
    // closely as an embedded preview allows, 8 or 16 bits; empty when the
    // bytes cannot give one. Nothing (the default) leaves the thumbnail to
    // the caller's reader.
    virtual std::optional<cv::Mat> preview(const std::string& bytes, cv::Size box) const;
    // The ICC profile of the bytes as found (unchecked), for showing a
    // preview; by default that of metadata(), which a decoder may find more
    // cheaply.
    virtual std::vector<uint8_t> profile(const std::string& bytes) const;
};

// The decoders, asked in this order: LibRaw (camera raw, DNG; before
// libheif, as a CR3 is a HEIF-like box file), libheif (HEIC, AVIF), and OpenCV's codecs (JPEG, PNG, TIFF, WebP, BMP, JPEG 2000,
// Netpbm, Sun raster) last, since they try anything.
const std::vector<const PhotoDecoder*>& photoDecoders();

// The first decoder that recognises the bytes.
const PhotoDecoder& decoderFor(const std::string& bytes);
