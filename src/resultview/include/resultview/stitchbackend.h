#pragma once

#include "imageio/panoramainfo.h"
#include "stitch/panoramaengine.h"
#include "stitch/progress.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a stitch job tells the view it runs for, on the stitching threads.
struct StitchJobHooks {
    std::function<void(const ProgressReport&)> progress;
    // A first look at the panorama (BGRA, cropped) while the real one is made.
    std::function<void(cv::Mat preview)> preview;
    // The finished panorama (BGRA, cropped, full size); may throw to fail the job.
    std::function<void(cv::Mat panorama, const PanoramaInfo& info)> result;
    // The same for a panorama composed in strips, kept on disk (BGR, cropped).
    std::function<void(const DiskPanorama& panorama, const PanoramaInfo& info)> largeResult;
};

// What the result view's worker runs for a stitch command: the panorama
// engine in the app; tests hand in a stand-in they control.
class StitchBackend {
public:
    virtual ~StitchBackend() = default;

    // Same contract as PanoramaEngine::stitchImages: nullptr on success or
    // when cancelled, else a failure text; may throw.
    virtual const char* stitchImages(std::vector<std::string> paths) = 0;
    virtual void setCancelFlag(int32_t flag) = 0;

    virtual void setHooks(StitchJobHooks hooks) { m_hooks = std::move(hooks); }
    // Why the last run failed, beyond its headline.
    virtual PanoramaEngine::FailureReason failureReason() const { return {}; }
    // Photos the last run left out.
    virtual std::vector<PanoramaEngine::LeftOut> leftOut() const { return {}; }
    // The confidence two photos' match needs to join them.
    virtual double confidenceThreshold() const { return 1.0; }
    // Drops what is kept between runs (features, matches).
    virtual void releaseCaches() {}
    // The memory budget beyond which panoramas are composed in strips.
    virtual void setMemoryLimit(double /*bytes*/) {}
    // Where strips and large panoramas are kept.
    virtual void setWorkFolder(const std::string& /*folder*/) {}

    // How the next stitch lays out its panorama.
    virtual void setFraming(const Framing& /*framing*/) {}
    // Lays the last stitch out again with `framing`, at full size, without
    // registering; hands the result on as a stitch does. Same contract as
    // stitchImages.
    virtual const char* recompose(const Framing& /*framing*/) { return PanoramaEngine::kCantStitch; }
    // A quick look (at most `maxPixels`) at the last stitch with `framing`,
    // BGRA; empty when there is none. Any thread, also while a job runs.
    virtual cv::Mat previewFraming(const Framing& /*framing*/, double /*maxPixels*/, PanoramaInfo* /*info*/) const {
        return {};
    }

protected:
    StitchJobHooks m_hooks;
};

// The panorama engine, with a registration cache kept between runs.
std::unique_ptr<StitchBackend> makePanoramaEngineBackend();
