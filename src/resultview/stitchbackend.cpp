/*
 * Wraps PanoramaEngine as the app's StitchBackend: most calls pass straight through, while the
 * backend adds one registration cache that lives across runs and turns each finished panorama into
 * a call to the observer's result, together with the engine's outcome info.
 */
#include "resultview/stitchbackend.h"

#include "stitch/panoramaengine.h"
#include "stitch/registrationcache.h"

namespace {

// The view hears the engine itself; the result goes with what the engine
// knows of the panorama.
class EngineBackend final : public StitchBackend {
public:
    EngineBackend()
        : m_engine([this](cv::Mat panorama) {
              // Without an observer set, the finished panorama is dropped.
              if (m_observer) m_observer->result(std::move(panorama), m_engine.outcome().info);
          }),
          m_cache(std::make_shared<RegistrationCache>()) {}

    const char* stitchImages(std::vector<std::string> paths) override { return m_engine.stitchImages(std::move(paths)); }
    void setCancelFlag(int32_t flag) override { m_engine.setCancelFlag(flag); }
    void setObserver(Observer* observer) override {
        StitchBackend::setObserver(observer);
        // Both need the observer: the base keeps it for result, and the engine reports what
        // happens to it directly.
        m_engine.setObserver(observer);
    }
    void setOptions(const StitchOptions& options) override {
        StitchOptions withCache = options;
        // Every options set shares the one cache, so releaseCaches clears what the next stitch
        // would reuse.
        withCache.cache = m_cache;
        // A framing change lays the panorama out again without registering.
        withCache.keepForRecompose = true;
        m_engine.setOptions(std::move(withCache));
    }
    StitchOutcome outcome() const override { return m_engine.outcome(); }
    void releaseCaches() override { m_cache->clear(); }
    const char* recompose(const Framing& framing) override { return m_engine.recompose(framing); }
    void chooseKept(int index) override { m_engine.chooseKept(index); }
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
