#include "stitch/composition.h"

#include "stitch/blending.h"
#include "stitch/seams.h"
#include "stitch/warping.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

#include <future>

namespace {

constexpr int kBandRows = 64;   // rows per task when a photo is warped on several cores

// A photo at the depth the canvas is composed in: an 8-bit photo of a deep
// set widened (255 becomes 65535), a deep one of an 8-bit look brought down.
cv::Mat atDepth(const cv::Mat& photo, int depth) {
    if (photo.depth() == depth) return photo;
    cv::Mat out;
    photo.convertTo(out, depth, depth == CV_16U ? 257.0 : 1.0 / 257.0);
    return out;
}

}  // namespace

namespace {

// A photo on a canvas of the stitcher's own layout: the seam plan's gains
// and seam masks lie on a canvas like it (at seam scale), and are spread
// over the photo's rectangle as cv::Stitcher::composePanorama does.
void warpOntoPlan(const Canvas& canvas, const SeamPlan& seams, const std::vector<cv::Mat>& gains, int i,
                  const cv::Mat& photo, const cv::Mat& coverage, const Progress& progress, WarpedPhoto& out) {
    const PhotoWarp warp(canvas, i, canvas.cameras[size_t(i)].R);
    const cv::Rect roi = warp.roi();

    // The gains at full size as the compensator makes them (one resize of the
    // whole map: its rows depend on the whole height), applied band by band.
    cv::Mat gain;
    if (gains[size_t(i)].size() == roi.size()) gain = gains[size_t(i)];
    else cv::resize(gains[size_t(i)], gain, roi.size(), 0, 0, cv::INTER_LINEAR);

    const int bands = (roi.height + kBandRows - 1) / kBandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            progress.check();
            const int y0 = b * kBandRows, y1 = std::min(roi.height, y0 + kBandRows);
            cv::Mat image = out.image.rowRange(y0, y1), mask = out.mask.rowRange(y0, y1);
            cv::Mat warpedImage, warpedMask;
            warp.warpRows(photo, coverage, y0, y1, warpedImage, warpedMask);
            cv::Mat gain3;
            const cv::Mat g = gain.rowRange(y0, y1);
            cv::merge(std::vector<cv::Mat>{g, g, g}, gain3);
            cv::multiply(warpedImage, gain3, image, 1, image.type());
            warpedMask.copyTo(mask);
        }
    }, double(bands));
    gain.release();
    progress.check();

    cv::Mat dilated, seamMask;
    cv::dilate(seams.masks[size_t(i)], dilated, cv::Mat());
    cv::resize(dilated, seamMask, roi.size(), 0, 0, cv::INTER_LINEAR_EXACT);
    cv::bitwise_and(seamMask, out.mask, out.mask);
}

// A photo on a canvas of another projection or turn: each output pixel takes
// the gain and seam weight of the photo pixel it shows (SeamPlan::photoGains,
// photoSeams), looked up through the same maps as its colour.
void warpThroughPhoto(const Canvas& canvas, const SeamPlan& seams, int i, const cv::Mat& photo,
                      const cv::Mat& coverage, const Progress& progress, WarpedPhoto& out) {
    const PhotoWarp warp(canvas, i, canvas.cameras[size_t(i)].R);
    const cv::Rect roi = warp.roi();
    const cv::Mat& photoGain = seams.photoGains[size_t(i)];
    const cv::Mat& photoSeam = seams.photoSeams[size_t(i)];
    // From a pixel of the photo as warped to one of its seam-scale maps, centres on centres.
    const float sx = float(photoGain.cols) / float(photo.cols), sy = float(photoGain.rows) / float(photo.rows);
    const int bands = (roi.height + kBandRows - 1) / kBandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            progress.check();
            const int y0 = b * kBandRows, y1 = std::min(roi.height, y0 + kBandRows);
            cv::Mat xmap, ymap;
            warp.buildMaps(y0, y1, xmap, ymap);
            cv::Mat warpedImage, warpedMask;
            warp.remapRows(photo, coverage, xmap, ymap, warpedImage, warpedMask);
            cv::Mat gx, gy;
            xmap.convertTo(gx, CV_32F, sx, 0.5 * sx - 0.5);
            ymap.convertTo(gy, CV_32F, sy, 0.5 * sy - 0.5);
            cv::Mat gain, seam;
            cv::remap(photoGain, gain, gx, gy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            cv::remap(photoSeam, seam, gx, gy, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            cv::Mat gain3;
            cv::merge(std::vector<cv::Mat>{gain, gain, gain}, gain3);
            cv::Mat image = out.image.rowRange(y0, y1), mask = out.mask.rowRange(y0, y1);
            cv::multiply(warpedImage, gain3, image, 1, image.type());
            cv::bitwise_and(seam, warpedMask, mask);
        }
    }, double(bands));
    progress.check();
}

}  // namespace

