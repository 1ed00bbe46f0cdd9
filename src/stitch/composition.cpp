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

}  // namespace

WarpedPhoto warpPhoto(const Canvas& canvas, const Registration& reg, const SeamPlan& seams,
                      const std::vector<cv::Mat>& gains, int i, const PhotoAtScale& photoAt, const Progress& progress) {
    cv::Mat photo, coverage;
    photoAt(i, photo, coverage);
    progress.check();
    if (coverage.empty()) coverage = cv::Mat(photo.size(), CV_8U, cv::Scalar::all(255));

    const PhotoWarp warp(canvas, i, reg.cameras[size_t(i)].R);
    const cv::Rect roi = warp.roi();
    WarpedPhoto out;
    out.corner = roi.tl();
    out.image.create(roi.size(), CV_8UC3);
    out.mask.create(roi.size(), CV_8U);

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
            cv::multiply(warpedImage, gain3, image, 1, CV_8UC3);
            warpedMask.copyTo(mask);
        }
    }, double(bands));
    gain.release();
    photo.release();
    coverage.release();
    progress.check();

    cv::Mat dilated, seamMask;
    cv::dilate(seams.masks[size_t(i)], dilated, cv::Mat());
    cv::resize(dilated, seamMask, roi.size(), 0, 0, cv::INTER_LINEAR_EXACT);
    cv::bitwise_and(seamMask, out.mask, out.mask);
    return out;
}

cv::Mat composeCanvas(const Canvas& canvas, const Registration& reg, const SeamPlan& seams,
                      const StitchSettings& settings, const PhotoAtScale& photoAt, Progress& progress, double from,
                      double to) {
    const int n = int(reg.kept.size());
    std::vector<cv::Mat> gains;
    seams.compensator->getMatGains(gains);

    BandBlender blender;
    blender.prepare(canvas.roi, BandBlender::bandsFor(canvas.roi, settings.blendBands));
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
        blender.feed(current.image, current.mask, current.corner, &progress, Stage::Composing,
                     share(perPhoto * i), share(perPhoto * (i + 1)));
    }
    cv::Mat blended, blendedMask;
    blender.blend(blended, blendedMask);
    cv::Mat panorama;
    blended.convertTo(panorama, CV_8U);
    progress.stage(Stage::Composing, to);
    return panorama;
}

cv::Mat composePreview(const Canvas& canvas, const Registration& reg, const StitchSettings& settings,
                       const PhotoAtScale& photoAt, Progress& progress) {
    const size_t n = reg.kept.size();
    std::vector<cv::Mat> images(n), coverages(n);
    std::vector<cv::UMat> warped(n);
    SeamPlan plan;
    plan.corners.resize(n);
    plan.masks.resize(n);
    for (size_t i = 0; i < n; ++i) {
        progress.check();
        photoAt(int(i), images[i], coverages[i]);
        if (coverages[i].empty()) coverages[i] = cv::Mat(images[i].size(), CV_8U, cv::Scalar::all(255));
        const PhotoWarp warp(canvas, int(i), reg.cameras[i].R);
        cv::Mat image, mask;
        warp.warpRows(images[i], coverages[i], 0, warp.roi().height, image, mask);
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
    return composeCanvas(canvas, reg, plan, settings, same, quiet);
}
