/*
 * Writes a finished panorama by one of two paths. A panorama in memory is adjusted, set to the
 * chosen depth and encoded whole, then written to standard output or atomically to a file. A
 * panorama on disk is translated into a StreamedExport and left to saveStreamed. canExport picks
 * the matching check for each path, so refusals happen before any work.
 */
#include "export/panoramaexport.h"

#include "adjust/filterchain.h"
#include "base/atomicfile.h"
#include "export/imagestream.h"
#include "export/streamedexport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

bool toStdout(const std::string& path) {
    return path == "-";
}

// All of the bytes, or an error: a closed pipe or a full disk must not pass for a written image.
bool writeToStdout(const std::vector<uchar>& bytes, std::string* error) {
    // The flush is checked too, since buffered bytes can still fail to reach a closed pipe.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

// A panorama in memory: adjusted whole, encoded whole, written at once.
bool exportFromMemory(const std::string& path, const PanoramaExport& job, std::string* error) {
    std::vector<uchar> bytes;
    try {
        cv::Mat adjusted = applyAdjustments(job.image, job.adjustments);
        if (job.depth == 8) adjusted = ditheredToEightBits(adjusted);
        const bool sixteenBits = job.format == ImageFormat::Png || job.format == ImageFormat::Tiff;
        // Multiplying by 257 maps 8-bit levels onto the full 16-bit range, e.g. 255 × 257 = 65535.
        if (job.depth == 16 && sixteenBits && adjusted.depth() == CV_8U) adjusted.convertTo(adjusted, CV_16U, 257.0);
        if (!encodeImage(adjusted, job.format, job.metadata, bytes, error)) return false;
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return false;
    }
    if (toStdout(path)) return writeToStdout(bytes, error);
    // A job without a cancel function always proceeds to the rename.
    const std::function<bool()> proceed = [&job] { return !(job.cancelled && job.cancelled()); };
    return writeFileAtomically(path, bytes.data(), bytes.size(), error, nullptr, SymbolicLink::WriteThrough,
                               Durability::Synced, proceed);
}

StreamedExport streamedJob(const PanoramaExport& job) {
    StreamedExport streamed;
    const DiskPanorama& disk = job.disk;
    // The lambda holds a reference into `job`, so the returned StreamedExport is valid only while
    // `job` lives, as it does within exportPanorama.
    streamed.rows = [&disk](int y0, int y1) { return disk.rows(y0, y1); };
    streamed.size = disk.size();
    streamed.format = job.format;
    streamed.deep = disk.depth() == CV_16U;
    streamed.depth = job.depth;
    streamed.adjustments = job.adjustments;
    streamed.metadata = job.metadata;
    streamed.memoryLimit = job.memoryLimit;
    streamed.cancelled = job.cancelled;
    // A framed panorama left transparent in parts is on disk as BGRA.
    streamed.alpha = disk.channels() == 4;
    return streamed;
}

}  // namespace

bool canExport(const std::string& path, const PanoramaExport& job, std::string* why) {
    // Only a panorama on disk is checked against the memory limit; one in memory is already
    // loaded.
    if (job.image.empty()) return canSaveStreamed(path, job.format, job.size(), job.memoryLimit, why);
    return canHold(job.format, job.size(), why);
}

bool exportPanorama(const std::string& path, const PanoramaExport& job, std::string* error) {
    if (!job.image.empty()) return exportFromMemory(path, job, error);
    if (job.disk.empty()) {
        if (error) *error = "there is no image to save";
        return false;
    }
    return saveStreamed(path, streamedJob(job), error);
}
