#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the result view's worker runs for a stitch command: the panorama
// engine in the app; tests hand in a stand-in they control.
class StitchBackend {
public:
    virtual ~StitchBackend() = default;

    // Same contract as PanoramaEngine::stitchImages: nullptr on success or
    // when cancelled, else a failure text; may throw.
    virtual const char* stitchImages(std::vector<std::string> paths) = 0;
    virtual void setCancelFlag(int32_t flag) = 0;
};

// The panorama engine, handing its results to writeStitchResult (the
// intermediate file followed by "displayImage").
std::unique_ptr<StitchBackend> makePanoramaEngineBackend();
