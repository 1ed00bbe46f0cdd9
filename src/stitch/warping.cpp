/*
 * Places registered photos on a projected canvas, then warps each photo onto it. makeCanvas
 * rescales every kept camera from the registration's work resolution to photo resolution and turns
 * it by the framing when one is set. It then records where each photo lands, cut to the framing's
 * field where that applies; the union of those rectangles is the canvas extent. PhotoWarp reads
 * one photo's intrinsics, corner and size back out of that Canvas, so the Canvas must already hold
 * that index. For a band of output rows, buildMaps finds each output pixel's source pixel, and
 * remapRows resamples the photo and its coverage mask through those maps.
 */
#include "stitch/warping.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/util.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The field in warper pixels, rounded as the sphere's metadata rounds its
// size: the whole sphere is exactly round(2 pi s) by round(pi s).
cv::Rect fieldInPixels(const Framing& framing, double scale) {
    const cv::Rect2d unit = projectionField(framing);
    return cv::Rect(int(std::lround(unit.x * scale)), int(std::lround(unit.y * scale)),
                    int(std::lround(unit.width * scale)), int(std::lround(unit.height * scale)));
}

}  // namespace

// Scales only when the factor differs from 1 by more than 0.1, so a near-1 scale keeps the stored
// size exactly: 0.95 leaves 4000x3000 as it is, while 0.5 gives 2000x1500.
cv::Size photoSizeAt(cv::Size size, double scale) {
    if (std::abs(scale - 1) > 1e-1) {
        size.width = cvRound(size.width * scale);
        size.height = cvRound(size.height * scale);
    }
    return size;
}

Canvas makeCanvas(const Registration& reg, const PhotoSet& photos, double composeScale, const Framing& framing,
                  double photoScale) {
    // A zero, negative or NaN photo scale falls back to the compose scale, since !(x > 0) is true
    // for all three.
    if (!(photoScale > 0)) photoScale = composeScale;
    Canvas canvas;
    canvas.composeScale = composeScale;
    canvas.photoScale = photoScale;
    canvas.projection = framing.projection;
    canvas.framed = !framing.sameCanvas(Framing{});
    // Two ratios from work resolution: the warp scale follows the compose scale, while the camera
    // intrinsics below follow the photo scale, so the two need not agree.
    const double composeWorkAspect = composeScale / reg.workScale;
    const double photoWorkAspect = photoScale / reg.workScale;
    canvas.warpScale = float(projectionScale(framing.projection, double(reg.warpedImageScale) * composeWorkAspect));
    canvas.field = fieldInPixels(framing, canvas.warpScale);
    const cv::Matx33d turn = cameraTurn(framing);
    cv::detail::SphericalWarper sphere(canvas.warpScale);
    FramedProjector projector(framing.projection, canvas.warpScale);
    for (size_t i = 0; i < reg.kept.size(); ++i) {
        cv::detail::CameraParams camera = reg.cameras[i];
        camera.ppx *= photoWorkAspect;
        camera.ppy *= photoWorkAspect;
        camera.focal *= photoWorkAspect;
        if (canvas.framed) {
            // A new matrix: the copied camera shares the registration's.
            cv::Mat R, turned;
            // Matx33d needs a double matrix; the turned product goes back to float, the type K is
            // also converted to before it reaches the warpers.
            camera.R.convertTo(R, CV_64F);
            cv::Mat(turn * cv::Matx33d(R)).convertTo(turned, CV_32F);
            camera.R = turned;
        }
        const size_t index = size_t(reg.kept[i]);
        // Any kept photo deeper than 8 bits marks the whole canvas deep; an index past the depth
        // list leaves the flag as it is.
        if (index < photos.depths.size() && photos.depths[index] != CV_8U) canvas.deep = true;
        const cv::Size size = photoSizeAt(photos.sizes[index], photoScale);
        cv::Mat K;
        camera.K().convertTo(K, CV_32F);
        cv::Rect roi;
        if (framing.projection == Projection::Spherical) {
            roi = sphere.warpRoi(size, K, camera.R);
            // The sphere holds every direction; only an angle of view cuts it.
            if (framing.fov > 0 && framing.fov < 360) {
                // Clipping is reported when any part of the photo's rectangle lies outside the
                // field, and clipped stays true once set.
                const cv::Rect inside = roi & canvas.field;
                canvas.clipped = canvas.clipped || inside != roi;
                roi = inside;
            }
        } else {
            projector.setCameraParams(K, camera.R);
            roi = projectedRoi(projector, size, canvas.field, &canvas.clipped);
        }
        canvas.cameras.push_back(camera);
        canvas.photoSizes.push_back(size);
        canvas.corners.push_back(roi.tl());
        canvas.sizes.push_back(roi.size());
    }
    if (!canvas.framed) {
        canvas.photos = cv::detail::resultRoi(canvas.corners, canvas.sizes);
    } else {
        // A photo the field holds nothing of takes no part.
        for (size_t i = 0; i < canvas.sizes.size(); ++i) {
            const cv::Rect r(canvas.corners[i], canvas.sizes[i]);
            if (r.empty()) continue;
            // Seeding with the first non-empty rectangle keeps a default empty rectangle at the
            // origin out of the union; with no such photo the extent stays empty.
            canvas.photos = canvas.photos.empty() ? r : (canvas.photos | r);
        }
    }
    canvas.roi = canvas.photos;
    return canvas;
}

