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
// (bench/png_handoff.cpp). Still a plain RGBA PNG: 8 bits per channel, or 16
// for a deep panorama.
const std::vector<int>& stitchResultPngParams();

// A panorama as written to the intermediate file.
struct WrittenResult {
    std::string path;
    // The file as written; while fileIdentity(path) still equals it, decoding
    // the file gives exactly `image`.
    FileIdentity identity;
    // What SourceCache::load gives for the file: 8-bit BGRA, alpha 255. For
    // an 8-bit panorama, the one the engine handed over, not a copy: do not
    // write into it; for a deep one, its dithered 8-bit display copy.
    cv::Mat image;
    bool deep = false;   // the file holds 16 bits per channel
};

// The engine's result in the app: writes the BGRA panorama (8 or 16 bits) to
// the intermediate file (atomically) and returns what was written, for the
// job to hand to its own view. Throws ResultWriteError when the file cannot
// be written.
WrittenResult writeStitchResult(cv::Mat panorama);

// Whether the intermediate file at `path` holds a deep (16-bit) panorama;
// reads its header only.
bool isDeepStitchResult(const std::string& path);

// The intermediate file's panorama at its own depth (BGRA, 8 or 16 bits),
// for writing a deep panorama at full depth while the view holds only its
// display copy; empty when it cannot be read.
cv::Mat readStitchResult(const std::string& path);
