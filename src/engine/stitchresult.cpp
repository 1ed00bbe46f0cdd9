#include "engine/stitchresult.h"

#include "engine/atomicfile.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/tempdir.h"

#include <opencv2/imgcodecs.hpp>

ResultWriteError::ResultWriteError(std::string path, const std::string& reason)
    : std::runtime_error(path + ": " + reason), m_strPath(std::move(path)) {}

std::string stitchResultPath() {
    return temporaryDirectory() + kStitchResultFileName;
}

void writeStitchResult(cv::Mat panorama) {
    const std::string path = stitchResultPath();
    std::vector<uchar> png;
    if (!cv::imencode(".png", panorama, png)) throw ResultWriteError(path, "the image could not be encoded");
    std::string error;
    if (!writeFileAtomically(path, png.data(), png.size(), &error)) throw ResultWriteError(path, error);
    NotificationCenter::defaultCenter().post(notif::kDisplayImage);
}