PhotoWarp::PhotoWarp(const Canvas& canvas, int index, const cv::Mat& R)
    : m_projector(canvas.projection, canvas.warpScale), m_bQuick(canvas.quick) {
    cv::Mat K;
    canvas.cameras[size_t(index)].K().convertTo(K, CV_32F);
    m_projector.setCameraParams(K, R);
    // The photo's place on the canvas in canvas pixels; rows passed to buildMaps count from its
    // top.
    m_roi = cv::Rect(canvas.corners[size_t(index)], canvas.sizes[size_t(index)]);
}

void PhotoWarp::buildMaps(int y0, int y1, cv::Mat& xmap, cv::Mat& ymap) const {
    constexpr int kStep = 4;
    const int rows = y1 - y0, width = m_roi.width;
    // Quick mode off, or a band under two grid steps in either direction, is mapped exactly for
    // every pixel.
    if (!m_bQuick || rows < 2 * kStep || width < 2 * kStep) {
        m_projector.buildMaps(m_roi.x, m_roi.y + y0, width, rows, xmap, ymap);
        return;
    }
    // Exact on every kStep-th row and column (and the last), bilinear between.
    const int gw = (width - 1 + kStep - 1) / kStep + 1, gh = (rows - 1 + kStep - 1) / kStep + 1;
    cv::Mat gx(gh, gw, CV_32F), gy(gh, gw, CV_32F);
    for (int j = 0; j < gh; ++j) {
        const int row = std::min(j * kStep, rows - 1);
        for (int i = 0; i < gw; ++i) {
            const int col = std::min(i * kStep, width - 1);
            m_projector.mapBackward(float(m_roi.x + col), float(m_roi.y + y0 + row), gx.at<float>(j, i), gy.at<float>(j, i));
        }
    }
    xmap.create(rows, width, CV_32F);
    ymap.create(rows, width, CV_32F);
    for (int j = 0; j + 1 < gh; ++j) {
        const int r0 = j * kStep, r1 = std::min((j + 1) * kStep, rows - 1);
        for (int i = 0; i + 1 < gw; ++i) {
            const int c0 = i * kStep, c1 = std::min((i + 1) * kStep, width - 1);
            const float xs[4] = {gx.at<float>(j, i), gx.at<float>(j, i + 1), gx.at<float>(j + 1, i), gx.at<float>(j + 1, i + 1)};
            const float ys[4] = {gy.at<float>(j, i), gy.at<float>(j, i + 1), gy.at<float>(j + 1, i), gy.at<float>(j + 1, i + 1)};
            // A corner that shows no photo: the cell is mapped point by point.
            const bool inside = std::all_of(std::begin(xs), std::end(xs), [](float v) { return v >= 0; }) &&
                                std::all_of(std::begin(ys), std::end(ys), [](float v) { return v >= 0; });
            // A cell writes up to, but not including, the next cell's first row and column; only
            // the last cell in each direction includes its far edge. Width 10 gives cells over
            // columns 0-3, 4-7 and 8-9.
            const int lastRow = j + 2 == gh ? r1 : r1 - 1, lastCol = i + 2 == gw ? c1 : c1 - 1;
            for (int r = r0; r <= lastRow; ++r) {
                float* outX = xmap.ptr<float>(r);
                float* outY = ymap.ptr<float>(r);
                // Fraction of the way down the cell, 0 at its top node and 1 at its bottom node.
                const float fy = r1 > r0 ? float(r - r0) / float(r1 - r0) : 0.f;
                for (int c = c0; c <= lastCol; ++c) {
                    if (!inside) {
                        m_projector.mapBackward(float(m_roi.x + c), float(m_roi.y + y0 + r), outX[c], outY[c]);
                        continue;
                    }
                    const float fx = c1 > c0 ? float(c - c0) / float(c1 - c0) : 0.f;
                    outX[c] = (xs[0] * (1 - fx) + xs[1] * fx) * (1 - fy) + (xs[2] * (1 - fx) + xs[3] * fx) * fy;
                    outY[c] = (ys[0] * (1 - fx) + ys[1] * fx) * (1 - fy) + (ys[2] * (1 - fx) + ys[3] * fx) * fy;
                }
            }
        }
    }
}

