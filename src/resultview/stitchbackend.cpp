#include "resultview/stitchbackend.h"

#include "stitch/panoramaengine.h"
#include "stitch/registrationcache.h"

namespace {

class EngineBackend final : public StitchBackend {
public:
    EngineBackend()
        : m_engine([this](cv::Mat panorama) {
              if (m_hooks.result) m_hooks.result(std::move(panorama), m_engine.panoramaInfo());
          }),
          m_cache(std::make_shared<RegistrationCache>()) {
        m_engine.setRegistrationCache(m_cache);
        m_engine.setKeepForRecompose(true);
    }

    void setHooks(StitchJobHooks hooks) override {
        StitchBackend::setHooks(std::move(hooks));
        m_engine.setProgressCallback(m_hooks.progress);
        if (m_hooks.preview) m_engine.setPreviewCallback(m_hooks.preview);
        else m_engine.setPreviewCallback(nullptr);
        if (m_hooks.largeResult) {
            m_engine.setLargeResultCallback([this](const DiskPanorama& panorama) {
                m_hooks.largeResult(panorama, m_engine.panoramaInfo());
            });
        } else {
            m_engine.setLargeResultCallback(nullptr);
        }
    }
    const char* stitchImages(std::vector<std::string> paths) override { return m_engine.stitchImages(std::move(paths)); }
    void setCancelFlag(int32_t flag) override { m_engine.setCancelFlag(flag); }
    PanoramaEngine::FailureReason failureReason() const override { return m_engine.failureReason(); }
    std::vector<PanoramaEngine::LeftOut> leftOut() const override { return m_engine.leftOutPhotos(); }
    double confidenceThreshold() const override { return PanoramaEngine::confidenceThreshold(); }
    void releaseCaches() override { m_cache->clear(); }
    void setMemoryLimit(double bytes) override { m_engine.setMemoryLimit(bytes); }
    void setWorkFolder(const std::string& folder) override { m_engine.setWorkFolder(folder); }
    void setFraming(const Framing& framing) override { m_engine.setFraming(framing); }
    const char* recompose(const Framing& framing) override { return m_engine.recompose(framing); }
    cv::Mat previewFraming(const Framing& framing, double maxPixels, PanoramaInfo* info) const override {
        return m_engine.previewFraming(framing, maxPixels, info);
    }

private:
    PanoramaEngine m_engine;
    std::shared_ptr<RegistrationCache> m_cache;
};

}  // namespace

std::unique_ptr<StitchBackend> makePanoramaEngineBackend() {
    return std::make_unique<EngineBackend>();
}
