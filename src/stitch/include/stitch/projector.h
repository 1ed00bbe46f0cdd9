#pragma once

#include "stitch/framing.h"

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

#include <variant>

// OpenCV's projector of a projection, set up for one camera: the formulas
// the warpers use, point by point, so that a photo can be warped a band of
// rows at a time. Two of them are adjusted to draw a view as a camera sees it:
// the plane's backward map refuses points behind the camera (OpenCV's shows
// them mirrored), and the fisheye's v is mirrored (OpenCV's draws the sky
// as seen from outside) and stops at the antipode.
class FramedProjector {
public:
    FramedProjector(Projection projection, float scale);

    // K and R as 3x3 CV_32F (R already turned by the framing).
    void setCameraParams(const cv::Mat& K, const cv::Mat& R);

    // Where photo pixel (x, y) lands; false when its direction is one the
    // projection cannot show (behind a plane, a pole of Mercator).
    bool mapForward(float x, float y, float& u, float& v) const;
    // The photo pixel that (u, v) shows; x = y = -1 when none.
    void mapBackward(float u, float v, float& x, float& y) const;

    // Maps for the rows [v0, v1) and columns [u0, u0 + width) of the warper's
    // plane, one pass per row with the projection chosen once.
    void buildMaps(int u0, int v0, int width, int rows, cv::Mat& xmap, cv::Mat& ymap) const;

    Projection projection() const { return m_projection; }

private:
    struct Plane : cv::detail::PlaneProjector {
        void mapBackward(float u, float v, float& x, float& y);
    };
    struct Fisheye : cv::detail::FisheyeProjector {
        void mapForward(float x, float y, float& u, float& v);
        void mapBackward(float u, float v, float& x, float& y);
    };
    struct Panini : cv::detail::PaniniProjector {
        Panini();
    };
    using Any = std::variant<cv::detail::SphericalProjector, cv::detail::CylindricalProjector, Plane,
                             cv::detail::MercatorProjector, cv::detail::TransverseMercatorProjector,
                             cv::detail::StereographicProjector, Fisheye, Panini>;

    Projection m_projection;
    mutable Any m_any;   // OpenCV's map functions are not const
};

// The rectangle (warper coordinates) that photo `size` covers through
// `projector`, limited to `field`: sampled along every pixel of its edges and
// a grid inside (a plane can bulge past its corners); points the projection
// cannot show are left out and points beyond the field are pulled to its edge,
// and either sets `clipped`. Empty when nothing of the photo can be shown.
cv::Rect projectedRoi(const FramedProjector& projector, cv::Size size, cv::Rect field, bool* clipped);
