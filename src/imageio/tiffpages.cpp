/*
 * Reads a TIFF held in memory through libtiff, using client callbacks that serve reads and seeks
 * from a std::string and refuse writes and memory mapping. largestTiffPage walks the directories,
 * up to kMaxTiffPages of them, to find the page with the most pixels and to count how many pages
 * it visited. readTiffPage reopens the same bytes, selects a page by that zero-based index and
 * decodes it to BGR, with an optional coverage mask taken from alpha. Each call builds its own
 * Source and handle, so calls share no state. Source is declared before the handle, so the handle
 * is closed while the bytes it reads are still there.
 */
#include "imageio/tiffpages.h"

#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// libtiff reads through these from the bytes in memory.
struct Source {
    // Only a reference: the string must outlive every handle opened over it.
    const std::string& bytes;
    // The read position. A seek may move it past the end, and reads from there return 0.
    toff_t at = 0;
};

tmsize_t readSource(thandle_t h, void* data, tmsize_t size) {
    auto* s = static_cast<Source*>(h);
    // At or past the end, the call reports 0 bytes, which libtiff takes as a short read.
    if (s->at >= s->bytes.size() || size <= 0) return 0;
    // The count is clamped to what is left. With 10 bytes and at = 8, a request for 4 copies 2 and
    // moves at to 10.
    const tmsize_t n = std::min<tmsize_t>(size, tmsize_t(s->bytes.size() - s->at));
    std::memcpy(data, s->bytes.data() + s->at, size_t(n));
    s->at += toff_t(n);
    return n;
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekSource(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Source*>(h);
    // SEEK_SET and any other whence count from 0. The offset is added as toff_t, unsigned.
    const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? toff_t(s->bytes.size()) : 0;
    s->at = base + offset;
    return s->at;
}

int closeSource(thandle_t) {
    return 0;
}

toff_t sourceSize(thandle_t h) {
    return toff_t(static_cast<Source*>(h)->bytes.size());
}

// Returning 0 means no mapping, so libtiff reads through readSource.
int noMap(thandle_t, void**, toff_t*) {
    return 0;
}

void noUnmap(thandle_t, void*, toff_t) {}

// Its complaints are the caller's to word; the return values say enough.
int quietExt(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

Tiff openTiff(Source& source) {
    // The options are only needed during the open call and are freed whether or not it succeeded.
    // "rm" opens read-only without memory mapping. A null handle means the bytes are not a TIFF
    // libtiff accepts.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietExt, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietExt, nullptr);
    Tiff tiff(TIFFClientOpenExt("photo", "rm", &source, readSource, refuseWrite, seekSource, closeSource, sourceSize,
                                noMap, noUnmap, options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

}  // namespace

std::optional<TiffPage> largestTiffPage(const std::string& bytes) {
    Source source{bytes};
    const Tiff tiff = openTiff(source);
    if (!tiff) return std::nullopt;
    std::optional<TiffPage> largest;
    int index = 0;
    // A do-while examines the first directory before TIFFReadDirectory moves on. A page replaces
    // the current best only when it has strictly more pixels, so ties keep the earlier page. The
    // product is taken in double so that it cannot overflow. For example, 4000x3000 (12e6)
    // replaces 1000x1000. Pages without size tags, or wider or taller than INT32_MAX, are passed
    // over but still counted.
    do {
        uint32_t width = 0, height = 0;
        if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) &&
            (!largest || double(width) * height > double(largest->width) * largest->height) && width <= INT32_MAX &&
            height <= INT32_MAX)
            largest = TiffPage{index, int(width), int(height), 0};
        ++index;
    } while (index < kMaxTiffPages && TIFFReadDirectory(tiff.get()));
    // pages is the number of directories visited, including those passed over, and is capped by
    // kMaxTiffPages.
    if (largest) largest->pages = index;
    return largest;
}

bool readTiffPage(const std::string& bytes, int index, int coveredAlpha, cv::Mat& bgr, cv::Mat* coverage) {
    Source source{bytes};
    const Tiff tiff = openTiff(source);
    // index is zero-based, in the same numbering that largestTiffPage reports.
    if (!tiff || !TIFFSetDirectory(tiff.get(), tdir_t(index))) return false;
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        return false;
    // libtiff's RGBA reader: every sample layout, turned top-left by the
    // orientation tag; red in the lowest byte of each 32-bit pixel.
    cv::Mat rgba(int(height), int(width), CV_8UC4);
    // The last argument, 0, asks libtiff to go on past errors within the image instead of stopping
    // at the first.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, reinterpret_cast<uint32_t*>(rgba.data), ORIENTATION_TOPLEFT, 0))
        return false;
    cv::Mat alpha;
    // Alpha is dropped from bgr here; it is only used for the mask.
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    if (coverage) {
        cv::extractChannel(rgba, alpha, 3);
        *coverage = alpha >= coveredAlpha;
        // A fully covered page leaves an empty mask, so callers read empty as "all covered".
        if (cv::countNonZero(*coverage) == int(coverage->total())) coverage->release();
    }
    return true;
}
