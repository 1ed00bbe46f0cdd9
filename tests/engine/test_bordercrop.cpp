/*
 * Checks bordercrop's crop search against literalcrop's reference implementation on generated
 * masks and panoramas. All inputs come from cv::RNG with fixed seeds, so every run sees the same
 * cases. Random masks compare the shrink-and-double step result for result. Random ragged
 * panoramas and named edge cases compare whole crops, including return status. A final test feeds
 * CoverageCrop a panorama in bands of rows and requires the same rectangle that cropRect finds on
 * the whole image.
 */
#include "stitch/bordercrop.h"
#include "support/literalcrop.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

// A textured panorama-like image: everything covered (grey above 0).
cv::Mat texture(cv::Size size, cv::RNG& rng) {
    // Each channel is drawn from 20..254 (the upper bound is exclusive), so no pixel is black;
    // black appears only where a test paints it.
    cv::Mat img(size, CV_8UC3);
    rng.fill(img, cv::RNG::UNIFORM, cv::Scalar::all(20), cv::Scalar::all(255));
    return img;
}

// A random half-size mask: a covered blob with uncovered holes, islands,
// thin lines and in-between edge values, sometimes running off the image.
cv::Mat randomMask(cv::RNG& rng) {
    // Each side is 3..119 pixels, small enough to give edge-touching and vanishing cases often.
    const cv::Size size(rng.uniform(3, 120), rng.uniform(3, 120));
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    // The shape is 0..3: a rectangle, an ellipse, the whole image, or a quadrilateral.
    const int shape = rng.uniform(0, 4);
    const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
    if (shape == 0) {
        // The origin may start 5 pixels before the image and the size may reach 10 past it;
        // cv::rectangle clips, so the blob can run off any edge.
        cv::rectangle(m, cv::Rect(rng.uniform(-5, size.width), rng.uniform(-5, size.height), rng.uniform(1, size.width + 10),
                                  rng.uniform(1, size.height + 10)),
                      255, cv::FILLED);
    } else if (shape == 1) {
        cv::ellipse(m, c, cv::Size(rng.uniform(1, size.width), rng.uniform(1, size.height)), rng.uniform(0, 180), 0, 360,
                    255, cv::FILLED);
    } else if (shape == 2) {
        m.setTo(255);   // the whole image covered, holes decide
    } else {
        std::vector<cv::Point> quad;
        for (int i = 0; i < 4; ++i) quad.emplace_back(rng.uniform(-3, size.width + 3), rng.uniform(-3, size.height + 3));
        cv::fillConvexPoly(m, quad, 255);
    }
    const int holes = rng.uniform(0, 4);
    for (int i = 0; i < holes; ++i) {
        const cv::Point h(rng.uniform(0, size.width), rng.uniform(0, size.height));
        // rng.uniform(0, 2) gives 0 or 1: on 1 the hole is fully uncovered (0), on 0 it gets an
        // in-between value 1..254.
        cv::circle(m, h, rng.uniform(0, 6), rng.uniform(0, 2) ? 0 : rng.uniform(1, 255), cv::FILLED);
    }
    if (rng.uniform(0, 3) == 0) {   // a separate island
        cv::circle(m, cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height)), rng.uniform(0, 4), 255, cv::FILLED);
    }
    if (rng.uniform(0, 3) == 0) {   // a thin uncovered line
        cv::line(m, cv::Point(rng.uniform(0, size.width), 0), cv::Point(rng.uniform(0, size.width), size.height - 1), 0, 1);
    }
    const int specks = rng.uniform(0, 8);   // in-between values, as linear halving leaves on edges
    for (int i = 0; i < specks; ++i) m.at<uint8_t>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = uint8_t(rng.uniform(1, 255));
    return m;
}

// Chains the two fast steps; when shrinkToCovered finds nothing, the result is nullopt without
// calling doubledRect.
std::optional<cv::Rect> fastShrinkAndDouble(const cv::Mat& mask, cv::Rect first) {
    const auto inner = bordercrop::shrinkToCovered(mask, first);
    if (!inner) return std::nullopt;
    return bordercrop::doubledRect(*inner, mask.size());
}

// Turns optionals into strings so ASSERT_EQ can compare them and print both on failure, with
// "none" for nullopt.
std::string describe(const std::optional<cv::Rect>& r) {
    if (!r) return "none";
    return cv::format("[%d,%d %dx%d]", r->x, r->y, r->width, r->height);
}

