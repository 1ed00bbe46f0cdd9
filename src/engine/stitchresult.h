#pragma once

#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>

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

// The engine's result callback in the app: writes the BGRA panorama to the
// intermediate file (atomically), then posts "displayImage". Throws
// ResultWriteError, posting nothing, when the file cannot be written.
void writeStitchResult(cv::Mat panorama);