WarpedPhoto warpPhoto(const Canvas& canvas, const Registration& /*registration*/, const SeamPlan& seams,
                      const std::vector<cv::Mat>& gains, int i, const PhotoAtScale& photoAt, const Progress& progress) {
    WarpedPhoto out;
    const cv::Rect roi(canvas.corners[size_t(i)], canvas.sizes[size_t(i)]);
    out.corner = roi.tl();
    if (roi.empty()) return out;   // out of the projection's field
    cv::Mat photo, coverage;
    photoAt(i, photo, coverage);
    photo = atDepth(photo, canvas.depth());
    progress.check();
    if (coverage.empty()) coverage = cv::Mat(photo.size(), CV_8U, cv::Scalar::all(255));
    out.image.create(roi.size(), CV_MAKETYPE(canvas.depth(), 3));
    out.mask.create(roi.size(), CV_8U);
    if (canvas.framed && !seams.photoGains.empty())
        warpThroughPhoto(canvas, seams, i, photo, coverage, progress, out);
    else
        warpOntoPlan(canvas, seams, gains, i, photo, coverage, progress, out);
    return out;
}

cv::Mat composeCanvas(const Canvas& canvas, const Registration& reg, const SeamPlan& seams,
                      const StitchSettings& settings, const PhotoAtScale& photoAt, Progress& progress, double from,
                      double to, cv::Mat* coverage) {
    const int n = int(reg.kept.size());
    std::vector<cv::Mat> gains;
    seams.compensator->getMatGains(gains);

    BandBlender blender;
    blender.prepare(canvas.roi, BandBlender::bandsFor(canvas.roi, settings.blendBands), canvas.deep);
    auto share = [&](double f) { return from + (to - from) * f; };
    constexpr double kBlendShare = 0.08;   // the final collapse of the pyramid
    const double perPhoto = (1.0 - kBlendShare) / n;

    // Photo i + 1 is warped on another thread while photo i is blended.
    auto warpAsync = [&](int i) {
        return std::async(std::launch::async, [&, i] { return warpPhoto(canvas, reg, seams, gains, i, photoAt, progress); });
    };
    std::future<WarpedPhoto> next = warpAsync(0);
    for (int i = 0; i < n; ++i) {
        // A future from std::async waits for its task when it goes, so an
        // exception here never leaves a warp running on this frame's data.
        WarpedPhoto current = next.get();
        if (i + 1 < n) next = warpAsync(i + 1);
        progress.check();
        if (current.image.empty()) continue;   // out of the canvas's field
        blender.feed(current.image, current.mask, current.corner, &progress, Stage::Composing,
                     share(perPhoto * i), share(perPhoto * (i + 1)));
    }
    cv::Mat blended, blendedMask;
    blender.blend(blended, blendedMask);
    cv::Mat panorama;
    BandBlender::toPhotoDepth(blended, panorama, canvas.deep);
    if (coverage) *coverage = blendedMask;
    progress.stage(Stage::Composing, to);
    return panorama;
}

cv::Mat composePreview(const Canvas& canvas, const Registration& reg, const StitchSettings& settings,
                       const PhotoAtScale& photoAt, Progress& progress, cv::Mat* coverage) {
    CV_Assert(!canvas.deep);
    const size_t n = reg.kept.size();
    std::vector<cv::Mat> images(n), coverages(n);
    std::vector<cv::UMat> warped(n);
    SeamPlan plan;
    plan.corners.resize(n);
    plan.masks.resize(n);
    for (size_t i = 0; i < n; ++i) {
        progress.check();
        const PhotoWarp warp(canvas, int(i), canvas.cameras[i].R);
        cv::Mat image, mask;
        if (warp.roi().empty()) {
            // Out of the projection's field: a pixel that joins nothing.
            image = cv::Mat::zeros(1, 1, CV_8UC3);
            mask = cv::Mat::zeros(1, 1, CV_8U);
        } else {
            // Gains are found on 8 bits; a look is made in 8 bits.
            photoAt(int(i), images[i], coverages[i]);
            images[i] = atDepth(images[i], CV_8U);
            if (coverages[i].empty()) coverages[i] = cv::Mat(images[i].size(), CV_8U, cv::Scalar::all(255));
            warp.warpRows(images[i], coverages[i], 0, warp.roi().height, image, mask);
        }
        plan.corners[i] = warp.roi().tl();
        image.copyTo(warped[i]);
        mask.copyTo(plan.masks[i]);
    }
    plan.compensator = makeGainCompensator(settings, reg.mode);
    plan.compensator->feed(plan.corners, warped, plan.masks);
    warped.clear();
    std::vector<cv::Size> sizes;
    for (const cv::UMat& m : plan.masks) sizes.push_back(m.size());
    cv::detail::VoronoiSeamFinder().find(sizes, plan.corners, plan.masks);
    progress.check();

    const PhotoAtScale same = [&](int i, cv::Mat& photo, cv::Mat& coverage) {
        photo = images[size_t(i)];
        coverage = coverages[size_t(i)];
    };
    QuietProgress quiet(progress);
    return composeCanvas(canvas, reg, plan, settings, same, quiet, 0, 1, coverage);
}