TEST(BorderCropSearch, MatchesErosionLoopOnRandomMasks) {
    // The counters below are checked at the end; they only hold for this seed's 600 masks.
    cv::RNG rng(7);
    int compared = 0, vanished = 0, unending = 0;
    for (int i = 0; i < 600; ++i) {
        const cv::Mat mask = randomMask(rng);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        // largestContourIndex returns -1 when no contour qualifies, which forces the arbitrary
        // rectangle branch.
        const int index = bordercrop::largestContourIndex(contours);
        // Mostly the real first rectangle; sometimes an arbitrary one, edges included.
        cv::Rect first = index >= 0 && rng.uniform(0, 4) != 0
                             ? cv::boundingRect(contours[size_t(index)])
                             : cv::Rect(cv::Point(rng.uniform(0, mask.cols), rng.uniform(0, mask.rows)),
                                        cv::Point(rng.uniform(0, mask.cols) + 1, rng.uniform(0, mask.rows) + 1));
        // The arbitrary rectangle's corners can share an x or y (e.g. x 4 and 3+1), giving zero
        // width or height; those are skipped.
        if (first.empty()) continue;
        // The third argument bounds the reference's loop at the longer side plus 2.
        const auto expected = literalcrop::shrinkAndDouble(mask, first, std::max(mask.cols, mask.rows) + 2);
        const auto actual = fastShrinkAndDouble(mask, first);
        ASSERT_EQ(describe(actual), describe(expected)) << "mask " << i << " " << mask.cols << "x" << mask.rows
                                                          << " first " << describe(first);
        ++compared;
        if (!expected) ++vanished;
        // A first rectangle covering the whole mask that still comes to nothing counts as
        // "unending".
        const bool whole = first == cv::Rect(0, 0, mask.cols, mask.rows);
        if (whole && !expected) ++unending;
    }
    // The generator must reach every kind of outcome for the comparison to mean much.
    EXPECT_GT(compared, 500);
    // Requiring many vanished results and many surviving ones stops an always-none or never-none
    // search from passing.
    EXPECT_GT(vanished, 20);
    EXPECT_GT(compared - vanished, 150);
    EXPECT_GT(unending, 0);
}

// Whole crops against the reference on panoramas with ragged black borders.
TEST(BorderCrop, MatchesReferenceOnRandomPanoramas) {
    // Seed 11 gives 60 panoramas of 20..399 by 20..299 pixels.
    cv::RNG rng(11);
    for (int i = 0; i < 60; ++i) {
        const cv::Size size(rng.uniform(20, 400), rng.uniform(20, 300));
        cv::Mat pano = texture(size, rng);
        // Black outside a random quadrilateral, like a warped panorama.
        cv::Mat outside(size, CV_8UC1, cv::Scalar(255));
        // Corners come from the outer thirds of each side, so the quadrilateral always spans the
        // centre. Filling it with 0 in an all-255 mask leaves 255 only outside it, and that
        // outside is blackened.
        std::vector<cv::Point> quad{{rng.uniform(0, size.width / 3), rng.uniform(0, size.height / 3)},
                                    {rng.uniform(2 * size.width / 3, size.width), rng.uniform(0, size.height / 3)},
                                    {rng.uniform(2 * size.width / 3, size.width), rng.uniform(2 * size.height / 3, size.height)},
                                    {rng.uniform(0, size.width / 3), rng.uniform(2 * size.height / 3, size.height)}};
        cv::fillConvexPoly(outside, quad, 0);
        pano.setTo(cv::Scalar::all(0), outside);
        if (rng.uniform(0, 2)) cv::circle(pano, {rng.uniform(0, size.width), rng.uniform(0, size.height)}, rng.uniform(0, 8), cv::Scalar::all(0), cv::FILLED);
        // Twenty scattered black pixels act like stray uncovered points inside the covered area.
        for (int s = 0; s < 20; ++s) pano.at<cv::Vec3b>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = {0, 0, 0};

        cv::Mat expected, actual;
        const int expectedStatus = literalcrop::cropBorder(pano, expected);
        const int actualStatus = bordercrop::cropBorder(pano, actual);
        ASSERT_EQ(actualStatus, expectedStatus) << "panorama " << i;
        ASSERT_EQ(actual.size(), expected.size()) << "panorama " << i;
        // Pixels are compared only on success; on failure both must still agree on status and
        // output size.
        if (expectedStatus == 0) {
            ASSERT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0) << "panorama " << i;
        }
    }
}

