#include "cli/samplescene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace samplescene {

namespace {

// The built-in sample's scene is an equirectangular texture: longitude
// -100..100 degrees across, latitude -40..40 degrees down, at this many
// pixels per degree. Larger sets get a full circle of the same kind of scene.
constexpr double kPxPerDeg = 20.0;
constexpr double kLonSpan = 200.0, kLatSpan = 80.0;

struct SceneSpan {
    double lonSpan, latSpan, pxPerDeg;
};

// The sky's colour on row `y` of a scene whose horizon is at row `horizon`,
// in 8-bit units (unrounded).
cv::Scalar skyColour(int y, int horizon) {
    const double t = double(y) / horizon;
    return cv::Scalar(235 - 60 * t, 190 - 40 * t, 120 - 30 * t);
}

int horizonOf(const cv::Mat& scene) {
    return scene.rows * 55 / 100;
}

// The scene at 16 bits, as a raw developer would give it: the sky's
// gradient, wherever nothing was painted over it, at full depth instead of
// 8-bit steps, and the light falling off gently and smoothly from the
// scene's centre, so that a smooth sky holds thousands of levels.
cv::Mat deepened(const cv::Mat& scene) {
    const int horizon = horizonOf(scene);
    cv::Mat deep(scene.size(), CV_16UC3);
    cv::parallel_for_(cv::Range(0, scene.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Scalar sky = skyColour(y, horizon);
            const cv::Vec3b skyEight(cv::saturate_cast<uchar>(sky[0]), cv::saturate_cast<uchar>(sky[1]),
                                     cv::saturate_cast<uchar>(sky[2]));
            const double dy = (y - scene.rows / 2.0) / scene.rows;
            const cv::Vec3b* in = scene.ptr<cv::Vec3b>(y);
            cv::Vec3w* out = deep.ptr<cv::Vec3w>(y);
            for (int x = 0; x < scene.cols; ++x) {
                const double dx = (x - scene.cols / 2.0) / scene.cols;
                const double light = 1.0 - 0.3 * (dx * dx + dy * dy);
                for (int c = 0; c < 3; ++c) {
                    const double value = in[x] == skyEight && y < horizon ? sky[c] : in[x][c];
                    out[x][c] = cv::saturate_cast<uint16_t>(value * 257.0 * light);
                }
            }
        }
    });
    return deep;
}

