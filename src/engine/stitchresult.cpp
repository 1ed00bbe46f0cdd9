/*
 * Writes the engine's finished panorama to the intermediate PNG in the temporary directory and
 * keeps the in-memory image in one mutex-guarded global slot, so the display side can take the
 * pixels instead of decoding the file. writeStitchResult empties the slot, encodes, writes
 * atomically, refills the slot with the path, the written file's identity, the image and its info,
 * and only then posts the display notification. takeLastWrittenResult swaps the slot out under the
 * same lock, leaving it empty.
 */
#include "engine/stitchresult.h"

#include "engine/atomicfile.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/tempdir.h"

#include <opencv2/imgcodecs.hpp>

#include <mutex>

namespace {

std::mutex g_mutexWritten;
std::optional<WrittenResult> g_lastWritten;

void setLastWritten(std::optional<WrittenResult> result) {
    std::optional<WrittenResult> old;
    {
        std::scoped_lock lock(g_mutexWritten);
        old.swap(g_lastWritten);
        g_lastWritten = std::move(result);
    }
    // `old` (possibly a whole panorama) is freed here, outside the lock.
}

}  // namespace

ResultWriteError::ResultWriteError(std::string path, const std::string& reason)
    : std::runtime_error(path + ": " + reason), m_strPath(std::move(path)) {}

std::string stitchResultPath() {
    return temporaryDirectory() + kStitchResultFileName;
}

const std::vector<int>& stitchResultPngParams() {
    // Only the strategy changes: OpenCV keeps its fast path (level 1, SUB filter).
    static const std::vector<int> params{cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY};
    return params;
}

void writeStitchResult(cv::Mat panorama) {
    writeStitchResult(std::move(panorama), PanoramaInfo{});
}

// On a throw the slot stays empty, so a failed write leaves nothing for a taker.
void writeStitchResult(cv::Mat panorama, const PanoramaInfo& info) {
    // A new result supersedes one nobody took; free it before encoding.
    setLastWritten(std::nullopt);
    const std::string path = stitchResultPath();
    std::vector<uchar> png;
    if (!cv::imencode(".png", panorama, png, stitchResultPngParams()))
        throw ResultWriteError(path, "the image could not be encoded");
    std::string error;
    FileIdentity written;
    if (!writeFileAtomically(path, png.data(), png.size(), &error, &written)) throw ResultWriteError(path, error);
    // The encoded bytes are released here rather than at return, so they are not held alongside
    // the recorded image while the notification is posted.
    png = {};
    // Recorded after the file exists and before the post, so an observer reacting to the
    // notification finds this result in the slot.
    setLastWritten(WrittenResult{path, written, panorama, info});
    NotificationCenter::defaultCenter().post(notif::kDisplayImage);
}

std::optional<WrittenResult> takeLastWrittenResult() {
    std::scoped_lock lock(g_mutexWritten);
    std::optional<WrittenResult> taken;
    taken.swap(g_lastWritten);
    return taken;
}
