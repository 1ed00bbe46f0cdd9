#include "resultview/stitchresult.h"

#include "base/atomicfile.h"
#include "base/tempdir.h"

#include <opencv2/imgcodecs.hpp>

ResultWriteError::ResultWriteError(std::string path, const std::string& reason)
    : std::runtime_error(path + ": " + reason), m_strPath(std::move(path)) {}

std::string stitchResultPath() {
    return processTemporaryDirectory() + kStitchResultFileName;
}

const std::vector<int>& stitchResultPngParams() {
    // Only the strategy changes: OpenCV keeps its fast path (level 1, SUB filter).
    static const std::vector<int> params{cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY};
    return params;
}

WrittenResult writeStitchResult(cv::Mat panorama) {
    std::string path;
    try {
        path = stitchResultPath();
    } catch (const TemporaryDirectoryError&) {
        throw;   // no working folder at all: it names every place tried
    } catch (const std::runtime_error& e) {
        throw ResultWriteError(kStitchResultFileName, e.what());
    }
    std::vector<uchar> png;
    if (!cv::imencode(".png", panorama, png, stitchResultPngParams()))
        throw ResultWriteError(path, "the image could not be encoded");
    std::string error;
    FileIdentity written;
    // A scratch file in a folder of our own: a planted link is replaced, and a
    // crash may lose it.
    if (!writeFileAtomically(path, png.data(), png.size(), &error, &written, SymbolicLink::Replace, Durability::Unsynced))
        throw ResultWriteError(path, error);
    return WrittenResult{path, written, panorama};
}
