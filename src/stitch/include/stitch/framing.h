#pragma once

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

#include <optional>
#include <string>
#include <vector>

// How a registered panorama is laid out: its projection, its turn on top of
// the wave-corrected cameras, the field it may cover, its crop and whether
// the uncovered parts inside the crop are invented. A plain value; the
// default gives exactly the panorama the plain stitcher makes (then cropped).
//
// Angles are in degrees. The turn looks `yaw` to the right and `pitch` up
// from the stitched centre (the cameras' mean direction after wave
// correction), then turns the picture `roll` clockwise about its centre.

enum class Projection {
    Spherical,            // equirectangular: longitude across, latitude down
    Cylindrical,
    Rectilinear,          // a plane: straight lines stay straight, up to about 150 degrees
    Mercator,
    TransverseMercator,
    Stereographic,        // looking straight down, the "little planet"
    Fisheye,              // equidistant
    Panini,               // vertical lines straight, wide views less stretched than a plane
};
inline constexpr int kProjectionCount = 8;

// OpenCV's Panini with A = 2 and B = 1 is the classic one (distance 1); its
// A = 1 is the plane again.
inline constexpr double kPaniniA = 2.0, kPaniniB = 1.0;

enum class CropMode {
    Auto,     // the largest rectangle free of uncovered pixels
    None,     // the whole canvas, transparent outside the photos
    Aspect,   // a rectangle of aspectWidth:aspectHeight (see framedCrop)
    Rect,     // cropRect
};

struct Framing {
    Projection projection = Projection::Spherical;
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    double fov = 0;    // horizontal field the panorama may cover; 0: as far as the photos reach
    CropMode crop = CropMode::Auto;
    double aspectWidth = 0, aspectHeight = 0;   // CropMode::Aspect
    // CropMode::Rect: in full-size pixels of the uncropped panorama (the
    // whole canvas, --crop none), from its top-left corner; it may reach
    // past the photos, into the projection's field, where nothing was taken.
    cv::Rect cropRect;
    bool fillEdges = false;                 // invent what the crop holds beyond the photos
    cv::Scalar background{0, 0, 0, 0};      // BGR under transparent parts, for formats without alpha

    bool operator==(const Framing& other) const;
    bool operator!=(const Framing& other) const { return !(*this == other); }
    // Today's panorama: spherical, unturned, as wide as the photos, cropped
    // automatically, nothing invented.
    bool isDefault() const;
    // The same projection, turn and field: the canvas and its pixels are the
    // same, only the crop or the filling differs.
    bool sameCanvas(const Framing& other) const;
};

// "spherical", "cylindrical", "rectilinear", "mercator", "transverse-mercator",
// "stereographic", "fisheye", "panini".
const char* projectionName(Projection projection);
std::optional<Projection> projectionNamed(const std::string& name);

// Parses a --crop value: "auto", "none", "W:H" (positive numbers) or
// "X,Y,W,H" (whole numbers, W and H positive). Returns an error message,
// empty when `text` was understood and put into `framing`.
std::string parseCrop(const std::string& text, Framing& framing);

// The OpenCV warper of `projection` at `scale` (pixels per radian at the
// centre), as cv::Stitcher would be given it.
cv::Ptr<cv::detail::RotationWarper> makeWarper(Projection projection, float scale);

// The warper scale that keeps the photos' resolution at the panorama's
// centre: the median focal length, doubled for the stereographic projection,
// whose OpenCV form draws the centre at half scale.
double projectionScale(Projection projection, double focal);

// The rotation applied to every camera (R' = turn * R): the framing's yaw,
// pitch and roll, then the one that brings the centre of view to where the
// projection draws its own centre (OpenCV's fisheye and stereographic forms
// centre on a pole). Identity for the default framing.
cv::Matx33d cameraTurn(const Framing& framing);

// The projection's field, in units of its scale (multiply by the warper's
// scale for pixels): u across, v down, as OpenCV's projector gives them,
// after the framing's horizontal field is applied. Photos beyond it are cut
// off at its edge: a plane stops at 75 degrees from its centre, a cylinder
// and Mercator short of the poles, the stereographic view 150 degrees from its
// centre.
cv::Rect2d projectionField(const Framing& framing);

// The direction (x right, y down, z ahead; unit length) that a point of the
// projection at (u, v) in units of its scale shows, in the framing's own view
// (before cameraTurn's centring); nothing where the projection shows nothing.
std::optional<cv::Vec3d> rayAt(Projection projection, double u, double v);
// Where a direction of the framing's view lands, in units of the scale;
// nothing when the projection cannot show it.
std::optional<cv::Point2d> projectRay(Projection projection, const cv::Vec3d& ray);

// Where a shown panorama sits in its projection, to turn a point of the
// picture into a direction: the warper's scale, the canvas in warper pixels
// and the crop within it (PanoramaInfo's warpScale, canvas and crop).
struct ShownPanorama {
    double warpScale = 0;
    cv::Rect canvas;
    cv::Rect crop;
};

// The framing that makes the line from `a` to `b` (pixels of the shown
// panorama) level, or vertical, by turning the picture about its centre:
// the roll that puts both ends at the same height (or across). Nothing when
// no roll within 45 degrees does it (a line drawn far out on a very wide view).
std::optional<Framing> straightened(const Framing& framing, const ShownPanorama& shown, cv::Point2d a,
                                    cv::Point2d b, bool vertical);

// The framing after the picture was dragged by (dx, dy) shown pixels: what lay
// under the pointer follows it (yaw and pitch change, pitch kept within
// +-90 degrees).
Framing dragged(const Framing& framing, const ShownPanorama& shown, double dx, double dy);