// Objects are spread in proportion to the scene's width, so the built-in
// span paints exactly the sample it always painted.
cv::Mat paintScene(const SceneSpan& span = {kLonSpan, kLatSpan, kPxPerDeg}) {
    const double k = span.pxPerDeg / kPxPerDeg;          // object scale
    const double many = span.lonSpan / kLonSpan * (k * k);   // object count scale
    const cv::Size size(int(span.lonSpan * span.pxPerDeg), int(span.latSpan * span.pxPerDeg));
    cv::Mat scene(size, CV_8UC3);
    cv::RNG rng(20261216);
    const int horizon = size.height * 55 / 100;

    // Sky: a vertical gradient with soft clouds.
    for (int y = 0; y < size.height; ++y) scene.row(y).setTo(skyColour(y, horizon));
    for (int i = 0; i < int(60 * many); ++i) {
        const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, horizon * 2 / 3));
        cv::ellipse(scene, c, cv::Size(int(rng.uniform(40, 160) * k), int(rng.uniform(10, 35) * k)), 0, 0, 360,
                    cv::Scalar(245, 245, 245) - cv::Scalar::all(rng.uniform(0, 30)), cv::FILLED, cv::LINE_AA);
    }

    // Three mountain ridges, far to near, from sums of sines.
    for (int layer = 0; layer < 3; ++layer) {
        std::vector<cv::Point> ridge{{0, size.height}};
        const double base = horizon - (260 - layer * 110) * k;
        const double p1 = rng.uniform(0.0, 6.28), p2 = rng.uniform(0.0, 6.28), p3 = rng.uniform(0.0, 6.28);
        for (int x = 0; x <= size.width; x += 8) {
            const double t = x / k;
            const double h = (90 * std::sin(t * 0.0021 + p1) + 45 * std::sin(t * 0.0077 + p2) +
                              18 * std::sin(t * 0.031 + p3) + rng.uniform(-6.0, 6.0)) * k;
            ridge.emplace_back(x, int(base - h));
        }
        ridge.emplace_back(size.width, size.height);
        const cv::Scalar colour(110 - 30 * layer, 120 - 20 * layer + rng.uniform(0, 20), 90 - 25 * layer);
        cv::fillPoly(scene, std::vector<std::vector<cv::Point>>{ridge}, colour, cv::LINE_AA);
    }

    // Fields below the horizon: textured noise so the ground has features too.
    cv::Mat noise(size.height - horizon, size.width, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(70));
    cv::GaussianBlur(noise, noise, cv::Size(5, 5), 0);
    cv::Mat ground = scene.rowRange(horizon, size.height);
    cv::addWeighted(ground, 0.55, noise, 1.0, 0, ground);

    // A village: houses with windows and roofs, the richest texture of the scene.
    for (int i = 0; i < int(140 * many); ++i) {
        const int w = int(rng.uniform(50, 140) * k), h = int(rng.uniform(40, 120) * k);
        const int x = rng.uniform(0, size.width - w);
        const int y = horizon - h + int(rng.uniform(-10, 140) * k);
        const cv::Scalar wall(rng.uniform(60, 230), rng.uniform(60, 230), rng.uniform(60, 230));
        cv::rectangle(scene, cv::Rect(x, y, w, h), wall, cv::FILLED);
        cv::rectangle(scene, cv::Rect(x, y, w, h), cv::Scalar(30, 30, 30), 2);
        const std::vector<cv::Point> roof{{x - 6, y}, {x + w / 2, y - rng.uniform(15, 45)}, {x + w + 6, y}};
        cv::fillConvexPoly(scene, roof, cv::Scalar(rng.uniform(20, 90), rng.uniform(20, 90), rng.uniform(90, 200)),
                           cv::LINE_AA);
        for (int wy = y + 8; wy + 12 < y + h; wy += 22) {
            for (int wx = x + 8; wx + 10 < x + w; wx += 20) {
                cv::rectangle(scene, cv::Rect(wx, wy, 10, 12), cv::Scalar(40 + rng.uniform(0, 60), 50, 40), cv::FILLED);
            }
        }
    }
    // Trees and rocks scattered over the fields.
    for (int i = 0; i < int(500 * many); ++i) {
        const cv::Point c(rng.uniform(0, size.width), rng.uniform(horizon + 20, size.height));
        const int r = int(rng.uniform(4, 22) * k);
        cv::circle(scene, c, r, cv::Scalar(rng.uniform(20, 80), rng.uniform(80, 160), rng.uniform(20, 80)),
                   cv::FILLED, cv::LINE_AA);
        cv::circle(scene, c, r, cv::Scalar(15, 40, 15), 1, cv::LINE_AA);
    }
    return scene;
}

