/*
 * Maps a framing's projection and its yaw, pitch and roll onto OpenCV's rotation warpers and back.
 * cameraTurn turns the view into the frame each OpenCV projector centres, and rayAt and projectRay
 * undo and apply that centring, so callers work in the view frame (x right, y down, z ahead).
 * projectionField bounds the drawable area in units of the warper's scale, narrowed by the field
 * of view when one is set. straightened and dragged turn points or drags in a shown panorama into
 * a changed Framing. parseCrop and the name lookups read user text.
 */
#include "stitch/framing.h"

#include <opencv2/stitching/warpers.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = CV_PI;
constexpr double kDegree = CV_PI / 180.0;

struct ProjectionEntry {
    Projection projection;
    const char* name;
};
// One table read both ways by projectionName and projectionNamed; names must match exactly.
constexpr ProjectionEntry kProjections[kProjectionCount] = {
    {Projection::Spherical, "spherical"},
    {Projection::Cylindrical, "cylindrical"},
    {Projection::Rectilinear, "rectilinear"},
    {Projection::Mercator, "mercator"},
    {Projection::TransverseMercator, "transverse-mercator"},
    {Projection::Stereographic, "stereographic"},
    {Projection::Fisheye, "fisheye"},
    {Projection::Panini, "panini"},
};

// Where each projection stops, in units of its scale.
const double kTan75 = std::tan(75 * kDegree);
// kTan70 is cylindrical's v at 70° above or below the horizon, and kTan75 is rectilinear's reach
// at 75° off the axis; kMercator80 is Mercator's v at latitude 80°.
const double kTan70 = std::tan(70 * kDegree);
const double kMercator80 = std::log(std::tan(kPi / 4 + 40 * kDegree));

// Right-handed turns about x, y and z by `a` radians.
cv::Matx33d rotX(double a) {
    return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
}
cv::Matx33d rotY(double a) {
    return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
}
cv::Matx33d rotZ(double a) {
    return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
}

// From the framing's view (x right, y down, z ahead) to the frame in which
// OpenCV's projector draws the view's centre in the middle, upright: its
// stereographic form is centred on the nadir, its fisheye (whose v we
// mirror, or it would draw the view mirrored) on the zenith.
cv::Matx33d centring(Projection p) {
    // Both matrices are permutations, the fisheye's with signs flipped, so their transpose undoes
    // them; rayAt relies on this.
    switch (p) {
    case Projection::Stereographic: return {0, 1, 0, 0, 0, 1, 1, 0, 0};
    case Projection::Fisheye: return {0, -1, 0, 0, 0, -1, 1, 0, 0};
    default: return cv::Matx33d::eye();
    }
}

cv::Vec3d normalised(const cv::Vec3d& v) {
    const double n = cv::norm(v);
    // A zero vector is returned unchanged rather than divided by zero.
    return n > 0 ? v / n : v;
}

