/*
 * Reference border crop: the panorama is framed with a 10-pixel border and turned into a half-size
 * coverage mask. The bounding box of the mask's largest outer contour is eroded until it lies
 * inside the mask, then doubled back to framed coordinates and cut from the framed image.
 * halfCoverageMask and shrinkAndDouble expose the two halves for tests.
 */
#include "support/literalcrop.h"

#include <opencv2/imgproc.hpp>

namespace literalcrop {

namespace {

// Gives -1 when no contour has positive area; on equal areas the first one wins.
int largestContourIndex(const std::vector<std::vector<cv::Point>>& contours) {
    int index = -1;
    double largest = 0.0;
    for (size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > largest) {
            largest = area;
            index = int(i);
        }
    }
    return index;
}

cv::Mat framed(const cv::Mat& panorama) {
    cv::Mat bordered;
    // The border's grey value is 0.114, which rounds to 0, so the frame counts as uncovered.
    cv::copyMakeBorder(panorama, bordered, 10, 10, 10, 10, cv::BORDER_CONSTANT, cv::Scalar(1, 0, 0, 0));
    return bordered;
}

cv::Mat maskOfFramed(const cv::Mat& bordered) {
    cv::Mat grey;
    cv::cvtColor(bordered, grey, cv::COLOR_BGR2GRAY);
    cv::medianBlur(grey, grey, 7);
    // Threshold 0 turns every non-zero grey into 255.
    cv::threshold(grey, grey, 0, 255, cv::THRESH_BINARY);
    cv::resize(grey, grey, cv::Size(grey.cols / 2, grey.rows / 2), 0, 0, cv::INTER_LINEAR);
    return grey;
}

}  // namespace

cv::Mat halfCoverageMask(const cv::Mat& panorama) {
    return maskOfFramed(framed(panorama));
}

std::optional<cv::Rect> shrinkAndDouble(const cv::Mat& mask, cv::Rect first, int maxPasses) {
    cv::Mat rectMask = cv::Mat::zeros(mask.rows, mask.cols, CV_8UC1);
    cv::rectangle(rectMask, first, cv::Scalar(255, 255, 255, 0), -1, cv::LINE_8, 0);
    cv::Mat inner = rectMask.clone();
    cv::Mat diff = rectMask.clone();
    int passes = 0;
    while (cv::countNonZero(diff) > 0) {
        // Each pass of the default 3×3 kernel shrinks the rectangle by one pixel per side;
        // erosion's default border value keeps the mask edge from eating into it.
        if (++passes > maxPasses) return std::nullopt;
        cv::erode(inner.clone(), inner, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        cv::subtract(inner, mask, diff, cv::noArray(), -1);
    }
    // A 100×80 panorama frames to 120×100, halves to 60×50 and doubles back to 120×100; odd sizes
    // lose a pixel.
    cv::resize(inner, inner, cv::Size(mask.cols * 2, mask.rows * 2), 0, 0, cv::INTER_LINEAR);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(inner, contours, hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
    const int j = largestContourIndex(contours);
    // An empty first rectangle skips the loop and leaves no contour, so this returns nothing.
    if (j < 0) return std::nullopt;
    return cv::boundingRect(contours[size_t(j)]);
}

int cropBorder(const cv::Mat& panorama, cv::Mat& output) {
    const cv::Mat bordered = framed(panorama);
    const cv::Mat mask = maskOfFramed(bordered);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
    const int i = largestContourIndex(contours);
    if (i < 0) return -1;
    const auto rect = shrinkAndDouble(mask, cv::boundingRect(contours[size_t(i)]));
    if (!rect) return -1;
    // Returns 0 with the crop, or -1 when no contour or rectangle was found.
    output = bordered(*rect).clone();
    return 0;
}

}  // namespace literalcrop