// Maps each pixel of a pinhole camera turned by `yaw` onto the scene texture.
cv::Mat renderShot(const cv::Mat& scene, cv::Size size, double hfovDeg, double yawDeg) {
    const double f = (size.width / 2.0) / std::tan(hfovDeg * CV_PI / 360.0);
    const double yaw = yawDeg * CV_PI / 180.0;
    cv::Mat mapX(size, CV_32FC1), mapY(size, CV_32FC1);
    for (int v = 0; v < size.height; ++v) {
        for (int u = 0; u < size.width; ++u) {
            const double x = (u - size.width / 2.0 + 0.5) / f, y = (v - size.height / 2.0 + 0.5) / f;
            // Ray (x, y, 1) turned about the vertical axis.
            const double dx = x * std::cos(yaw) + std::sin(yaw), dz = -x * std::sin(yaw) + std::cos(yaw);
            const double lon = std::atan2(dx, dz) * 180.0 / CV_PI;
            const double lat = std::atan2(y, std::hypot(dx, dz)) * 180.0 / CV_PI;
            mapX.at<float>(v, u) = float((lon + kLonSpan / 2) * kPxPerDeg);
            mapY.at<float>(v, u) = float((lat + kLatSpan / 2) * kPxPerDeg);
        }
    }
    cv::Mat shot;
    cv::remap(scene, shot, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return shot;
}

// A full circle of scene, 150 degrees high, at about the detail per degree
// that registration (0.6 MP a photo) sees in photos of 30 to 50 degrees.
constexpr SceneSpan kWideSpan{360.0, 150.0, 24.0};

// The full circle's sky and ground need features too, so that rows of photos
// looking up or down still find one another: kites and balloons everywhere,
// and a faint grain over it all. With `deep`, at 16 bits (deepened) before
// the kites and the grain come.
cv::Mat paintWideScene(bool deep) {
    cv::Mat scene = paintScene(kWideSpan);
    if (deep) scene = deepened(scene);
    const double unit = deep ? 257.0 : 1.0;
    cv::RNG rng(20261217);
    const int count = scene.total() / 9000;
    for (int i = 0; i < count; ++i) {
        const cv::Point c(rng.uniform(0, scene.cols), rng.uniform(0, scene.rows));
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        const int r = rng.uniform(4, 18);
        if (i % 2) {
            const std::vector<cv::Point> kite{{c.x, c.y - r}, {c.x + r * 2 / 3, c.y}, {c.x, c.y + r * 3 / 2}, {c.x - r * 2 / 3, c.y}};
            cv::fillConvexPoly(scene, kite, colour * unit, cv::LINE_AA);
            cv::polylines(scene, std::vector<std::vector<cv::Point>>{kite}, true, cv::Scalar::all(20 * unit), 1, cv::LINE_AA);
        } else {
            cv::circle(scene, c, r, colour * unit, cv::FILLED, cv::LINE_AA);
            cv::circle(scene, c, r, cv::Scalar::all(30 * unit), 1, cv::LINE_AA);
            cv::line(scene, {c.x, c.y + r}, {c.x + rng.uniform(-6, 7), c.y + r * 3}, cv::Scalar::all(40 * unit), 1,
                     cv::LINE_AA);
        }
    }
    cv::Mat grain(scene.size(), CV_8UC3);
    rng.fill(grain, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(24));
    cv::GaussianBlur(grain, grain, cv::Size(3, 3), 0);
    if (deep) grain.convertTo(grain, CV_16U, unit);
    cv::add(scene, grain, scene);
    return scene;
}

// Renders a pinhole camera turned by `yawDeg` and tilted up by `pitchDeg` from
// the full-circle scene. The ray directions vary smoothly, so they are worked
// out on a coarse grid and interpolated; rows run in parallel.
cv::Mat renderWideShot(const cv::Mat& scene, cv::Size size, double hfovDeg, double yawDeg, double pitchDeg) {
    constexpr int kGrid = 8;
    const double f = (size.width / 2.0) / std::tan(hfovDeg * CV_PI / 360.0);
    const double yaw = yawDeg * CV_PI / 180.0, pitch = pitchDeg * CV_PI / 180.0;
    const cv::Size coarse(size.width / kGrid + 2, size.height / kGrid + 2);
    cv::Mat coarseX(coarse, CV_32FC1), coarseY(coarse, CV_32FC1);
    for (int gv = 0; gv < coarse.height; ++gv) {
        for (int gu = 0; gu < coarse.width; ++gu) {
            const double x = (gu * kGrid - size.width / 2.0 + 0.5) / f;
            const double y = (gv * kGrid - size.height / 2.0 + 0.5) / f;
            // Tilt about the horizontal axis (image y points down), then turn about the vertical one.
            const double ty = y * std::cos(pitch) - std::sin(pitch), tz = y * std::sin(pitch) + std::cos(pitch);
            const double dx = x * std::cos(yaw) + tz * std::sin(yaw), dz = -x * std::sin(yaw) + tz * std::cos(yaw);
            // Longitude is left unwrapped around the camera's own; the remap wraps it.
            double lon = std::atan2(dx, dz) * 180.0 / CV_PI;
            while (lon - yawDeg > 180.0) lon -= 360.0;
            while (lon - yawDeg < -180.0) lon += 360.0;
            const double lat = std::atan2(ty, std::hypot(dx, dz)) * 180.0 / CV_PI;
            coarseX.at<float>(gv, gu) = float((lon + kWideSpan.lonSpan / 2) * kWideSpan.pxPerDeg);
            coarseY.at<float>(gv, gu) = float((lat + kWideSpan.latSpan / 2) * kWideSpan.pxPerDeg);
        }
    }
    // Grid point g sits at pixel g * kGrid: an affine stretch, not resize's
    // centre-aligned one.
    cv::Mat shot(size, scene.type());
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
        cv::Mat mapX(rows.size(), size.width, CV_32FC1), mapY(rows.size(), size.width, CV_32FC1);
        for (int v = rows.start; v < rows.end; ++v) {
            const int g0 = v / kGrid;
            const float ty = float(v - g0 * kGrid) / kGrid;
            for (int u = 0; u < size.width; ++u) {
                const int h0 = u / kGrid;
                const float tx = float(u - h0 * kGrid) / kGrid;
                auto lerp = [&](const cv::Mat& m) {
                    const float top = m.at<float>(g0, h0) * (1 - tx) + m.at<float>(g0, h0 + 1) * tx;
                    const float bottom = m.at<float>(g0 + 1, h0) * (1 - tx) + m.at<float>(g0 + 1, h0 + 1) * tx;
                    return top * (1 - ty) + bottom * ty;
                };
                mapX.at<float>(v - rows.start, u) = lerp(coarseX);
                mapY.at<float>(v - rows.start, u) = lerp(coarseY);
            }
        }
        cv::Mat band = shot.rowRange(rows.start, rows.end);
        cv::remap(scene, band, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
    });
    return shot;
}

