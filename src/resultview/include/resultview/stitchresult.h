#pragma once

#include "base/atomicfile.h"

#include <opencv2/core.hpp>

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

// Name of the intermediate file in this process's working folder.
inline constexpr const char* kStitchResultFileName = "Stitcher_Full.png";

// Full path of the intermediate file: in a folder of this process's own, so
// two running copies of the app never read each other's panorama.
std::string stitchResultPath();

// PNG settings of the intermediate file: OpenCV's fast defaults (level 1, SUB
// filter) with Huffman-only coding, which of the standard settings measured
// fastest for writing plus decoding a full-resolution panorama
// (bench/png_handoff.cpp). Still a plain 8-bit RGBA PNG.
const std::vector<int>& stitchResultPngParams();

// A panorama as written to the intermediate file.
struct WrittenResult {
    std::string path;
    // The file as written; while fileIdentity(path) still equals it, decoding
    // the file gives exactly `image`.
    FileIdentity identity;
    // What cv::imread(path, cv::IMREAD_UNCHANGED) gives: 8-bit BGRA, alpha 255.
    // The panorama the engine handed over, not a copy: do not write into it.
    cv::Mat image;
};

// The engine's result in the app: writes the BGRA panorama to the
// intermediate file (atomically) and returns what was written, for the job
// to hand to its own view. Throws ResultWriteError when the file cannot be
// written.
WrittenResult writeStitchResult(cv::Mat panorama);