// The projection's own formulas (OpenCV's, in double precision), in its own frame.
std::optional<cv::Point2d> forward(Projection p, cv::Vec3d d) {
    d = normalised(d);
    const double x = d[0], y = d[1], z = d[2];
    // lon runs from z towards x; lat is positive downward, since y points down.
    const double lon = std::atan2(x, z);
    const double lat = std::asin(std::clamp(y, -1.0, 1.0));
    // Each nullopt below marks a direction the projection cannot draw: cylindrical's and
    // Mercator's poles, rectilinear at or behind the image plane, transverse Mercator at ±90° on
    // the horizon, stereographic's projection point, and Panini within 0.18° of straight behind.
    // Spherical and fisheye always succeed.
    switch (p) {
    // v is the angle from -y (up): 0 at the zenith, π at the nadir.
    case Projection::Spherical: return cv::Point2d(lon, kPi - std::acos(std::clamp(y, -1.0, 1.0)));
    case Projection::Cylindrical: {
        const double h = std::hypot(x, z);
        if (h <= 0) return std::nullopt;
        return cv::Point2d(lon, y / h);
    }
    case Projection::Rectilinear:
        if (z <= 1e-9) return std::nullopt;
        return cv::Point2d(x / z, y / z);
    case Projection::Mercator:
        if (std::abs(lat) >= kPi / 2 - 1e-9) return std::nullopt;
        return cv::Point2d(lon, std::log(std::tan(kPi / 4 + lat / 2)));
    case Projection::TransverseMercator: {
        const double b = std::cos(lat) * std::sin(lon);
        if (std::abs(b) >= 1 - 1e-12) return std::nullopt;
        return cv::Point2d(0.5 * std::log((1 + b) / (1 - b)), std::atan2(std::tan(lat), std::cos(lon)));
    }
    case Projection::Stereographic: {
        const double polar = kPi - std::acos(std::clamp(y, -1.0, 1.0));
        if (1 - std::cos(polar) <= 1e-12) return std::nullopt;
        const double r = std::sin(polar) / (1 - std::cos(polar));
        return cv::Point2d(r * std::cos(lon), r * std::sin(lon));
    }
    case Projection::Fisheye: {
        const double polar = kPi - std::acos(std::clamp(y, -1.0, 1.0));
        return cv::Point2d(polar * std::cos(lon), -polar * std::sin(lon));
    }
    case Projection::Panini: {
        if (std::abs(lon) >= kPi * 0.999) return std::nullopt;
        const double tg = kPaniniA * std::tan(lon / kPaniniA);
        const double s = std::sin(lon);
        // Near lon 0, tg / s tends to 1, so the limit kPaniniB * tan(lat) avoids dividing by a
        // vanishing sine.
        const double v = std::abs(s) < 1e-7 ? kPaniniB * std::tan(lat) : kPaniniB * tg * std::tan(lat) / s;
        return cv::Point2d(tg, v);
    }
    }
    return std::nullopt;
}

