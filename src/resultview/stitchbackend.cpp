#include "resultview/stitchbackend.h"

#include "engine/panoramaengine.h"
#include "engine/stitchresult.h"

namespace {

class EngineBackend final : public StitchBackend {
public:
    EngineBackend()
        : m_engine([](cv::Mat panorama, const PanoramaInfo& info) { writeStitchResult(std::move(panorama), info); }) {}
    const char* stitchImages(std::vector<std::string> paths) override { return m_engine.stitchImages(std::move(paths)); }
    void setCancelFlag(int32_t flag) override { m_engine.setCancelFlag(flag); }

private:
    PanoramaEngine m_engine;
};

}  // namespace

std::unique_ptr<StitchBackend> makePanoramaEngineBackend() {
    return std::make_unique<EngineBackend>();
}
