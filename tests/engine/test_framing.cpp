// The framing's arithmetic: names and crop values, each projection against
// OpenCV's own projector (and drawn upright, unmirrored), straightening and
// dragging, the crops known before composing, and what finishFramed makes of
// a composed canvas.

#include "stitch/bordercrop.h"
#include "stitch/framedresult.h"
#include "stitch/framing.h"
#include "stitch/panoramaengine.h"
#include "stitch/projector.h"
#include "stitch/warping.h"
#include "support/testsupport.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDeg = CV_PI / 180.0;

const Projection kAll[] = {Projection::Spherical,          Projection::Cylindrical,   Projection::Rectilinear,
                           Projection::Mercator,           Projection::TransverseMercator,
                           Projection::Stereographic,      Projection::Fisheye,       Projection::Panini};

cv::Vec3d lonLat(double lonDeg, double latUpDeg) {
    const double lon = lonDeg * kDeg, lat = latUpDeg * kDeg;
    return {std::cos(lat) * std::sin(lon), -std::sin(lat), std::cos(lat) * std::cos(lon)};
}

TEST(Framing, NamesAndCropValues) {
    for (Projection p : kAll) {
        SCOPED_TRACE(projectionName(p));
        ASSERT_EQ(projectionNamed(projectionName(p)), p);
    }
    EXPECT_FALSE(projectionNamed("Spherical"));
    EXPECT_FALSE(projectionNamed("little-planet"));   // the CLI's shorthand, not a projection

    struct Case {
        const char* text;
        bool ok;
        CropMode mode;
        cv::Rect rect;
        double w, h;
    };
    const Case cases[] = {
        {"auto", true, CropMode::Auto, {}, 0, 0},
        {"none", true, CropMode::None, {}, 0, 0},
        {"16:9", true, CropMode::Aspect, {}, 16, 9},
        {"2.35:1", true, CropMode::Aspect, {}, 2.35, 1},
        {"-10,+20,300,200", true, CropMode::Rect, {-10, 20, 300, 200}, 0, 0},
        {"0:1", false, CropMode::Auto, {}, 0, 0},
        {"16:", false, CropMode::Auto, {}, 0, 0},
        {"a:b", false, CropMode::Auto, {}, 0, 0},
        {"1,2,3", false, CropMode::Auto, {}, 0, 0},
        {"1,2,0,5", false, CropMode::Auto, {}, 0, 0},
        {"1,2,3.5,5", false, CropMode::Auto, {}, 0, 0},
        {"", false, CropMode::Auto, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Framing f;
        const std::string error = parseCrop(c.text, f);
        EXPECT_EQ(error.empty(), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(f, Framing{}) << "a refused value changes nothing";
            continue;
        }
        EXPECT_EQ(f.crop, c.mode);
        EXPECT_EQ(f.cropRect, c.rect);
        EXPECT_DOUBLE_EQ(f.aspectWidth, c.w);
        EXPECT_DOUBLE_EQ(f.aspectHeight, c.h);
    }
    Framing f;
    EXPECT_TRUE(f.isDefault());
    f.background = cv::Scalar(255, 255, 255);
    EXPECT_TRUE(f.isDefault()) << "the background only matters where something is transparent";
    f.fov = 200;
    EXPECT_FALSE(f.isDefault());
    EXPECT_EQ(cameraTurn(Framing{}), cv::Matx33d::eye());
}

// Our own double-precision formulas (for straightening and the field) agree
// with the float projector that warps the photos, both ways, for a camera
// turned by yaw, pitch and roll.
TEST(Framing, RaysAgreeWithTheWarpersProjector) {
    const float scale = 700.f;
    const cv::Matx33f K(700, 0, 320, 0, 700, 240, 0, 0, 1);
    for (Projection p : kAll) {
        SCOPED_TRACE(projectionName(p));
        Framing f;
        f.projection = p;
        f.yaw = 12;
        f.pitch = -7;
        f.roll = 4;
        const cv::Matx33d turn = cameraTurn(f);
        const float s = float(projectionScale(p, scale));
        FramedProjector projector(p, s);
        cv::Mat R;
        cv::Mat(turn).convertTo(R, CV_32F);
        projector.setCameraParams(cv::Mat(K), R);
        // The view frame: the world turned by yaw, pitch and roll, without the centring.
        const cv::Matx33d user = cameraTurn(Framing{.yaw = f.yaw, .pitch = f.pitch, .roll = f.roll});
        for (const cv::Point2f px : {cv::Point2f(320, 240), cv::Point2f(10, 20), cv::Point2f(630, 470), cv::Point2f(100, 400)}) {
            const cv::Vec3d ray = cv::normalize(cv::Vec3d(user * cv::Vec3d((px.x - 320) / 700.0, (px.y - 240) / 700.0, 1)));
            float u = 0, v = 0;
            ASSERT_TRUE(projector.mapForward(px.x, px.y, u, v));
            const auto ours = projectRay(p, ray);
            ASSERT_TRUE(ours);
            EXPECT_NEAR(ours->x * s, u, 0.05) << px;
            EXPECT_NEAR(ours->y * s, v, 0.05) << px;
            const auto back = rayAt(p, u / s, v / s);
            ASSERT_TRUE(back);
            EXPECT_LT(cv::norm(*back - ray), 1e-4) << px;
            float x = 0, y = 0;
            projector.mapBackward(u, v, x, y);
            EXPECT_NEAR(x, px.x, 0.05);
            EXPECT_NEAR(y, px.y, 0.05);
        }
    }
}

// Every projection draws the view's centre at the middle of its field, what
// lies to the right to the right and what lies above above: none is mirrored
// or lying on its side.
TEST(Framing, EveryProjectionIsUprightAndUnmirrored) {
    for (Projection p : kAll) {
        SCOPED_TRACE(projectionName(p));
        const auto centre = projectRay(p, {0, 0, 1});
        const auto right = projectRay(p, lonLat(5, 0));
        const auto up = projectRay(p, lonLat(0, 5));
        ASSERT_TRUE(centre && right && up);
        EXPECT_GT(right->x - centre->x, 0.04);   // 5 degrees: 0.087, half that for the stereographic form
        EXPECT_NEAR(right->y, centre->y, 1e-9);
        EXPECT_LT(up->y - centre->y, -0.04);
        EXPECT_NEAR(up->x, centre->x, 1e-9);
        const cv::Rect2d field = projectionField(Framing{.projection = p});
        EXPECT_NEAR(field.x + field.width / 2, centre->x, 1e-9);
        EXPECT_NEAR(field.y + field.height / 2, centre->y, 1e-9);
    }
    // Turning the view: yaw looks right, pitch looks up.
    const Framing turned{.yaw = 30, .pitch = 20};
    const cv::Vec3d seen = cameraTurn(turned) * lonLat(30, 20);
    EXPECT_LT(cv::norm(seen - cv::Vec3d(0, 0, 1)), 1e-12);
}

TEST(Framing, FieldLimitsThePlaneAndFollowsTheAngleOfView) {
    // A plane shows 75 degrees either side of its centre.
    const cv::Rect2d plane = projectionField(Framing{.projection = Projection::Rectilinear});
    EXPECT_NEAR(plane.x + plane.width, std::tan(75 * kDeg), 1e-9);
    EXPECT_FALSE(projectRay(Projection::Rectilinear, lonLat(100, 0))) << "behind the plane";
    // 90 degrees of spherical view: a quarter of the full turn, centred.
    const cv::Rect2d quarter = projectionField(Framing{.fov = 90});
    EXPECT_NEAR(quarter.x, -CV_PI / 4, 1e-9);
    EXPECT_NEAR(quarter.width, CV_PI / 2, 1e-9);
    EXPECT_NEAR(quarter.height, CV_PI, 1e-9) << "the angle of view is horizontal";
    const cv::Rect2d wide = projectionField(Framing{.projection = Projection::Rectilinear, .fov = 170});
    EXPECT_NEAR(wide.width, plane.width, 1e-9) << "no wider than the plane can show";
}

// A scene whose horizon is turned 5 degrees in the view: the line drawn along
// it (or along a vertical) gives the roll that levels it, in the projections
// where straight lines are what a person would draw on.
TEST(Framing, StraightenedLevelsTheDrawnLine) {
    const ShownPanorama shown{1000, cv::Rect(-5000, -5000, 10000, 10000), cv::Rect(0, 0, 10000, 10000)};
    auto onScreen = [&](Projection p, const cv::Vec3d& ray) {
        const auto uv = projectRay(p, ray);
        return cv::Point2d(uv->x * 1000 + 5000, uv->y * 1000 + 5000);
    };
    const cv::Matx33d tilt(std::cos(5 * kDeg), -std::sin(5 * kDeg), 0, std::sin(5 * kDeg), std::cos(5 * kDeg), 0, 0, 0, 1);
    for (Projection p : {Projection::Spherical, Projection::Rectilinear, Projection::Cylindrical, Projection::Panini}) {
        SCOPED_TRACE(projectionName(p));
        const Framing f{.projection = p, .roll = 1};   // whatever roll it has already
        const auto level = straightened(f, shown, onScreen(p, tilt * lonLat(-20, 0)), onScreen(p, tilt * lonLat(25, 0)), false);
        ASSERT_TRUE(level);
        EXPECT_NEAR(level->roll, 1 - 5, 0.01);
        EXPECT_EQ(level->yaw, f.yaw);
        EXPECT_EQ(level->pitch, f.pitch);
        const auto upright = straightened(f, shown, onScreen(p, tilt * lonLat(2, -15)), onScreen(p, tilt * lonLat(2, 20)), true);
        ASSERT_TRUE(upright);
        EXPECT_NEAR(upright->roll, 1 - 5, 0.05);
    }
    // A line far too steep to be the horizon is refused rather than turned over.
    EXPECT_FALSE(straightened(Framing{}, shown, {5000, 4000}, {5100, 6000}, false));
}

TEST(Framing, DraggingMovesWhatLiesUnderThePointer) {
    const ShownPanorama shown{500, cv::Rect(0, 0, 1000, 500), cv::Rect(0, 0, 1000, 500)};
    // 500 pixels per radian: a drag of 50 pixels to the right turns the view
    // 0.1 radian to the left; down turns it up.
    const Framing moved = dragged(Framing{}, shown, 50, -25);
    EXPECT_NEAR(moved.yaw, -0.1 / kDeg, 1e-9);
    EXPECT_NEAR(moved.pitch, -0.05 / kDeg, 1e-9);
    EXPECT_EQ(dragged(Framing{.pitch = 85}, shown, 0, 500).pitch, 90) << "held at the zenith";
    // With the picture turned a quarter, a drag across it tilts the view.
    const Framing turned = dragged(Framing{.roll = 90}, shown, 50, 0);
    EXPECT_NEAR(turned.yaw, 0, 1e-9);
    EXPECT_NEAR(turned.pitch, -0.1 / kDeg, 1e-9);
}

Canvas canvasOf(cv::Rect photos, cv::Rect field, double scale = 1) {
    Canvas c;
    c.composeScale = scale;
    c.photos = c.roi = photos;
    c.field = field;
    return c;
}

// A plane's field at 24 MP is about 48,000 pixels square: more pixels than
// an int holds, and the canvas must say so, or no scale or strip is planned.
TEST(Framing, CanvasOfAWideFieldCountsItsPixels) {
    Canvas c;
    c.roi = cv::Rect(-24000, -24000, 48000, 48000);
    EXPECT_DOUBLE_EQ(c.pixels(), 48000.0 * 48000.0);
}

// A framed canvas is warped through maps made exactly on a grid and
// interpolated between: on a 24 MP photo, turned, in every projection, they
// stay within a small fraction of a pixel of the exact maps wherever those
// fall on the photo (top, middle and bottom bands of the warped photo).
TEST(Framing, GridMapsStayWithinAFractionOfAPixelOfTheExactOnes) {
    PhotoSet photos;
    photos.sizes = {cv::Size(6000, 4000)};
    Registration reg;
    reg.kept = {0};
    cv::detail::CameraParams camera;
    camera.focal = 4500;
    camera.ppx = 3000;
    camera.ppy = 2000;
    camera.R = cv::Mat::eye(3, 3, CV_32F);
    reg.cameras = {camera};
    reg.warpedImageScale = 4500;
    for (Projection p : kAll) {
        SCOPED_TRACE(projectionName(p));
        Canvas exact = makeCanvas(reg, photos, 1.0, Framing{.projection = p, .yaw = 7, .pitch = -5, .roll = 3});
        ASSERT_FALSE(exact.sizes[0].empty());
        Canvas grid = exact;
        grid.quick = true;
        const PhotoWarp a(exact, 0, exact.cameras[0].R), b(grid, 0, grid.cameras[0].R);
        const int h = a.roi().height;
        double worst = 0;
        for (const int y0 : {0, h / 2, h - 64}) {
            cv::Mat ax, ay, bx, by;
            a.buildMaps(y0, y0 + 64, ax, ay);
            b.buildMaps(y0, y0 + 64, bx, by);
            const cv::Mat onPhoto = (ax >= 0) & (ay >= 0) & (ax < 6000) & (ay < 4000);
            ASSERT_GT(cv::countNonZero(onPhoto), 0);
            double dx = 0, dy = 0;
            cv::minMaxLoc(cv::abs(ax - bx), nullptr, &dx, nullptr, nullptr, onPhoto);
            cv::minMaxLoc(cv::abs(ay - by), nullptr, &dy, nullptr, nullptr, onPhoto);
            EXPECT_LT(std::max(dx, dy), 0.05) << "rows " << y0;
            worst = std::max({worst, dx, dy});
        }
        EXPECT_GT(worst, 0) << "the grid maps were made";
    }
}

TEST(Framing, CropsKnownBeforeComposing) {
    const Canvas canvas = canvasOf({100, 50, 400, 100}, {-1000, -500, 2000, 1000});
    struct Case {
        Framing framing;
        std::optional<cv::Rect> expected;
    };
    const Case cases[] = {
        // The smallest 2:1 that holds the photos, centred on them.
        {{.projection = Projection::Cylindrical, .crop = CropMode::Aspect, .aspectWidth = 2, .aspectHeight = 1, .fillEdges = true},
         cv::Rect(100, 0, 400, 200)},
        {{.crop = CropMode::Aspect, .aspectWidth = 8, .aspectHeight = 1, .fillEdges = true}, cv::Rect(-100, 50, 800, 100)},
        // 2:1 of the sphere is the whole sphere; with an angle of view, not.
        {{.crop = CropMode::Aspect, .aspectWidth = 2, .aspectHeight = 1, .fillEdges = true}, cv::Rect(-1000, -500, 2000, 1000)},
        {{.fov = 120, .crop = CropMode::Aspect, .aspectWidth = 2, .aspectHeight = 1, .fillEdges = true},
         cv::Rect(100, 0, 400, 200)},
        // Without filling, an aspect is cut from the border crop once composed.
        {{.crop = CropMode::Aspect, .aspectWidth = 2, .aspectHeight = 1}, std::nullopt},
        {{.crop = CropMode::Rect, .cropRect = {10, 20, 30, 40}}, cv::Rect(110, 70, 30, 40)},
        {{.crop = CropMode::Rect, .cropRect = {-5000, 0, 30, 40}}, std::nullopt},   // outside the field
        {{.crop = CropMode::None}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = presetCrop(c.framing, canvas, canvas.photos.tl());
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
    // A field too small for the aspect: it shrinks, keeping its shape, and stays inside.
    const Canvas tight = canvasOf({100, 50, 400, 100}, {0, 0, 1000, 150});
    const auto squeezed = presetCrop(
        {.projection = Projection::Panini, .crop = CropMode::Aspect, .aspectWidth = 2, .aspectHeight = 1, .fillEdges = true},
        tight, {100, 50});
    ASSERT_TRUE(squeezed);
    EXPECT_EQ(*squeezed, cv::Rect(150, 0, 300, 150));
    // A rectangle is given at full size: half the scale, half the rectangle.
    const Canvas half = canvasOf({50, 25, 200, 50}, {-500, -250, 1000, 500}, 0.5);
    EXPECT_EQ(presetCrop({.crop = CropMode::Rect, .cropRect = {10, 20, 30, 40}}, half, {100, 50}), cv::Rect(55, 35, 15, 20));

    EXPECT_EQ(largestWithAspect({0, 0, 400, 100}, 1, 1), cv::Rect(150, 0, 100, 100));
    EXPECT_EQ(largestWithAspect({10, 10, 100, 400}, 2, 1), cv::Rect(10, 185, 100, 50));
}

// A composed canvas with an uncovered wedge: each crop mode and the filling.
TEST(Framing, FinishedCanvasCropFillAndTransparency) {
    cv::Mat panorama(120, 200, CV_8UC3);
    cv::RNG(7).fill(panorama, cv::RNG::UNIFORM, cv::Scalar::all(40), cv::Scalar::all(220));
    cv::Mat coverage(panorama.size(), CV_8U, cv::Scalar(255));
    std::vector<cv::Point> wedge{{0, 0}, {60, 0}, {0, 50}};
    cv::fillPoly(coverage, std::vector<std::vector<cv::Point>>{wedge}, cv::Scalar(0));
    panorama.setTo(cv::Scalar::all(0), coverage == 0);
    const Canvas canvas = canvasOf({0, 0, 200, 120}, {-500, -500, 1000, 1000});

    // The default: the border crop, opaque, as the plain engine hands it on.
    const FramedResult plain = finishFramed(panorama, coverage, canvas, Framing{}, std::nullopt);
    const cv::Mat expected = bordercrop::finishPanorama(panorama);
    ASSERT_EQ(plain.bgra.size(), expected.size());
    EXPECT_EQ(cv::norm(plain.bgra, expected, cv::NORM_INF), 0);

    // None: the whole canvas, transparent where uncovered, the background beneath.
    const Framing none{.crop = CropMode::None, .background = cv::Scalar(10, 20, 30)};
    const FramedResult whole = finishFramed(panorama, coverage, canvas, none, std::nullopt);
    ASSERT_EQ(whole.bgra.size(), panorama.size());
    cv::Mat alpha;
    cv::extractChannel(whole.bgra, alpha, 3);
    EXPECT_EQ(cv::norm(alpha, coverage, cv::NORM_INF), 0);
    EXPECT_EQ(whole.bgra.at<cv::Vec4b>(2, 2), cv::Vec4b(10, 20, 30, 0));
    EXPECT_EQ(whole.bgra.at<cv::Vec4b>(100, 150)[3], 255);
    EXPECT_TRUE(whole.invented.empty());

    // Filled: opaque everywhere, no black left, the outline round the wedge.
    const Framing filled{.crop = CropMode::None, .fillEdges = true};
    const FramedResult fill = finishFramed(panorama, coverage, canvas, filled, std::nullopt);
    cv::extractChannel(fill.bgra, alpha, 3);
    EXPECT_EQ(cv::countNonZero(alpha != 255), 0);
    cv::Mat grey;
    cv::cvtColor(fill.bgra, grey, cv::COLOR_BGRA2GRAY);
    EXPECT_EQ(cv::countNonZero(grey(cv::Rect(0, 0, 30, 20)) < 20), 0) << "the wedge is filled, not black";
    ASSERT_EQ(fill.invented.size(), 1u);
    EXPECT_GT(cv::pointPolygonTest(fill.invented[0], cv::Point2f(10, 10), false), 0);
    EXPECT_LT(cv::pointPolygonTest(fill.invented[0], cv::Point2f(150, 100), false), 0);
    // What was covered is untouched.
    cv::Mat bgr;
    cv::cvtColor(fill.bgra, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(bgr, panorama, cv::NORM_INF, coverage), 0);

    // A preset reaching past the canvas: the part beyond is uncovered too.
    const FramedResult beyond =
        finishFramed(panorama, coverage, canvas, Framing{.crop = CropMode::Rect}, cv::Rect(150, 100, 50, 20));
    EXPECT_EQ(beyond.crop, cv::Rect(150, 100, 50, 20));
    // An aspect without filling comes out of the border crop, opaque.
    const FramedResult square =
        finishFramed(panorama, coverage, canvas, Framing{.crop = CropMode::Aspect, .aspectWidth = 1, .aspectHeight = 1},
                     std::nullopt);
    EXPECT_EQ(square.bgra.cols, square.bgra.rows);
    cv::extractChannel(square.bgra, alpha, 3);
    EXPECT_EQ(cv::countNonZero(alpha != 255), 0);
}

}  // namespace
