#include "cli/samplescene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace samplescene {

namespace {

// The scene is an equirectangular texture: longitude -100..100 degrees across,
// latitude -40..40 degrees down, at this many pixels per degree.
constexpr double kPxPerDeg = 20.0;
constexpr double kLonSpan = 200.0, kLatSpan = 80.0;

cv::Mat paintScene() {
    const cv::Size size(int(kLonSpan * kPxPerDeg), int(kLatSpan * kPxPerDeg));
    cv::Mat scene(size, CV_8UC3);
    cv::RNG rng(20261216);
    const int horizon = size.height * 55 / 100;

    // Sky: a vertical gradient with soft clouds.
    for (int y = 0; y < size.height; ++y) {
        const double t = double(y) / horizon;
        scene.row(y).setTo(cv::Scalar(235 - 60 * t, 190 - 40 * t, 120 - 30 * t));
    }
    for (int i = 0; i < 60; ++i) {
        const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, horizon * 2 / 3));
        cv::ellipse(scene, c, cv::Size(rng.uniform(40, 160), rng.uniform(10, 35)), 0, 0, 360,
                    cv::Scalar(245, 245, 245) - cv::Scalar::all(rng.uniform(0, 30)), cv::FILLED, cv::LINE_AA);
    }

    // Three mountain ridges, far to near, from sums of sines.
    for (int layer = 0; layer < 3; ++layer) {
        std::vector<cv::Point> ridge{{0, size.height}};
        const double base = horizon - 260 + layer * 110;
        const double p1 = rng.uniform(0.0, 6.28), p2 = rng.uniform(0.0, 6.28), p3 = rng.uniform(0.0, 6.28);
        for (int x = 0; x <= size.width; x += 8) {
            const double h = 90 * std::sin(x * 0.0021 + p1) + 45 * std::sin(x * 0.0077 + p2) +
                             18 * std::sin(x * 0.031 + p3) + rng.uniform(-6.0, 6.0);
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
    for (int i = 0; i < 140; ++i) {
        const int w = rng.uniform(50, 140), h = rng.uniform(40, 120);
        const int x = rng.uniform(0, size.width - w);
        const int y = horizon - h + rng.uniform(-10, 140);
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
    for (int i = 0; i < 500; ++i) {
        const cv::Point c(rng.uniform(0, size.width), rng.uniform(horizon + 20, size.height));
        const int r = rng.uniform(4, 22);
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
        const std::string path = (std::filesystem::path(dir) / ("sample_" + std::to_string(++n) + ".jpg")).string();
        if (!cv::imwrite(path, shot.image, {cv::IMWRITE_JPEG_QUALITY, 92}))
            throw std::runtime_error("cannot write " + path);
        paths.push_back(path);
    }
    return paths;
}

}  // namespace samplescene
