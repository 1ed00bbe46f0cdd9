/*
 * Turns a composed panorama and its coverage mask into the BGRA image handed on, cut to the
 * rectangle the framing asks for. presetCrop works out a rectangle in canvas coordinates before
 * composing, and holdCrop widens canvas.roi so that rectangle gets composed. finishFramed takes a
 * preset back into panorama coordinates by subtracting canvas.roi's corner; without a preset it
 * asks the border crop and then trims or narrows that rectangle. Uncovered pixels are then
 * invented, painted with the background and made transparent, or left opaque inside the border
 * crop's rectangle.
 */
#include "stitch/framedresult.h"

#include "imageio/tiledimage.h"
#include "stitch/bordercrop.h"
#include "stitch/filledges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// `rect` of `image`, with `outside` where it reaches past the image.
cv::Mat cutOut(const cv::Mat& image, cv::Rect rect, cv::Scalar outside) {
    // Filled with `outside` first, so any part of `rect` past the image keeps that value; only the
    // overlap is copied, shifted into `out`'s own coordinates. E.g. rect (-5,0,10,10) on an 8x8
    // image: the overlap (0,0,5,8) lands at (5,0) in `out`.
    cv::Mat out(rect.size(), image.type(), outside);
    const cv::Rect overlap = rect & cv::Rect(0, 0, image.cols, image.rows);
    if (!overlap.empty()) image(overlap).copyTo(out(overlap - rect.tl()));
    return out;
}

// A rectangle of w:h and `size`'s area at most, its centre kept, moved
// (and, if it must, shrunk) to lie within `field`.
cv::Rect fitInField(cv::Point2d centre, double width, double height, cv::Rect field) {
    // One factor for both sides keeps w:h, and it only shrinks. E.g. 200x100 in a 100x50 field:
    // factor 0.5, giving 100x50.
    const double shrink = std::min({1.0, field.width / width, field.height / height});
    width *= shrink;
    height *= shrink;
    const int w = std::clamp(int(std::lround(width)), 1, field.width);
    const int h = std::clamp(int(std::lround(height)), 1, field.height);
    int x = int(std::lround(centre.x - w / 2.0)), y = int(std::lround(centre.y - h / 2.0));
    // Centred first, then moved just far enough to lie within the field.
    x = std::clamp(x, field.x, field.x + field.width - w);
    y = std::clamp(y, field.y, field.y + field.height - h);
    return {x, y, w, h};
}

// The border crop searches at half size and may keep a sliver of the
// uncovered frame along an edge; edges with uncovered pixels are moved in,
// a few pixels at most.
cv::Rect trimUncoveredEdges(cv::Rect rect, const cv::Mat& coverage) {
    rect &= cv::Rect(0, 0, coverage.cols, coverage.rows);
    constexpr int kMostPerSide = 4;
    auto bare = [&](cv::Rect line) { return !line.empty() && cv::countNonZero(coverage(line)) < line.area(); };
    // Each side moves in at most kMostPerSide pixels and never below a size of 2. Rows go first,
    // so the columns are then tested over the trimmed height.
    for (int i = 0; i < kMostPerSide && rect.height > 2 && bare({rect.x, rect.y, rect.width, 1}); ++i) {
        ++rect.y;
        --rect.height;
    }
    for (int i = 0; i < kMostPerSide && rect.height > 2 && bare({rect.x, rect.br().y - 1, rect.width, 1}); ++i) --rect.height;
    for (int i = 0; i < kMostPerSide && rect.width > 2 && bare({rect.x, rect.y, 1, rect.height}); ++i) {
        ++rect.x;
        --rect.width;
    }
    for (int i = 0; i < kMostPerSide && rect.width > 2 && bare({rect.br().x - 1, rect.y, 1, rect.height}); ++i) --rect.width;
    return rect;
}

}  // namespace

cv::Rect largestWithAspect(cv::Rect within, double w, double h) {
    if (within.empty() || !(w > 0) || !(h > 0)) return within;
    double width = within.width, height = width * h / w;
    if (height > within.height) {
        height = within.height;
        width = height * w / h;
    }
    const int iw = std::clamp(int(std::floor(width)), 1, within.width);
    const int ih = std::clamp(int(std::floor(height)), 1, within.height);
    return {within.x + (within.width - iw) / 2, within.y + (within.height - ih) / 2, iw, ih};
}

