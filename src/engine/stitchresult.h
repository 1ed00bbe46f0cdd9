#pragma once

#include "engine/atomicfile.h"
#include "engine/panoramainfo.h"

#include <opencv2/core.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The result file could not be written; the panorama is not shown.
class ResultWriteError : public std::runtime_error {
public:
    ResultWriteError(std::string path, const std::string& reason);
    const std::string& path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Name of the intermediate file in the temporary directory.
inline constexpr const char* kStitchResultFileName = "Stitcher_Full.png";

// Full path of the intermediate file.
std::string stitchResultPath();

// PNG settings of the intermediate file: OpenCV's fast defaults (level 1, SUB
// filter) with Huffman-only coding, which of the standard settings measured
// fastest for writing plus decoding a full-resolution panorama
// (bench/png_handoff.cpp). Still a plain 8-bit RGBA PNG.
const std::vector<int>& stitchResultPngParams();

// The engine's result callback in the app: writes the BGRA panorama to the
// intermediate file (atomically), records it with `info` for
// takeLastWrittenResult(), then posts "displayImage". Throws
// ResultWriteError, posting nothing, when the file cannot be written.
void writeStitchResult(cv::Mat panorama, const PanoramaInfo& info);
// The same for a panorama of which nothing else is known.
void writeStitchResult(cv::Mat panorama);

// The panorama last written to the intermediate file, for the view to take
// instead of decoding the file it has just been given.
struct WrittenResult {
    std::string path;
    // The file as written; while fileIdentity(path) still equals it, decoding
    // the file gives exactly `image`.
    FileIdentity identity;
    // What cv::imread(path, cv::IMREAD_UNCHANGED) gives: 8-bit BGRA, alpha 255.
    // The panorama the engine handed over, not a copy: do not write into it.
    cv::Mat image;
    // What the engine told of it: its photos, geometry and colour profile.
    PanoramaInfo info;
};

// Hands over the result recorded by the last writeStitchResult() and empties
// the slot, so the pixels are not kept alive once taken. Nothing when there
// is none (never written, already taken, or the last write failed). Safe to
// call from any thread; the observer of "displayImage" is the natural taker.
std::optional<WrittenResult> takeLastWrittenResult();
