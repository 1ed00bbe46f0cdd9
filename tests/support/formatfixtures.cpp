/*
 * Produces image files in memory for decoder tests: HEIC or AVIF through libheif's encoders, DNG
 * or plain CFA TIFF through libtiff, damaged variants of both, and a 16-bit grey ramp. HEIF output
 * is gathered by a writer callback into a string. DNG goes through a temporary file, since libtiff
 * writes to a path, and is then read back. heifBytes returns an empty string on failure, so
 * callers check canEncodeHeic or canEncodeAvif first.
 */
#include "support/formatfixtures.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <tiffio.h>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace formatfixtures {

namespace {

// A throwaway context is needed only to ask for an encoder, and any encoder found is released at
// once.
bool canEncode(heif_compression_format format) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    const bool ok = heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok;
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

// Writer callback for heif_context_write: userdata is the output string, each chunk is appended in
// the order given, and it always reports success.
heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::string*>(userdata);
    out->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// exiv2's parser lays the tags out as a little-endian TIFF structure, the form
// heif_context_add_exif_metadata takes.
std::string exifTiff(const std::string& make) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = make;
    exif["Exif.Image.Model"] = "Pocket 12";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:00:00";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return std::string(blob.begin(), blob.end());
}

}  // namespace

bool canEncodeHeic() {
    return canEncode(heif_compression_HEVC);
}

bool canEncodeAvif() {
    return canEncode(heif_compression_AV1);
}

std::string heifBytes(const HeifPicture& picture) {
    const int w = picture.bgr.cols, h = picture.bgr.rows;
    // Any depth above 8 picks the 16-bit little-endian interleaved layout, whose samples are later
    // scaled to `bits`.
    const bool deep = picture.bits > 8;
    heif_image* image = nullptr;
    if (heif_image_create(w, h, heif_colorspace_RGB, deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB,
                          &image).code != heif_error_Ok)
        return {};
    heif_image_add_plane(image, heif_channel_interleaved, w, h, picture.bits);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    cv::Mat rgb;
    cv::cvtColor(picture.bgr, rgb, cv::COLOR_BGR2RGB);
    // 16-bit input is rescaled to the target depth: at 10 bits the factor is 1023/65535, so 65535
    // becomes 1023 and 32768 becomes 512.
    if (deep) rgb.convertTo(rgb, CV_16U, double((1 << picture.bits) - 1) / 65535.0);
    // Rows are copied one at a time because the plane's stride can be wider than a row of pixels.
    for (int y = 0; y < h; ++y) std::memcpy(plane + size_t(y) * size_t(stride), rgb.ptr(y), rgb.cols * rgb.elemSize());
    if (!picture.icc.empty()) heif_image_set_raw_color_profile(image, "prof", picture.icc.data(), picture.icc.size());

    std::string out;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, picture.avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
            .code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, picture.quality);
        heif_image_handle* handle = nullptr;
        // EXIF attaches to the encoded image's handle, so it can only be added after encoding
        // succeeds; the handle is released before the context writes the file.
        if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok) {
            if (!picture.make.empty()) {
                const std::string exif = exifTiff(picture.make);
                heif_context_add_exif_metadata(context, handle, exif.data(), int(exif.size()));
            }
            heif_image_handle_release(handle);
            heif_writer writer{1, appendBytes};
            // A failed write clears partial output, so callers get either a whole file or nothing.
            if (heif_context_write(context, &writer, &out).code != heif_error_Ok) out.clear();
        }
        heif_encoder_release(encoder);
    }
    // Context and image are freed on every path past image creation, whether or not an encoder was
    // found.
    heif_context_free(context);
    heif_image_release(image);
    return out;
}

namespace {

// Writes one uncompressed 16-bit single-channel CFA page as a single strip; as a sub-page it
// leaves make, model and orientation to the preview page before it.
void writeRawPage(TIFF* tiff, const DngPicture& picture, bool subPage) {
    const cv::Mat& linear = picture.linear;
    const uint32_t w = uint32_t(linear.cols), h = uint32_t(linear.rows);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
    if (!subPage) {
        TIFFSetField(tiff, TIFFTAG_MAKE, "Seamline");
        TIFFSetField(tiff, TIFFTAG_MODEL, "Test Mosaic");
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(picture.orientation));
    }
    const uint16_t repeat[2] = {2, 2};
    // Values 0, 1 and 2 stand for red, green and blue, giving R G on even rows and G B on odd
    // rows.
    const uint8_t rggb[4] = {0, 1, 1, 2};
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, rggb);
    if (picture.dngTags) {
        const uint32_t white = 65535;
        TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
    }
    // Each site keeps its own channel, scaled by the light's tint.
    std::vector<uint16_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        const cv::Vec3w* scene = linear.ptr<cv::Vec3w>(int(y));
        for (uint32_t x = 0; x < w; ++x) {
            const int rgbIndex = rggb[(y % 2) * 2 + (x % 2)];
            // rgbIndex counts R, G, B while the Mat is BGR, hence 2 - rgbIndex: at y=1, x=1 the
            // index is 2, so the blue sample scene[x][0] is multiplied by neutral[2], and anything
            // above 65535 is clamped.
            const float value = scene[x][2 - rgbIndex] * picture.neutral[rgbIndex];
            row[x] = uint16_t(std::clamp(value, 0.f, 65535.f));
        }
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
}

}  // namespace

