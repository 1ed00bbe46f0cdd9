#pragma once

#include "stitch/framing.h"
#include "stitch/projector.h"
#include "stitch/stitchdata.h"

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

// Where each kept photo lands at `composeScale` (1 is full resolution): the
// scaled cameras, the warper's scale and each warped photo's rectangle, as
// cv::Stitcher::composePanorama lays them out. With another framing, in its
// projection, turned, within its field. The photos warped onto it may be at
// another scale (`photoScale`, 0: the same), as a quick look takes them. It
// is deep (16 bits) when a kept photo is.
Canvas makeCanvas(const Registration& registration, const PhotoSet& photos, double composeScale,
                  const Framing& framing = {}, double photoScale = 0);

// A photo of `size` at `scale`, rounded as cv::Stitcher rounds it (left as
// it is within 10 % of full size).
cv::Size photoSizeAt(cv::Size size, double scale);

// The warp of one photo, row by row: the same inverse maps as the warper's
// buildMaps (its projector, point by point), made for any band of rows, so
// a large photo is warped in bands on several threads and a strip of the
// panorama needs only its own rows.
class PhotoWarp {
public:
    PhotoWarp(const Canvas& canvas, int index, const cv::Mat& R);

    cv::Rect roi() const { return m_roi; }   // in warper coordinates
    // Maps for rows [y0, y1) of the warped photo (0 is its top row).
    void buildMaps(int y0, int y1, cv::Mat& xmap, cv::Mat& ymap) const;
    // Warps rows [y0, y1) of `photo` (at compose scale) into `image` (linear,
    // reflected borders) and of `coverage`, the same size as the photo, into
    // `mask` (nearest, zero border): what the warper's warp() gives for those rows.
    void warpRows(const cv::Mat& photo, const cv::Mat& coverage, int y0, int y1, cv::Mat& image, cv::Mat& mask) const;
    // The same from maps made by buildMaps.
    void remapRows(const cv::Mat& photo, const cv::Mat& coverage, const cv::Mat& xmap, const cv::Mat& ymap,
                   cv::Mat& image, cv::Mat& mask) const;

private:
    FramedProjector m_projector;
    bool m_bQuick = false;
    cv::Rect m_roi;
};
