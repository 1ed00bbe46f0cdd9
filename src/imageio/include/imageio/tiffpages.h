#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>

// The pages of a TIFF held in memory, through libtiff. A camera or a scanner
// may put a small preview first and the photo itself after it; the photo is
// the largest page.
struct TiffPage {
    int index = 0;      // 0 for the first page
    int width = 0;
    int height = 0;
    int pages = 0;      // how many the file has (at most kMaxTiffPages are looked at)
};

inline constexpr int kMaxTiffPages = 64;

// The largest page of the TIFF in `bytes` (the first of equals), from the
// directories alone; nothing when libtiff cannot read them.
std::optional<TiffPage> largestTiffPage(const std::string& bytes);

// Page `index` as 8-bit BGR, upright by its orientation tag, whatever its
// samples (grey, palette, RGB, YCbCr, 16 bits), and, with `coverage`, 255
// where its alpha is at least `coveredAlpha`, left empty when the page is
// opaque everywhere. False when libtiff cannot read it. The caller has
// checked the page's size.
bool readTiffPage(const std::string& bytes, int index, int coveredAlpha, cv::Mat& bgr, cv::Mat* coverage);