// One named panorama, its builder, and the status both cropBorder versions must return: 0 for a
// crop, -1 for none.
struct EdgeCase {
    const char* name;
    cv::Mat (*make)();
    int status;
};

cv::Mat fullyCovered() { cv::RNG rng(1); return texture({121, 77}, rng); }
cv::Mat allBlack() { return cv::Mat::zeros(60, 90, CV_8UC3); }
cv::Mat holeAtCentre() {
    cv::RNG rng(2);
    cv::Mat m = texture({100, 80}, rng);
    cv::rectangle(m, cv::Rect(44, 34, 12, 12), cv::Scalar::all(0), cv::FILLED);
    return m;
}
cv::Mat singleBlackPixels() {
    cv::RNG rng(3);
    cv::Mat m = texture({90, 70}, rng);
    for (int i = 0; i < 30; ++i) m.at<cv::Vec3b>(rng.uniform(0, 70), rng.uniform(0, 90)) = {0, 0, 0};
    return m;
}
cv::Mat darkButCovered() {
    // Grey value 1 everywhere except a black frame: all of the inside counts.
    cv::Mat m(64, 96, CV_8UC3, cv::Scalar(0, 1, 1));
    cv::rectangle(m, cv::Rect(0, 0, 96, 64), cv::Scalar::all(0), 4);
    return m;
}
// Two textured blocks, 40x40 (area 1600) and 120x60 (area 7200), separated by black; the second
// must win.
cv::Mat twoAreas() {
    cv::RNG rng(4);
    cv::Mat m = cv::Mat::zeros(80, 200, CV_8UC3);
    texture({40, 40}, rng).copyTo(m(cv::Rect(5, 20, 40, 40)));
    texture({120, 60}, rng).copyTo(m(cv::Rect(70, 10, 120, 60)));
    return m;
}
cv::Mat oddSizes() {
    cv::RNG rng(5);
    cv::Mat m = texture({333, 151}, rng);
    // One circle is centred on the top-left corner and one on the point just past the bottom-right
    // corner, so both corners are cut unevenly on an odd-sized image.
    cv::circle(m, {0, 0}, 40, cv::Scalar::all(0), cv::FILLED);
    cv::circle(m, {333, 151}, 25, cv::Scalar::all(0), cv::FILLED);
    return m;
}

TEST(BorderCrop, EdgeCasesAgreeWithReference) {
    const EdgeCase cases[] = {
        {"no black pixel: the whole panorama less a margin", fullyCovered, 0},
        {"black everywhere: no region", allBlack, -1},
        {"black hole at the centre: the rectangle vanishes", holeAtCentre, -1},
        {"single black pixels are filtered away", singleBlackPixels, 0},
        {"dark content of grey 1 counts as covered", darkButCovered, 0},
        {"several areas: the largest wins", twoAreas, 0},
        {"odd width and height", oddSizes, 0},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat pano = c.make();
        // A 3x3 image of 9s stands in for the caller's output; on failure it must come back
        // unchanged.
        const cv::Mat untouched(3, 3, CV_8UC3, cv::Scalar(9, 9, 9));
        cv::Mat expected = untouched.clone(), actual = untouched.clone();
        ASSERT_EQ(literalcrop::cropBorder(pano, expected), c.status);
        ASSERT_EQ(bordercrop::cropBorder(pano, actual), c.status);
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0);
        if (c.status != 0) {
            EXPECT_EQ(cv::norm(actual, untouched, cv::NORM_INF), 0) << "output must stay as given";
        }
    }
}

TEST(BorderCrop, KeepsPixelsOfTheLargestArea) {
    const cv::Mat pano = twoAreas();
    cv::Mat out;
    ASSERT_EQ(bordercrop::cropBorder(pano, out), 0);
    // The cut lies inside the larger block (x 70..189): no black anywhere in it.
    cv::Mat grey;
    cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
    // countNonZero equal to total means no grey pixel is 0, so the cut never reaches the black gap
    // or the small block.
    EXPECT_EQ(cv::countNonZero(grey), grey.total());
    EXPECT_LE(out.cols, 120);
    // The larger block is 120 wide; at least 100 must remain after the margin and any shrink.
    EXPECT_GE(out.cols, 100);
}

