#pragma once

#include "imageio/panoramainfo.h"
#include "stitch/messages.h"
#include "stitch/stitchobserver.h"
#include "stitch/stitchoptions.h"
#include "stitch/stitchoutcome.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the result view's worker runs for a stitch command: the panorama
// engine in the app; tests hand in a stand-in they control.
class StitchBackend {
public:
    // What a stitch job tells the view it runs for, on the stitching
    // threads: what the engine's observer hears, and the finished panorama.
    class Observer : public StitchObserver {
    public:
        // The finished panorama (BGRA, cropped, full size); may throw to fail the job.
        virtual void result(cv::Mat panorama, const PanoramaInfo& info) = 0;
    };

    virtual ~StitchBackend() = default;

    // Same contract as PanoramaEngine::stitchImages: nullptr on success or
    // when cancelled, else the failure's headline, with outcome() saying why.
    virtual const char* stitchImages(std::vector<std::string> paths) = 0;
    virtual void setCancelFlag(int32_t flag) = 0;
    // How the next stitches run.
    virtual void setOptions(const StitchOptions& /*options*/) {}
    // What the last stitch came to.
    virtual StitchOutcome outcome() const { return {}; }
    // Drops what is kept between runs (features, matches).
    virtual void releaseCaches() {}
    // Told what happens during the stitches; not owned.
    virtual void setObserver(Observer* observer) { m_observer = observer; }

    // Lays the last stitch out again with `framing`, at full size, without
    // registering; hands the result on as a stitch does. Same contract as
    // stitchImages (PanoramaEngine::recompose).
    virtual const char* recompose(const Framing& /*framing*/) {
        return failureHeadline(StitchOutcome::Kind::NothingToRecompose);
    }
    // Which panorama of an each-group run recompose and previewFraming lay
    // out (PanoramaEngine::chooseKept).
    virtual void chooseKept(int /*index*/) {}
    // A quick look (at most `maxPixels`) at the last stitch with `framing`,
    // BGRA; empty when there is none. Any thread, also while a job runs.
    virtual cv::Mat previewFraming(const Framing& /*framing*/, double /*maxPixels*/, PanoramaInfo* /*info*/) const {
        return {};
    }

protected:
    Observer* m_observer = nullptr;
};

// The panorama engine, with a registration cache kept between runs.
std::unique_ptr<StitchBackend> makePanoramaEngineBackend();
