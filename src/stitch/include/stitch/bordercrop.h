#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// The border crop: the largest axis-aligned rectangle free of uncovered
// (black) pixels, cut out of a stitched panorama. Its steps are exposed so
// that each can be checked against the plain morphological formulation it
// replaces.
namespace bordercrop {

// Cuts the rectangle out of a stitched BGR panorama (8 or 16 bits; a 16-bit
// one is cropped as its 8-bit copy would be). Returns 0 and fills
// `output`, or -1 and leaves `output` untouched when no covered region is found.
int32_t cropBorder(const cv::Mat& panorama, cv::Mat& output);

// Index of the first contour with the strictly largest positive area, or -1.
int32_t largestContourIndex(std::vector<std::vector<cv::Point>> contours);

// What a successful stitch hands on: the cropped panorama as BGRA with alpha
// 255, or the whole panorama when the crop finds no region. `crop`, when
// given, gets the rectangle kept, relative to the panorama's corner.
cv::Mat finishPanorama(const cv::Mat& panorama, cv::Rect* crop = nullptr);

// Width of the uncovered frame put around the panorama before the search.
inline constexpr int kBorder = 10;

// Coverage mask of the panorama framed by kBorder uncovered pixels: 255 where
// the 7x7 median of the grey image is above 0, else 0.
cv::Mat fullCoverageMask(const cv::Mat& panorama);

// Half-size coverage mask of the panorama framed by kBorder uncovered pixels:
// 255 where the 7x7 median of the grey image is above 0, then halved with
// linear interpolation (edge pixels take values in between).
cv::Mat halfCoverageMask(const cv::Mat& panorama);

// Shrinks `first` by one pixel per side and step (sides on the image edge stay)
// until it holds only pixels of value 255 in `mask`, at least one step.
// Returns the rectangle left, or nothing when it vanished (or could never
// shrink off an uncovered pixel).
std::optional<cv::Rect> shrinkToCovered(const cv::Mat& mask, cv::Rect first);

// Bounding rectangle of a filled rectangle after the mask holding it was
// doubled in size with linear interpolation.
cv::Rect doubledRect(cv::Rect inner, cv::Size halfSize);

// The rectangle cropBorder cuts, in the coordinates of the
// framed panorama, or nothing when no covered region is found.
std::optional<cv::Rect> cropRect(const cv::Mat& panorama);

// The same rectangle for a panorama that arrives in bands of rows, from the
// top, as the strips of a large panorama do: only one byte per pixel is kept
// (its coverage), never the colours.
class CoverageCrop {
public:
    explicit CoverageCrop(cv::Size panorama);
    // The next rows of the panorama, BGR of 8 or 16 bits, its full width.
    void addRows(const cv::Mat& rows);
    // Once every row has been added: cropRect() of the whole panorama.
    // Releases the coverage.
    std::optional<cv::Rect> cropRect();

private:
    cv::Size m_size;
    cv::Mat m_mask;    // framed; covered flags (0 or 1), then the 7x7 mask
    int m_nRows = 0;
};

// Cuts `rect`, given in the coordinates of the framed panorama, out of the
// panorama itself; parts in the frame take the frame's colour.
cv::Mat cutFramed(const cv::Mat& panorama, cv::Rect rect);

}  // namespace bordercrop