TEST(FinishPanorama, HandsOnTheWholePanoramaWhenTheCropFindsNothing) {
    // The centre hole makes the crop fail (status -1 in the edge cases), so finishPanorama must
    // return the whole panorama with an alpha channel added.
    const cv::Mat pano = holeAtCentre();
    const cv::Mat result = bordercrop::finishPanorama(pano);
    ASSERT_EQ(result.type(), CV_8UC4);
    cv::Mat bgr;
    cv::cvtColor(result, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(bgr, pano, cv::NORM_INF), 0);

    const cv::Mat cropped = bordercrop::finishPanorama(fullyCovered());
    EXPECT_LT(cropped.cols, fullyCovered().cols);
    // The reshape gives one row per pixel and four columns, so column 3 is alpha; no pixel may
    // have alpha other than 255.
    EXPECT_EQ(cv::countNonZero(cropped.reshape(1, int(cropped.total())).col(3) != 255), 0);
}

TEST(LargestContourIndex, PicksFirstStrictlyLargestPositiveArea) {
    using C = std::vector<cv::Point>;
    const C square2{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    const C square3{{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    const C line{{0, 0}, {5, 0}};
    const C reversed3{{0, 3}, {3, 3}, {3, 0}, {0, 0}};   // clockwise: area counts unsigned
    struct Case { std::vector<C> contours; int expected; };
    // Empty input or only a zero-area line gives -1. Area 9 beats 4 at index 1. Two contours of
    // area 9 keep the first, index 0. The clockwise square at index 1 wins because area is taken
    // unsigned.
    const Case cases[] = {
        {{}, -1},
        {{line}, -1},
        {{square2, square3, line}, 1},
        {{square3, reversed3}, 0},
        {{line, reversed3, square2}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(bordercrop::largestContourIndex(c.contours), c.expected);
}

}  // namespace

namespace {

// The crop of a large panorama sees it only as bands of rows, and keeps a
// byte of coverage per pixel: the rectangle must be the whole image's.
TEST(CoverageCrop, FindsTheWholeImagesRectangleFromBandsOfRows) {
    // The same generator makes the panoramas and later chooses the band heights, so both are fixed
    // by seed 17.
    cv::RNG rng(17);
    std::vector<cv::Mat> panoramas{fullyCovered(), allBlack(), holeAtCentre(), singleBlackPixels(), darkButCovered(),
                                   twoAreas(), oddSizes()};
    for (int i = 0; i < 40; ++i) {
        const cv::Size size(rng.uniform(20, 300), rng.uniform(20, 260));
        cv::Mat pano = texture(size, rng);
        cv::Mat outside(size, CV_8UC1, cv::Scalar(255));
        std::vector<cv::Point> quad{{rng.uniform(0, size.width / 3), rng.uniform(0, size.height / 3)},
                                    {rng.uniform(2 * size.width / 3, size.width), rng.uniform(0, size.height / 3)},
                                    {rng.uniform(2 * size.width / 3, size.width), rng.uniform(2 * size.height / 3, size.height)},
                                    {rng.uniform(0, size.width / 3), rng.uniform(2 * size.height / 3, size.height)}};
        cv::fillConvexPoly(outside, quad, 0);
        pano.setTo(cv::Scalar::all(0), outside);
        panoramas.push_back(pano);
    }
    for (size_t i = 0; i < panoramas.size(); ++i) {
        const cv::Mat& pano = panoramas[i];
        bordercrop::CoverageCrop crop(pano.size());
        for (int y = 0; y < pano.rows;) {
            // Each band is 1..39 rows, trimmed to what is left. For example, 50 rows with draws 30
            // and 35 give bands of 30 and 20, so the bands cover every row exactly once.
            const int rows = std::min(pano.rows - y, rng.uniform(1, 40));
            crop.addRows(pano.rowRange(y, y + rows));
            y += rows;
        }
        // The whole-image cropRect is the reference; the banded result must match both presence
        // and rectangle.
        const auto expected = bordercrop::cropRect(pano);
        const auto actual = crop.cropRect();
        ASSERT_EQ(actual.has_value(), expected.has_value()) << "panorama " << i;
        if (expected) {
            EXPECT_EQ(*actual, *expected) << "panorama " << i;
        }
    }
}

}  // namespace
