#pragma once

#include "stitch/progress.h"

#include <opencv2/core.hpp>

#include <vector>

// Multi-band blending with 32-bit float weights: the arithmetic of OpenCV's
// MultiBandBlender, step for step, so the panorama comes out the same, with
// four things it lacks:
// - the weighted sums run on every core (rows are independent),
// - a feed reports progress and stops between bands when the job is cancelled,
// - a blender may cover a band of rows of a larger panorama (a strip): feeds
//   are cut to it, and strips whose tops lie on the pyramid's grid blend the
//   same pixels as the whole panorama does, away from their cut edges,
// - a deep blender takes 16-bit photos. They go into the same 16-bit signed
//   pyramids with their 14 upper bits (value >> 2: a band of a photo then
//   spans at most +-16383, and 16,384 levels are kept), and the weighted sums
//   are kept in 32 bits, since where three or more seam masks overlap they
//   would pass what 16 bits hold. Once normalised they fit 16 bits again and
//   are narrowed in place, so the pyramid is collapsed as for 8 bits.
class BandBlender {
public:
    // `numBands` as asked for; fewer when the panorama is small, as OpenCV does.
    static int bandsFor(cv::Rect panorama, int numBands);

    // `roi` is what this blender produces (the whole panorama or a strip of it);
    // `bands` comes from bandsFor() of the whole panorama; `deep`: 16-bit
    // photos are fed.
    void prepare(cv::Rect roi, int bands, bool deep = false);

    // Adds one warped photo: BGR `image` (8-bit, or 16-bit for a deep
    // blender) with its 8-bit `mask` (weights 0 to 255), top-left corner `tl`
    // in panorama coordinates. Parts outside the prepared rectangle are
    // ignored. The progress, when given, hears the fraction of this feed
    // done; a cancelled job throws between bands.
    void feed(const cv::Mat& image, const cv::Mat& mask, cv::Point tl, Progress* progress = nullptr,
              Stage stage = Stage::Composing, double from = 0, double to = 1);

    // The blended result (16-bit signed BGR, the roi's size, 0 where nothing
    // was fed; a deep blender's in the fed values' 14 upper bits) and its
    // coverage mask; releases the pyramid.
    void blend(cv::Mat& dst, cv::Mat& dstMask);

    // The blended result of blend() brought to the fed photos' depth: 8-bit
    // BGR, or for a deep blender 16-bit BGR.
    static void toPhotoDepth(const cv::Mat& blended, cv::Mat& out, bool deep);

    int bands() const { return m_nBands; }
    cv::Rect roi() const { return m_roiFinal; }
    bool deep() const { return m_bDeep; }
    // Bytes the prepared pyramid holds per pixel of roi: about 13.3, or 21.3
    // with a deep blender's 32-bit sums.
    static double bytesPerPixel(bool deep = false) { return ((deep ? 12.0 : 6.0) + 4.0) * 4.0 / 3.0; }

    // Bits a deep blender drops from a 16-bit photo's values.
    static constexpr int kDeepShift = 2;

private:
    int m_nBands = 0;
    bool m_bDeep = false;
    cv::Rect m_roiFinal;   // as asked
    cv::Rect m_roi;        // padded to whole pyramid cells
    // CV_16SC3; a deep blender's are twice as wide, their bytes holding the
    // CV_32SC3 sums (sums()) until blend() narrows them in place.
    std::vector<cv::Mat> m_vPyrLaplace;
    std::vector<cv::Mat> m_vBandWeights;  // CV_32F

    cv::Mat sums(size_t level) const;
};