cv::Vec3d fromLonLat(double lon, double lat) {
    return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// A pole-centred projection's point at azimuth `az`, `polar` from its pole (the zenith).
cv::Vec3d fromPolar(double az, double polar) {
    // sin(π - polar) = sin(polar) and cos(π - polar) = -cos(polar), so polar 0 gives (0,-1,0),
    // straight up.
    const double s = std::sin(kPi - polar);
    return {s * std::sin(az), std::cos(kPi - polar), s * std::cos(az)};
}

std::optional<cv::Vec3d> backward(Projection p, double u, double v) {
    // The inverse of forward for the same projection. Only spherical and fisheye reject points;
    // the others give a ray for any (u, v).
    switch (p) {
    case Projection::Spherical:
        if (v < 0 || v > kPi) return std::nullopt;
        return fromPolar(u, v);
    case Projection::Cylindrical: return normalised({std::sin(u), v, std::cos(u)});
    case Projection::Rectilinear: return normalised({u, v, 1});
    case Projection::Mercator: return fromLonLat(u, std::atan(std::sinh(v)));
    case Projection::TransverseMercator: {
        const double lat = std::asin(std::clamp(std::sin(v) / std::cosh(u), -1.0, 1.0));
        return fromLonLat(std::atan2(std::sinh(u), std::cos(v)), lat);
    }
    case Projection::Stereographic: {
        const double r = std::hypot(u, v);
        // forward sends polar π to r 0, so the centre maps back to (0,1,0).
        if (r <= 0) return cv::Vec3d(0, 1, 0);
        return fromPolar(std::atan2(v, u), 2 * std::atan(1 / r));
    }
    case Projection::Fisheye: {
        const double r = std::hypot(u, v);
        // Radii past π lie beyond the pole opposite the zenith and have no ray.
        if (r > kPi) return std::nullopt;
        return fromPolar(std::atan2(-v, u), r);
    }
    case Projection::Panini: {
        const double lambda = kPaniniA * std::atan(u / kPaniniA);
        const double lat = std::abs(lambda) > 1e-7
                               ? std::atan(v * std::sin(lambda) / (kPaniniB * kPaniniA * std::tan(lambda / kPaniniA)))
                               : std::atan(v / kPaniniB);
        return fromLonLat(lambda, lat);
    }
    }
    return std::nullopt;
}

cv::Rect2d fieldOf(Projection p) {
    switch (p) {
    case Projection::Spherical: return {-kPi, 0, 2 * kPi, kPi};
    case Projection::Cylindrical: return {-kPi, -kTan70, 2 * kPi, 2 * kTan70};
    case Projection::Rectilinear: return {-kTan75, -kTan75, 2 * kTan75, 2 * kTan75};
    case Projection::Mercator: return {-kPi, -kMercator80, 2 * kPi, 2 * kMercator80};
    case Projection::TransverseMercator: return {-kMercator80, -kPi, 2 * kMercator80, 2 * kPi};
    case Projection::Stereographic: return {-kTan75, -kTan75, 2 * kTan75, 2 * kTan75};
    case Projection::Fisheye: return {-kPi, -kPi, 2 * kPi, 2 * kPi};
    case Projection::Panini: return {-kPaniniA * kTan75, -kTan75, 2 * kPaniniA * kTan75, 2 * kTan75};
    }
    return {};
}

cv::Matx33d userTurn(const Framing& f) {
    // Applied right to left: yaw about y first, then pitch about x, then roll about z.
    return rotZ(f.roll * kDegree) * rotX(-f.pitch * kDegree) * rotY(-f.yaw * kDegree);
}

bool parseDouble(const std::string& text, double& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars takes no leading '+' or space and accepts inf and nan, so isfinite rejects those.
    // The whole text must be consumed.
    return !text.empty() && ec == std::errc() && end == last && std::isfinite(value);
}

bool parseInt(const std::string& text, int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no '+', so one is skipped here. An empty text, a lone '+', or a value past
    // int's range fails.
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    return first != last && ec == std::errc() && end == last;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept: "a::b" gives three parts, and an empty text gives one empty part.
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

bool Framing::operator==(const Framing& o) const {
    return projection == o.projection && yaw == o.yaw && pitch == o.pitch && roll == o.roll && fov == o.fov &&
           crop == o.crop && aspectWidth == o.aspectWidth && aspectHeight == o.aspectHeight &&
           cropRect == o.cropRect && fillEdges == o.fillEdges && background == o.background;
}

bool Framing::isDefault() const {
    // Background and the aspect numbers play no part; only the canvas fields, the crop mode and
    // fillEdges do.
    return sameCanvas(Framing{}) && crop == CropMode::Auto && !fillEdges;
}

bool Framing::sameCanvas(const Framing& o) const {
    // Compares only the fields that shape the warped canvas.
    return projection == o.projection && yaw == o.yaw && pitch == o.pitch && roll == o.roll && fov == o.fov;
}

const char* projectionName(Projection projection) {
    for (const ProjectionEntry& e : kProjections)
        if (e.projection == projection) return e.name;
    return "";
}

std::optional<Projection> projectionNamed(const std::string& name) {
    for (const ProjectionEntry& e : kProjections)
        if (name == e.name) return e.projection;
    return std::nullopt;
}

std::string parseCrop(const std::string& text, Framing& framing) {
    // Returns an empty string on success, else the message; `framing` is changed only on success.
    if (text == "auto") {
        framing.crop = CropMode::Auto;
        return {};
    }
    if (text == "none") {
        framing.crop = CropMode::None;
        return {};
    }
    const std::string usage = "option '--crop' takes auto, none, W:H or X,Y,W,H, not '" + text + "'";
    if (const auto ratio = split(text, ':'); ratio.size() == 2) {
        double w = 0, h = 0;
        // Both sides must be finite and positive, and neither more than 1000 times the other; e.g.
        // "16:9" sets Aspect 16 by 9.
        if (!parseDouble(ratio[0], w) || !parseDouble(ratio[1], h) || w <= 0 || h <= 0 || w / h > 1000 || h / w > 1000)
            return usage;
        framing.crop = CropMode::Aspect;
        framing.aspectWidth = w;
        framing.aspectHeight = h;
        return {};
    }
    if (const auto numbers = split(text, ','); numbers.size() == 4) {
        int v[4];
        for (int i = 0; i < 4; ++i)
            if (!parseInt(numbers[size_t(i)], v[i])) return usage;
        // X and Y may be negative; e.g. "0,0,100,50".
        if (v[2] <= 0 || v[3] <= 0) return "option '--crop' needs a width and height above 0, not '" + text + "'";
        framing.crop = CropMode::Rect;
        framing.cropRect = cv::Rect(v[0], v[1], v[2], v[3]);
        return {};
    }
    // Any other form, e.g. "1:2:3" (three parts by ':' and one by ','), gets the usage.
    return usage;
}

cv::Ptr<cv::detail::RotationWarper> makeWarper(Projection projection, float scale) {
    switch (projection) {
    case Projection::Spherical: return cv::makePtr<cv::detail::SphericalWarper>(scale);
    case Projection::Cylindrical: return cv::makePtr<cv::detail::CylindricalWarper>(scale);
    case Projection::Rectilinear: return cv::makePtr<cv::detail::PlaneWarper>(scale);
    case Projection::Mercator: return cv::makePtr<cv::detail::MercatorWarper>(scale);
    case Projection::TransverseMercator: return cv::makePtr<cv::detail::TransverseMercatorWarper>(scale);
    case Projection::Stereographic: return cv::makePtr<cv::detail::StereographicWarper>(scale);
    case Projection::Fisheye: return cv::makePtr<cv::detail::FisheyeWarper>(scale);
    case Projection::Panini: return cv::makePtr<cv::detail::PaniniWarper>(scale, float(kPaniniA), float(kPaniniB));
    }
    return {};
}

double projectionScale(Projection projection, double focal) {
    // At the view's centre the stereographic r = sin(p)/(1 - cos(p)) grows by half a unit per
    // radian, so doubling the focal keeps one focal length per radian there, as the other
    // projections have.
    return projection == Projection::Stereographic ? 2 * focal : focal;
}

cv::Matx33d cameraTurn(const Framing& framing) {
    // The user's turn comes first, then the projector's centring.
    return centring(framing.projection) * userTurn(framing);
}

cv::Rect2d projectionField(const Framing& framing) {
    cv::Rect2d field = fieldOf(framing.projection);
    if (framing.fov > 0 && framing.fov < 360) {
        // The horizon's point half the field to the right.
        const double half = std::min(framing.fov, 359.0) / 2 * kDegree;
        // If the edge cannot be projected, as with rectilinear at 180° or more where z ≤ 0, the
        // field stays whole.
        if (const auto edge = projectRay(framing.projection, {std::sin(half), 0, std::cos(half)})) {
            const double reach = std::abs(edge->x);
            const double x0 = std::max(field.x, -reach), x1 = std::min(field.x + field.width, reach);
            if (x1 > x0) field = cv::Rect2d(x0, field.y, x1 - x0, field.height);
        }
    }
    return field;
}

std::optional<cv::Vec3d> rayAt(Projection projection, double u, double v) {
    const auto native = backward(projection, u, v);
    if (!native) return std::nullopt;
    // The transpose undoes the centring.
    return normalised(centring(projection).t() * *native);
}

std::optional<cv::Point2d> projectRay(Projection projection, const cv::Vec3d& ray) {
    return forward(projection, centring(projection) * ray);
}

namespace {

// A point of the shown panorama in units of the projection's scale.
cv::Point2d unitPoint(const ShownPanorama& shown, cv::Point2d p) {
    // A shown pixel is offset by the crop's and the canvas's corners to reach warper pixels, then
    // divided by warpScale.
    return {(p.x + shown.crop.x + shown.canvas.x) / shown.warpScale, (p.y + shown.crop.y + shown.canvas.y) / shown.warpScale};
}

}  // namespace

std::optional<Framing> straightened(const Framing& framing, const ShownPanorama& shown, cv::Point2d a, cv::Point2d b,
                                    bool vertical) {
    // A scale that is not positive, or is NaN, gives nothing, as do points with no ray.
    if (!(shown.warpScale > 0)) return std::nullopt;
    const cv::Point2d ua = unitPoint(shown, a), ub = unitPoint(shown, b);
    const auto ra = rayAt(framing.projection, ua.x, ua.y), rb = rayAt(framing.projection, ub.x, ub.y);
    if (!ra || !rb) return std::nullopt;
    // How far apart the ends stand across (or along) after a further roll.
    auto gap = [&](double turn) -> std::optional<double> {
        // A further turn about z follows rotZ(roll) in userTurn, so adding it to roll later gives
        // the same picture.
        const cv::Matx33d r = rotZ(turn);
        const auto pa = projectRay(framing.projection, r * *ra), pb = projectRay(framing.projection, r * *rb);
        if (!pa || !pb) return std::nullopt;
        // When vertical, the two ends should share x; otherwise they should share y.
        return vertical ? pa->x - pb->x : pa->y - pb->y;
    };
    const auto at0 = gap(0);
    if (!at0) return std::nullopt;
    // The smallest roll that closes the gap: a sign change nearest to 0, then halving.
    constexpr double kStep = 0.25 * kDegree, kLimit = 45 * kDegree;
    std::optional<std::pair<double, double>> bracket;
    if (*at0 == 0) bracket = std::pair{0.0, 0.0};
    // Steps outward by 0.25° up to ±45°, trying +t before -t at each step, so the first sign
    // change found is the roll nearest 0. The first step compares against gap(0) on both sides.
    for (double t = kStep; !bracket && t <= kLimit + 1e-12; t += kStep) {
        for (double sign : {1.0, -1.0}) {
            const auto g0 = gap(sign * (t - kStep)), g1 = gap(sign * t);
            if (g0 && g1 && (*g0 <= 0) != (*g1 <= 0)) {
                bracket = std::pair{sign * (t - kStep), sign * t};
                break;
            }
        }
    }
    if (!bracket) return std::nullopt;
    auto [lo, hi] = *bracket;
    // Bisection keeps the sign change between lo and hi. When gap(0) was exactly 0, lo == hi and
    // the loop does not run.
    for (int i = 0; i < 60 && lo != hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        const auto gLo = gap(lo), gMid = gap(mid);
        if (!gLo || !gMid) break;
        if ((*gLo <= 0) == (*gMid <= 0)) lo = mid;
        else hi = mid;
    }
    Framing out = framing;
    // lo and hi are radians; their midpoint goes to degrees, and remainder wraps roll into [-180,
    // 180].
    double roll = framing.roll + 0.5 * (lo + hi) / kDegree;
    roll = std::remainder(roll, 360.0);
    out.roll = roll;
    return out;
}

Framing dragged(const Framing& framing, const ShownPanorama& shown, double dx, double dy) {
    Framing out = framing;
    if (!(shown.warpScale > 0)) return out;
    // The drag in the picture's own axes, before its roll.
    const double c = std::cos(framing.roll * kDegree), s = std::sin(framing.roll * kDegree);
    // The drag is rotated by -roll. With roll 90, a drag down (dy > 0) reads as across.
    const double across = c * dx + s * dy, down = -s * dx + c * dy;
    // warpScale pixels make one radian. E.g. scale 1000, roll 0, dx 100: yaw falls by 0.1 rad,
    // about 5.73°, wrapped into [-180, 180]; pitch is clamped to ±90.
    out.yaw = std::remainder(framing.yaw - across / shown.warpScale / kDegree, 360.0);
    out.pitch = std::clamp(framing.pitch + down / shown.warpScale / kDegree, -90.0, 90.0);
    return out;
}