std::string dngBytes(const DngPicture& picture) {
    // The process id keeps test processes running at the same time from sharing one file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("seamline-fixture-" + std::to_string(::getpid()) + ".dng")).string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    const bool withPreview = !picture.preview.empty();
    // With a preview, the 8-bit RGB preview becomes the main page, marked as a reduced image, and
    // SUBIFD reserves one sub-directory for the raw page written next.
    if (withPreview) {
        const cv::Mat& p = picture.preview;
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(p.cols));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(p.rows));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(p.rows));
        TIFFSetField(tiff, TIFFTAG_MAKE, "Seamline");
        TIFFSetField(tiff, TIFFTAG_MODEL, "Test Mosaic");
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(picture.orientation));
        uint64_t subOffsets[1] = {0};
        TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, subOffsets);
    }
    if (picture.dngTags) {
        const uint8_t version[4] = {1, 4, 0, 0};
        TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
        TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Seamline Test Mosaic");
        // XYZ (D65) to linear sRGB: the camera's RGB is sRGB's, so the scene comes out as given.
        const float xyzToCamera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
        TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
        TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));   // D65
        const float neutral[3] = {picture.neutral[0], picture.neutral[1], picture.neutral[2]};
        TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    }
    if (withPreview) {
        cv::Mat rgb;
        cv::cvtColor(picture.preview, rgb, cv::COLOR_BGR2RGB);
        for (int y = 0; y < rgb.rows; ++y) TIFFWriteScanline(tiff, rgb.ptr(y), uint32_t(y), 0);
        // The preview directory is closed first so the raw page written after it becomes the
        // reserved sub-directory.
        TIFFWriteDirectory(tiff);
        writeRawPage(tiff, picture, true);
    } else {
        writeRawPage(tiff, picture, false);
    }
    TIFFClose(tiff);
    // The file is closed before reading so every byte is on disk, and removed once its bytes are
    // held.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

std::string dngSamplesCutShort(std::string dng) {
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(dng[at])) | uint32_t(uint8_t(dng[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Values are read little-endian; the first directory's offset is at header bytes 4 to 7, and
    // only that directory's entries are visited.
    const size_t ifd = u32(4);
    for (uint32_t i = 0; i < u16(ifd); ++i) {
        // Each entry is 12 bytes, after the directory's 2-byte count, with its 4-byte value at
        // entry + 8.
        const size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != 273) continue;   // StripOffsets, one LONG
        // A 10,000-byte file gets offset 9,900, so the strip's start lies 100 bytes from the end
        // and most of its samples lie past it.
        const uint32_t offset = uint32_t(dng.size() - 100);
        for (int b = 0; b < 4; ++b) dng[entry + 8 + size_t(b)] = char((offset >> (8 * b)) & 0xFF);
    }
    return dng;
}

std::vector<std::pair<std::string, std::string>> damagedFormatFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    cv::Mat scene(96, 128, CV_8UC3);
    // Blurring uniform noise gives a smooth but non-uniform scene for the encoders.
    cv::randu(scene, 0, 256);
    cv::GaussianBlur(scene, scene, cv::Size(9, 9), 0);
    if (canEncodeHeic()) {
        const std::string heic = heifBytes({.bgr = scene});
        std::string scrambled = heic;
        // Bytes 32 to 239 get a position-dependent pattern, keeping the file's first 32 bytes but
        // garbling what follows.
        for (size_t i = 32; i < 240 && i < scrambled.size(); ++i) scrambled[i] = char(i * 37);
        // Three HEIC cases: the first 60 percent of the file, the scrambled copy, and only the
        // first 40 bytes.
        files.emplace_back("damaged-cut.heic", heic.substr(0, heic.size() * 6 / 10));
        files.emplace_back("damaged-boxes.heic", scrambled);
        files.emplace_back("damaged-header-only.heic", heic.substr(0, 40));
    }
    cv::Mat linear;
    // Scaling by 257 spreads the 8-bit scene over the full 16-bit range for the mosaic.
    scene.convertTo(linear, CV_16U, 257.0);
    const std::string dng = dngBytes({.linear = linear});
    files.emplace_back("damaged-samples-cut-short.dng", dngSamplesCutShort(dng));
    files.emplace_back("damaged-cut.dng", dng.substr(0, dng.size() / 2));
    // An eight-byte header and 4096 filler bytes, under a camera raw extension.
    files.emplace_back("unknown-raw.orf", std::string("IIRO\x08\0\0\0", 8) + std::string(4096, '\x11'));
    return files;
}

cv::Mat greyRamp16(cv::Size size) {
    cv::Mat ramp(size, CV_16UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // max(1, …) avoids dividing by zero at width 1; at width 3 the values are 0, 32768 and
            // 65535.
            const auto v = uint16_t(std::lround(65535.0 * x / std::max(1, size.width - 1)));
            ramp.at<cv::Vec3w>(y, x) = cv::Vec3w(v, v, v);
        }
    }
    return ramp;
}

}  // namespace formatfixtures