std::optional<cv::Rect> presetCrop(const Framing& framing, const Canvas& canvas, cv::Point fullPhotosOrigin) {
    if (canvas.photos.empty()) return std::nullopt;
    if (framing.crop == CropMode::Rect && !framing.cropRect.empty()) {
        // Full-size pixels from the whole canvas's corner, into this canvas's scale.
        const double k = canvas.composeScale;
        const cv::Rect2d full(framing.cropRect.x + fullPhotosOrigin.x, framing.cropRect.y + fullPhotosOrigin.y,
                              framing.cropRect.width, framing.cropRect.height);
        // Corners are rounded separately. E.g. cropRect (100,50,400,300), origin (0,0),
        // composeScale 0.5: corners (50,25) and (250,175).
        const cv::Point tl(int(std::lround(full.x * k)), int(std::lround(full.y * k)));
        const cv::Point br(int(std::lround((full.x + full.width) * k)), int(std::lround((full.y + full.height) * k)));
        const cv::Rect inside = cv::Rect(tl, br) & canvas.field;
        if (inside.empty()) return std::nullopt;
        return inside;
    }
    if (framing.crop == CropMode::Aspect && framing.fillEdges && framing.aspectWidth > 0 && framing.aspectHeight > 0) {
        // 2:1 of the whole sphere is the sphere itself.
        const bool wholeSphere = framing.projection == Projection::Spherical && (framing.fov <= 0 || framing.fov >= 360);
        if (wholeSphere && framing.aspectWidth == 2 * framing.aspectHeight && !canvas.field.empty()) return canvas.field;
        const cv::Rect& p = canvas.photos;
        // Finds the smallest w:h rectangle that holds all the photos, sizing by width first and by
        // height if that leaves it too short. E.g. photos 400x100 at 1:1 give 400x400.
        double width = p.width, height = width * framing.aspectHeight / framing.aspectWidth;
        if (height < p.height) {
            height = p.height;
            width = height * framing.aspectWidth / framing.aspectHeight;
        }
        const cv::Point2d centre(p.x + p.width / 2.0, p.y + p.height / 2.0);
        return fitInField(centre, width, height, canvas.field.empty() ? p : canvas.field);
    }
    return std::nullopt;
}

void holdCrop(Canvas& canvas, cv::Rect crop) {
    // finishFramed subtracts roi's corner from the preset, so the roi must not change between
    // holdCrop and finishFramed.
    canvas.roi = canvas.roi.empty() ? crop : (canvas.roi | crop);
}

FramedResult finishFramed(const cv::Mat& panorama, const cv::Mat& coverage, const Canvas& canvas,
                          const Framing& framing, std::optional<cv::Rect> preset) {
    FramedResult out;
    if (framing.isDefault() || coverage.empty()) {
        out.bgra = bordercrop::finishPanorama(panorama, &out.crop);
        return out;
    }
    const cv::Rect whole(0, 0, panorama.cols, panorama.rows);
    cv::Rect rect = whole;
    bool clean = false;   // the border crop's rectangle or a part of it: opaque
    if (preset) {
        // The panorama starts at canvas.roi's corner on the canvas.
        rect = *preset - canvas.roi.tl();
    } else if (framing.crop == CropMode::Auto || framing.crop == CropMode::Aspect) {
        if (const auto found = bordercrop::cropRect(panorama)) {
            // cropRect works on the panorama framed by kBorder pixels, so its rectangle is shifted
            // back. When nothing is found, rect stays the whole panorama and clean stays false.
            rect = trimUncoveredEdges(*found - cv::Point(bordercrop::kBorder, bordercrop::kBorder), coverage);
            clean = true;
        }
        // Narrowed inside the border crop's rectangle. None mode, and Rect without a preset, keep
        // the whole panorama.
        if (framing.crop == CropMode::Aspect) rect = largestWithAspect(rect, framing.aspectWidth, framing.aspectHeight);
    }
    out.crop = rect;
    if (clean && !framing.fillEdges && (rect & whole) == rect) {
        // The border crop's rectangle holds no uncovered pixel: opaque, in one pass.
        cv::cvtColor(panorama(rect), out.bgra, cv::COLOR_BGR2BGRA);
        return out;
    }
    // Parts of rect past the panorama take the frame colour and get coverage 0.
    cv::Mat bgr = cutOut(panorama, rect, DiskPanorama::frameColour());
    cv::Mat covered = cutOut(coverage.empty() ? cv::Mat(panorama.size(), CV_8U, cv::Scalar(255)) : coverage, rect,
                             cv::Scalar(0));
    cv::Mat uncovered = covered == 0;
    // Alpha and the background colour are given in 8 bits; a deep panorama
    // has them at its own depth.
    const double toDepth = panorama.depth() == CV_16U ? 257.0 : 1.0;
    cv::Mat alpha;
    if (framing.fillEdges) {
        inventUncovered(bgr, uncovered);
        out.invented = inventedOutline(uncovered);
        alpha = cv::Mat(bgr.size(), panorama.depth(), cv::Scalar(255 * toDepth));
    } else if (clean) {
        alpha = cv::Mat(bgr.size(), panorama.depth(), cv::Scalar(255 * toDepth));
    } else {
        // Alpha follows coverage scaled to the panorama's depth, so partly covered pixels come out
        // partly transparent.
        bgr.setTo(framing.background * toDepth, uncovered);
        covered.convertTo(alpha, panorama.depth(), toDepth);
    }
    cv::Mat channels[4];
    cv::split(bgr, channels);
    channels[3] = alpha;
    cv::merge(channels, 4, out.bgra);
    return out;
}
