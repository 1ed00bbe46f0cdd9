#include "stitch/warping.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/util.hpp>

#include <algorithm>
#include <cmath>

Canvas makeCanvas(const Registration& reg, const PhotoSet& photos, double composeScale) {
    Canvas canvas;
    canvas.composeScale = composeScale;
    const double composeWorkAspect = composeScale / reg.workScale;
    canvas.warpScale = float(double(reg.warpedImageScale) * composeWorkAspect);
    cv::detail::SphericalWarper warper(canvas.warpScale);
    for (size_t i = 0; i < reg.kept.size(); ++i) {
        cv::detail::CameraParams camera = reg.cameras[i];
        camera.ppx *= composeWorkAspect;
        camera.ppy *= composeWorkAspect;
        camera.focal *= composeWorkAspect;
        cv::Size size = photos.sizes[size_t(reg.kept[i])];
        if (std::abs(composeScale - 1) > 1e-1) {
            size.width = cvRound(size.width * composeScale);
            size.height = cvRound(size.height * composeScale);
        }
        cv::Mat K;
        camera.K().convertTo(K, CV_32F);
        const cv::Rect roi = warper.warpRoi(size, K, camera.R);
        canvas.cameras.push_back(camera);
        canvas.photoSizes.push_back(size);
        canvas.corners.push_back(roi.tl());
        canvas.sizes.push_back(roi.size());
    }
    canvas.roi = cv::detail::resultRoi(canvas.corners, canvas.sizes);
    return canvas;
}

PhotoWarp::PhotoWarp(const Canvas& canvas, int index, const cv::Mat& R) {
    cv::Mat K;
    canvas.cameras[size_t(index)].K().convertTo(K, CV_32F);
    m_projector.scale = canvas.warpScale;
    m_projector.setCameraParams(K, R);
    m_roi = cv::Rect(canvas.corners[size_t(index)], canvas.sizes[size_t(index)]);
}

void PhotoWarp::buildMaps(int y0, int y1, cv::Mat& xmap, cv::Mat& ymap) const {
    xmap.create(y1 - y0, m_roi.width, CV_32F);
    ymap.create(y1 - y0, m_roi.width, CV_32F);
    cv::detail::SphericalProjector projector = m_projector;   // mapBackward is not const
    for (int row = y0; row < y1; ++row) {
        float* xs = xmap.ptr<float>(row - y0);
        float* ys = ymap.ptr<float>(row - y0);
        const int v = m_roi.y + row;
        for (int col = 0; col < m_roi.width; ++col)
            projector.mapBackward(static_cast<float>(m_roi.x + col), static_cast<float>(v), xs[col], ys[col]);
    }
}

void PhotoWarp::warpRows(const cv::Mat& photo, const cv::Mat& coverage, int y0, int y1, cv::Mat& image,
                         cv::Mat& mask) const {
    cv::Mat xmap, ymap;
    buildMaps(y0, y1, xmap, ymap);
    image.create(y1 - y0, m_roi.width, photo.type());
    mask.create(y1 - y0, m_roi.width, CV_8U);
    // remap takes outputs narrower than 32767 pixels only; a photo near a
    // pole of a full sphere is warped wider than that. Each output pixel
    // depends on its own map entries alone, so pieces give the same pixels.
    constexpr int kPiece = 16384;
    for (int x0 = 0; x0 < m_roi.width; x0 += kPiece) {
        const cv::Range columns(x0, std::min(m_roi.width, x0 + kPiece));
        cv::Mat imagePart = image.colRange(columns), maskPart = mask.colRange(columns);
        cv::remap(photo, imagePart, xmap.colRange(columns), ymap.colRange(columns), cv::INTER_LINEAR,
                  cv::BORDER_REFLECT);
        cv::remap(coverage, maskPart, xmap.colRange(columns), ymap.colRange(columns), cv::INTER_NEAREST,
                  cv::BORDER_CONSTANT);
    }
}
