// seamline-cli: stitches photos into a cropped panorama without a window.

#include "cli/clioptions.h"
#include "cli/samplescene.h"
#include "engine/atomicfile.h"
#include "engine/panoramaengine.h"
#include "engine/photoreader.h"
#include "engine/processtuning.h"
#include "resultview/adjustment.h"
#include "resultview/filterchain.h"
#include "resultview/imagesaver.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

cv::Mat g_result;

void keepResult(cv::Mat panorama) {
    g_result = panorama;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "seamline-cli: %s\nTry 'seamline-cli --help'.\n", message.c_str());
    return kExitUsage;
}

// All of the bytes, or an error: a closed pipe or a full disk must not pass for a written image.
bool writeToStdout(const std::vector<uchar>& bytes, std::string& error) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0) return true;
    error = std::strerror(errno);
    return false;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run(const CliOptions& o) {
    PanoramaEngine engine(keepResult);
    std::fprintf(stderr, "stitching %zu photos (detector %s, %d threads, huge pages %s)\n", o.photos.size(),
                 PanoramaEngine::detectorName(), cv::getNumThreads(), hugePageAllocatorActive() ? "on" : "off");
    engine.setStageCallback([](const char* stage, double seconds) {
        std::fprintf(stderr, "%-10s %7.2f s\n", stage, seconds);
    });
    cv::Mat uncropped;
    if (o.uncropped) {
        engine.setUncroppedCallback([&](const cv::Mat& panorama) {
            cv::cvtColor(panorama, uncropped, cv::COLOR_BGR2BGRA);
        });
    }

    const char* failure = engine.stitchImages(o.photos);
    if (failure) {
        std::fprintf(stderr, "seamline-cli: %s\n", failure);
        return kExitFailure;
    }
    if (g_result.empty()) {
        std::fprintf(stderr, "seamline-cli: no panorama was produced\n");
        return kExitFailure;
    }
    if (o.uncropped) g_result = uncropped;

    auto t0 = std::chrono::steady_clock::now();
    const AdjustmentParams params = paramsFromSliders(o.sliders);
    if (!isNeutral(params)) {
        g_result = applyAdjustments(g_result, params);
        std::fprintf(stderr, "%-10s %7.2f s\n", "adjusting", secondsSince(t0));
        t0 = std::chrono::steady_clock::now();
    }
    const bool toStdout = o.output == "-";
    const std::string where = toStdout ? "standard output" : o.output;
    std::string error;
    std::vector<uchar> bytes;
    const bool written = encodeImage(g_result, outputFormat(o), bytes, &error) &&
                         (toStdout ? writeToStdout(bytes, error)
                                   : writeFileAtomically(o.output, bytes.data(), bytes.size(), &error));
    if (!written) {
        std::fprintf(stderr, "seamline-cli: cannot write %s: %s\n", where.c_str(), error.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "%-10s %7.2f s\n", "writing", secondsSince(t0));
    std::fprintf(stderr, "wrote %s (%d x %d)\n", where.c_str(), g_result.cols, g_result.rows);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tuneProcessForStitching();
    CliOptions o;
    if (const std::string error = parseCliOptions(argc, argv, o); !error.empty()) return usageError(error);
    if (o.help) {
        std::fputs(cliUsage().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("seamline-cli %s\n", SEAMLINE_BUILD_VERSION);
        return 0;
    }
    try {
        if (!o.sampleDir.empty()) {
            for (const std::string& path : samplescene::write(o.sampleDir)) std::printf("%s\n", path.c_str());
            return 0;
        }
        if (o.photos.empty()) return usageError("no photos given");
        // Image bytes would only garble the terminal.
        if (o.output == "-" && ::isatty(STDOUT_FILENO)) return usageError("standard output is a terminal; redirect it or give -o FILE");
        if (const std::string notice = pngFallbackNotice(o); !notice.empty()) std::fprintf(stderr, "seamline-cli: %s\n", notice.c_str());
        return run(o);
    } catch (const PhotoReadError& e) {
        std::fprintf(stderr, "seamline-cli: cannot read %s: %s\n", e.path().c_str(),
                     PhotoReadError::reasonText(e.reason()));
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "seamline-cli: out of memory while stitching\n");
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "seamline-cli: %s (OpenCV: %s)\n", PanoramaEngine::kCantStitch, e.err.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seamline-cli: %s (%s)\n", PanoramaEngine::kCantStitch, e.what());
    }
    return kExitFailure;
}
