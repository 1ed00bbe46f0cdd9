#include "resultview/stitchresult.h"

#include "adjust/sourcecache.h"
#include "base/atomicfile.h"
#include "base/fileio.h"
#include "base/tempdir.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>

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
    if (panorama.depth() == CV_16U) return WrittenResult{path, written, toBgra8(panorama), true};
    return WrittenResult{path, written, panorama};
}

bool isDeepStitchResult(const std::string& path) {
    // A PNG's bit depth is the byte after its width and height in IHDR.
    char header[25] = {};
    std::ifstream file(path, std::ios::binary);
    return file.read(header, sizeof header) && std::string(header + 1, 3) == "PNG" && header[24] == 16;
}

cv::Mat readStitchResult(const std::string& path) {
    std::string bytes;
    if (readRegularFile(path, bytes) != ReadFileError::None || bytes.empty()) return {};
    try {
        const cv::Mat raw(1, int(bytes.size()), CV_8UC1, bytes.data());
        cv::Mat image = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
        if (image.channels() == 3) cv::cvtColor(image, image, cv::COLOR_BGR2BGRA);
        if (image.channels() != 4 || (image.depth() != CV_8U && image.depth() != CV_16U)) return {};
        return image;
    } catch (const cv::Exception&) {
        return {};
    }
}