void PhotoWarp::warpRows(const cv::Mat& photo, const cv::Mat& coverage, int y0, int y1, cv::Mat& image,
                         cv::Mat& mask) const {
    cv::Mat xmap, ymap;
    buildMaps(y0, y1, xmap, ymap);
    remapRows(photo, coverage, xmap, ymap, image, mask);
}

void PhotoWarp::remapRows(const cv::Mat& photo, const cv::Mat& coverage, const cv::Mat& xmap, const cv::Mat& ymap,
                          cv::Mat& image, cv::Mat& mask) const {
    // Rows come from the maps and columns from the roi, so the maps must have been built by this
    // PhotoWarp.
    image.create(xmap.rows, m_roi.width, photo.type());
    mask.create(xmap.rows, m_roi.width, CV_8U);
    // remap takes outputs narrower than 32767 pixels only; a photo near a
    // pole of a full sphere is warped wider than that. Each output pixel
    // depends on its own map entries alone, so pieces give the same pixels.
    constexpr int kPiece = 16384;
    // A width of 40000 is done as columns 0-16383, 16384-32767 and 32768-39999.
    for (int x0 = 0; x0 < m_roi.width; x0 += kPiece) {
        const cv::Range columns(x0, std::min(m_roi.width, x0 + kPiece));
        cv::Mat imagePart = image.colRange(columns), maskPart = mask.colRange(columns);
        // Each part is a view into image and mask with matching size and type, so remap writes
        // straight into the full outputs.
        cv::remap(photo, imagePart, xmap.colRange(columns), ymap.colRange(columns), cv::INTER_LINEAR,
                  cv::BORDER_REFLECT);
        // Nearest-neighbour sampling with a constant border leaves the mask at zero wherever a map
        // entry falls outside the coverage image, while the photo itself is reflected at its
        // border.
        cv::remap(coverage, maskPart, xmap.colRange(columns), ymap.colRange(columns), cv::INTER_NEAREST,
                  cv::BORDER_CONSTANT);
    }
}
