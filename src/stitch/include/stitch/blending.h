#pragma once

#include "stitch/progress.h"

#include <opencv2/core.hpp>

#include <vector>

// Multi-band blending with 32-bit float weights: the arithmetic of OpenCV's
// MultiBandBlender, step for step, so the panorama comes out the same, with
// three things it lacks:
// - the weighted sums run on every core (rows are independent),
// - a feed reports progress and stops between bands when the job is cancelled,
// - a blender may cover a band of rows of a larger panorama (a strip): feeds
//   are cut to it, and strips whose tops lie on the pyramid's grid blend the
//   same pixels as the whole panorama does, away from their cut edges.
class BandBlender {
public:
    // `numBands` as asked for; fewer when the panorama is small, as OpenCV does.
    static int bandsFor(cv::Rect panorama, int numBands);

    // `roi` is what this blender produces (the whole panorama or a strip of it);
    // `bands` comes from bandsFor() of the whole panorama.
    void prepare(cv::Rect roi, int bands);

    // Adds one warped photo: 8-bit BGR `image` with its 8-bit `mask` (weights
    // 0 to 255), top-left corner `tl` in panorama coordinates. Parts outside
    // the prepared rectangle are ignored. The progress, when given, hears the
    // fraction of this feed done; a cancelled job throws between bands.
    void feed(const cv::Mat& image, const cv::Mat& mask, cv::Point tl, Progress* progress = nullptr,
              Stage stage = Stage::Composing, double from = 0, double to = 1);

    // The blended result (16-bit signed BGR, the roi's size, 0 where nothing
    // was fed) and its coverage mask; releases the pyramid.
    void blend(cv::Mat& dst, cv::Mat& dstMask);

    int bands() const { return m_nBands; }
    cv::Rect roi() const { return m_roiFinal; }
    // Bytes the prepared pyramid holds: about 13.3 per pixel of roi.
    static double bytesPerPixel() { return (6.0 + 4.0) * 4.0 / 3.0; }

private:
    int m_nBands = 0;
    cv::Rect m_roiFinal;   // as asked
    cv::Rect m_roi;        // padded to whole pyramid cells
    std::vector<cv::Mat> m_vPyrLaplace;   // CV_16SC3
    std::vector<cv::Mat> m_vBandWeights;  // CV_32F
};
