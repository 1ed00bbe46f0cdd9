/*
 * Holds one of several OpenCV projectors in a variant chosen at construction, and passes scale,
 * camera parameters and mappings to whichever one it holds. mapForward turns away directions a
 * projection cannot show before mapping them, and the Plane and Fisheye backward maps mark
 * unmappable output points with -1. buildMaps fills remap tables for a band of output rows.
 * projectedRoi maps an image's border and an inner grid forward to bound its footprint in a field.
 * setCameraParams must run before any mapping, since both directions read the matrices it sets.
 */
#include "stitch/projector.h"

#include <algorithm>
#include <cmath>
#include <limits>

void FramedProjector::Plane::mapBackward(float u, float v, float& x, float& y) {
    const float uu = u / scale - t[0], vv = v / scale - t[1];
    const float z = k_rinv[6] * uu + k_rinv[7] * vv + k_rinv[8] * (1 - t[2]);
    // A ray that points behind the camera (z zero, negative or NaN) gets -1 in both coordinates,
    // which lies outside any photo.
    if (!(z > 0)) {
        x = y = -1;
        return;
    }
    cv::detail::PlaneProjector::mapBackward(u, v, x, y);
}

void FramedProjector::Fisheye::mapForward(float x, float y, float& u, float& v) {
    cv::detail::FisheyeProjector::mapForward(x, y, u, v);
    // v is negated here and again in mapBackward, so the two mappings stay inverses of each other.
    v = -v;
}

void FramedProjector::Fisheye::mapBackward(float u, float v, float& x, float& y) {
    // Past the antipode the radius would wrap round to the other side.
    if (u * u + v * v > float(CV_PI * CV_PI) * scale * scale) {
        x = y = -1;
        return;
    }
    cv::detail::FisheyeProjector::mapBackward(u, -v, x, y);
}

FramedProjector::Panini::Panini() {
    a = float(kPaniniA);
    b = float(kPaniniB);
}

FramedProjector::FramedProjector(Projection projection, float scale) : m_projection(projection) {
    switch (projection) {
    case Projection::Spherical: m_any = cv::detail::SphericalProjector{}; break;
    case Projection::Cylindrical: m_any = cv::detail::CylindricalProjector{}; break;
    case Projection::Rectilinear: m_any = Plane{}; break;
    case Projection::Mercator: m_any = cv::detail::MercatorProjector{}; break;
    case Projection::TransverseMercator: m_any = cv::detail::TransverseMercatorProjector{}; break;
    case Projection::Stereographic: m_any = cv::detail::StereographicProjector{}; break;
    case Projection::Fisheye: m_any = Fisheye{}; break;
    case Projection::Panini: m_any = Panini{}; break;
    }
    // Every variant type has a scale member, so it is set once here instead of in each case above.
    std::visit([&](auto& p) { p.scale = scale; }, m_any);
}

void FramedProjector::setCameraParams(const cv::Mat& K, const cv::Mat& R) {
    std::visit([&](auto& p) { p.setCameraParams(K, R); }, m_any);
}

bool FramedProjector::mapForward(float x, float y, float& u, float& v) const {
    return std::visit([&](auto& p) {
        // The pixel's viewing ray, R·K⁻¹·(x, y, 1), computed from the held projector's own matrix.
        const float dx = p.r_kinv[0] * x + p.r_kinv[1] * y + p.r_kinv[2];
        const float dy = p.r_kinv[3] * x + p.r_kinv[4] * y + p.r_kinv[5];
        const float dz = p.r_kinv[6] * x + p.r_kinv[7] * y + p.r_kinv[8];
        const float n = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!(n > 0)) return false;
        // Mercator diverges at its poles. A ray whose |dy|/n is within 1e-6 of 1, such as one
        // pointing straight up, is refused rather than mapped to an infinite v.
        constexpr float kEdge = 1 - 1e-6f;
        switch (m_projection) {
        case Projection::Rectilinear:
            if (!(dz > 0)) return false;
            break;
        case Projection::Mercator:
            if (std::abs(dy) / n >= kEdge) return false;
            break;
        case Projection::TransverseMercator:
            if (std::abs(dx) / n >= kEdge) return false;
            break;
        default: break;
        }
        p.mapForward(x, y, u, v);
        // Even after these checks the projector may return inf or NaN, so the result counts only
        // if both coordinates are finite.
        return std::isfinite(u) && std::isfinite(v);
    }, m_any);
}

void FramedProjector::mapBackward(float u, float v, float& x, float& y) const {
    std::visit([&](auto& p) { p.mapBackward(u, v, x, y); }, m_any);
}

void FramedProjector::buildMaps(int u0, int v0, int width, int rows, cv::Mat& xmap, cv::Mat& ymap) const {
    xmap.create(rows, width, CV_32F);
    ymap.create(rows, width, CV_32F);
    // A copy per call: bands of one photo are mapped on several threads.
    Any any = m_any;
    std::visit([&](auto& p) {
        for (int row = 0; row < rows; ++row) {
            float* xs = xmap.ptr<float>(row);
            float* ys = ymap.ptr<float>(row);
            const int v = v0 + row;
            for (int col = 0; col < width; ++col)
                p.mapBackward(static_cast<float>(u0 + col), static_cast<float>(v), xs[col], ys[col]);
        }
    }, any);
}

cv::Rect projectedRoi(const FramedProjector& projector, cv::Size size, cv::Rect field, bool* clipped) {
    // Starts inverted, so if no sample maps, u1 < u0 and the result is an empty rectangle.
    float u0 = std::numeric_limits<float>::max(), v0 = u0, u1 = -u0, v1 = -u0;
    const float fx0 = float(field.x), fy0 = float(field.y);
    const float fx1 = float(field.x + field.width - 1), fy1 = float(field.y + field.height - 1);
    bool cut = false;
    auto take = [&](float x, float y) {
        float u, v;
        if (!projector.mapForward(x, y, u, v)) {
            cut = true;
            return;
        }
        // A point outside the field still widens the box, but only up to the field's edge, and it
        // marks the result as clipped.
        if (u < fx0 || u > fx1 || v < fy0 || v > fy1) {
            cut = true;
            u = std::clamp(u, fx0, fx1);
            v = std::clamp(v, fy0, fy1);
        }
        u0 = std::min(u0, u);
        v0 = std::min(v0, v);
        u1 = std::max(u1, u);
        v1 = std::max(v1, v);
    };
    const int w = size.width, h = size.height;
    for (int x = 0; x < w; ++x) {
        take(float(x), 0.f);
        take(float(x), float(h - 1));
    }
    for (int y = 0; y < h; ++y) {
        take(0.f, float(y));
        take(float(w - 1), float(y));
    }
    // Interior samples catch footprints whose extremes are not on the border. For a 4000×3000
    // photo, step = 3000/64 = 46.
    const int step = std::max(1, std::min(w, h) / 64);
    for (int y = step; y < h - 1; y += step)
        for (int x = step; x < w - 1; x += step) take(float(x), float(y));
    // clipped is only ever set to true here, so the caller starts it at false.
    if (clipped && cut) *clipped = true;
    if (u1 < u0 || v1 < v0) return {};
    // As the warpers round: the corner truncated, the far side included.
    const cv::Point tl(int(std::floor(u0)), int(std::floor(v0)));
    // The far side is exclusive. With u0 = 10.7 and u1 = 20.2, tl.x = 10 and br.x = 21, so the
    // width is 11.
    const cv::Point br(int(std::floor(u1)) + 1, int(std::floor(v1)) + 1);
    return cv::Rect(tl, br) & field;
}