// A JPEG, or a 16-bit shot as an uncompressed TIFF.
void writeShot(const std::string& path, const cv::Mat& image) {
    const std::vector<int> params = image.depth() == CV_16U ? std::vector<int>{cv::IMWRITE_TIFF_COMPRESSION, 1}
                                                            : std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 92};
    if (!cv::imwrite(path, image, params)) throw std::runtime_error("cannot write " + path);
}

std::string shotPath(const std::string& dir, int n, bool deep = false) {
    return (std::filesystem::path(dir) / ("sample_" + std::to_string(n) + (deep ? ".tif" : ".jpg"))).string();
}

}  // namespace

std::vector<Shot> render(int count, cv::Size size, double hfovDegrees, double stepDegrees) {
    const cv::Mat scene = paintScene();
    std::vector<Shot> shots;
    for (int i = 0; i < count; ++i) {
        const double yaw = (i - (count - 1) / 2.0) * stepDegrees;
        shots.push_back({yaw, renderShot(scene, size, hfovDegrees, yaw)});
    }
    return shots;
}

std::vector<std::string> write(const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    int n = 0;
    for (const Shot& shot : render()) {
        paths.push_back(shotPath(dir, ++n));
        writeShot(paths.back(), shot.image);
    }
    return paths;
}

std::vector<Pose> poses(int count, cv::Size size) {
    if (count < 1 || size.width < 16 || size.height < 16) throw std::invalid_argument("no such sample");
    // One row turns 20 degrees a shot with 50 degrees of view, as the
    // built-in sample does. Several rows go round the full circle with a
    // quarter of each photo shared with each neighbour: rows of twelve, as a
    // hand-held sphere is shot, up to eight rows; beyond that a panoramic
    // head's longer lens, with more photos to a row.
    const int rows = std::min((count + 11) / 12, 8);
    const int cols = (count + rows - 1) / rows;
    double hfov = 50.0, yawStep = 20.0, pitchStep = 0.0;
    if (rows > 1) {
        yawStep = 360.0 / cols;
        hfov = yawStep / 0.65;
        const double vfov = 2 * std::atan(std::tan(hfov * CV_PI / 360.0) * size.height / size.width) * 180.0 / CV_PI;
        pitchStep = vfov * 0.65;
    }
    std::vector<Pose> out;
    for (int i = 0; i < count; ++i) {
        const int row = i / cols, col = i % cols;
        out.push_back({(col - (cols - 1) / 2.0) * yawStep, ((rows - 1) / 2.0 - row) * pitchStep, hfov});
    }
    return out;
}

std::vector<std::string> write(const std::string& dir, int count, cv::Size size, int depth) {
    const std::vector<Pose> shots = poses(count, size);
    const bool deep = depth == 16;
    if (deep && count == 5 && size == cv::Size(800, 600)) {
        std::filesystem::create_directories(dir);
        const cv::Mat scene = deepened(paintScene());
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(shotPath(dir, i + 1, true));
            writeShot(paths.back(), renderShot(scene, size, 50.0, (i - (count - 1) / 2.0) * 20.0));
        }
        return paths;
    }
    if (count == 5 && size == cv::Size(800, 600)) return write(dir);
    std::filesystem::create_directories(dir);
    const cv::Mat scene = paintWideScene(deep);
    std::vector<std::string> paths;
    for (const Pose& p : shots) {
        paths.push_back(shotPath(dir, int(paths.size()) + 1, deep));
        writeShot(paths.back(), renderWideShot(scene, size, p.hfovDegrees, p.yawDegrees, p.pitchDegrees));
    }
    return paths;
}

}  // namespace samplescene
