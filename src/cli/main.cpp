// seamline-cli: stitches photos into a cropped panorama without a window.

#include "adjust/adjustment.h"
#include "adjust/filterchain.h"
#include "base/atomicfile.h"
#include "base/processtuning.h"
#include "cli/clioptions.h"
#include "cli/samplescene.h"
#include "export/imagesaver.h"
#include "export/streamedexport.h"
#include "imageio/photoreader.h"
#include "imageio/tiledimage.h"
#include "stitch/panoramaengine.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The signal that asked us to stop (SIGINT, SIGTERM), or 0.
volatile std::sig_atomic_t g_signal = 0;
PanoramaEngine* g_engine = nullptr;

extern "C" void onStopSignal(int signal) {
    g_signal = signal;
    if (g_engine) g_engine->setCancelFlag(1);   // a lock-free atomic store
    // A second Ctrl+C ends the program at once.
    std::signal(signal, SIG_DFL);
}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Each note once, in the order they came.
void printNotes(const std::vector<std::string>& notes) {
    static std::vector<std::string> printed;
    for (const std::string& note : notes) {
        if (std::find(printed.begin(), printed.end(), note) != printed.end()) continue;
        printed.push_back(note);
        std::fprintf(stderr, "note: %s\n", note.c_str());
    }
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

// A one-line bar on a terminal, redrawn at most ten times a second.
class ProgressBar {
public:
    void draw(const ProgressReport& r) {
        std::scoped_lock lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (r.overall < 1.0 && int(r.stage) == m_nStage && now - m_last < std::chrono::milliseconds(100)) return;
        m_last = now;
        m_nStage = int(r.stage);
        constexpr int kWidth = 30;
        const int filled = int(r.overall * kWidth + 0.5);
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '.');
        std::fprintf(stderr, "\r[%s] %3d%%  %-20s", bar.c_str(), int(r.overall * 100), stageName(r.stage));
        std::fflush(stderr);
        m_bDrawn = true;
    }
    void finish() {
        std::scoped_lock lock(m_mutex);
        if (m_bDrawn) std::fputc('\n', stderr);
        m_bDrawn = false;
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_last;
    int m_nStage = -1;
    bool m_bDrawn = false;
};

int stoppedBySignal(const std::string& where) {
    std::fprintf(stderr, "seamline-cli: stopped by %s; %s was left as it was\n",
                 g_signal == SIGINT ? "Ctrl+C" : "SIGTERM", where.c_str());
    return 128 + int(g_signal);
}

// A panorama on disk, adjusted and encoded a strip at a time.
int writeInStrips(const CliOptions& o, const DiskPanorama& panorama, const PanoramaInfo& info) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string where = o.output == "-" ? "standard output" : o.output;
    std::vector<std::string> notes;
    StreamedExport job;
    job.rows = [&](int y0, int y1) { return panorama.rows(y0, y1); };
    job.size = panorama.size();
    job.format = outputFormat(o);
    job.adjustments = paramsFromSliders(o.sliders);
    job.metadata = SaveMetadata{&info, !o.stripMetadata, &notes};
    job.memoryLimit = o.memoryLimit;
    job.alpha = panorama.channels() == 4;
    job.cancelled = [] { return g_signal != 0; };
    std::string error;
    const bool written = saveStreamed(o.output, job, &error);
    printNotes(notes);
    if (!written) {
        if (g_signal) return stoppedBySignal(where);
        std::fprintf(stderr, "seamline-cli: cannot write %s: %s\n", where.c_str(), error.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "%-10s %7.2f s\n", "writing", secondsSince(t0));
    std::fprintf(stderr, "wrote %s (%d x %d, in strips)\n", where.c_str(), job.size.width, job.size.height);
    return 0;
}

int run(const CliOptions& o) {
    cv::Mat result;
    PanoramaEngine engine([&](cv::Mat panorama) { result = std::move(panorama); });
    if (o.memoryLimit > 0) engine.setMemoryLimit(o.memoryLimit);
    engine.setFraming(o.framing);
    g_engine = &engine;
    installStopHandlers();
    if (g_signal) engine.setCancelFlag(1);
    std::fprintf(stderr, "stitching %zu photos (detector %s, %d threads, huge pages %s)\n", o.photos.size(),
                 PanoramaEngine::detectorName(), cv::getNumThreads(), hugePageAllocatorActive() ? "on" : "off");

    ProgressBar bar;
    if (::isatty(STDERR_FILENO)) {
        engine.setProgressCallback([&](const ProgressReport& r) { bar.draw(r); });
    } else {
        engine.setStageCallback([](const char* stage, double seconds) {
            if (std::string(stage) == "writing") return;   // the file is written below
            std::fprintf(stderr, "%-10s %7.2f s\n", stage, seconds);
        });
    }
    cv::Mat uncropped;
    if (o.uncropped) {
        engine.setUncroppedCallback([&](const cv::Mat& panorama) {
            cv::cvtColor(panorama, uncropped, cv::COLOR_BGR2BGRA);
        });
    }
    std::string previewError;
    if (!o.preview.empty()) {
        engine.setPreviewCallback([&](cv::Mat preview) {
            if (!saveImageFile(o.preview, preview, &previewError)) previewError = o.preview + ": " + previewError;
        }, true);
    }
    // Panoramas composed in strips stay on disk and are written in strips.
    DiskPanorama disk;
    engine.setLargeResultCallback([&](const DiskPanorama& panorama) { disk = panorama; });
    // A size the output format cannot hold is refused before composing; the
    // exact size is checked again once it is known.
    std::string sizeRefusal;
    engine.setSizeCheck([&](cv::Size expected, cv::Size slack) {
        const cv::Size smallest(std::max(1, expected.width - slack.width), std::max(1, expected.height - slack.height));
        std::string why;
        if (!o.uncropped && !canSaveStreamed(o.output, outputFormat(o), smallest, o.memoryLimit, &why)) {
            sizeRefusal = why;
            return false;
        }
        return true;
    });
    // Named as soon as they are known; with --strict the run ends there.
    bool leftOut = false;
    engine.setRegisteredCallback([&] {
        bar.finish();
        for (const PanoramaEngine::LeftOut& l : engine.leftOutPhotos()) {
            std::fprintf(stderr, "seamline-cli: warning: left out %s: %s\n", l.path.c_str(), l.reason().c_str());
            leftOut = true;
        }
        return !(o.strict && leftOut);
    });

    const char* failure = engine.stitchImages(o.photos);
    bar.finish();
    if (const CompositionPlan& plan = engine.compositionPlan(); plan.inStrips)
        std::fprintf(stderr, "composed in strips of %d rows (margins %d rows), %.1f GB of working files\n",
                     plan.stripRows, plan.marginRows, plan.diskBytes / 1e9);
    g_engine = nullptr;
    if (g_signal) {
        return stoppedBySignal(o.output);
    }
    if (!previewError.empty()) std::fprintf(stderr, "seamline-cli: cannot write the preview %s\n", previewError.c_str());
    if (!sizeRefusal.empty()) {
        std::fprintf(stderr, "seamline-cli: cannot write %s: %s\n", o.output == "-" ? "standard output" : o.output.c_str(),
                     sizeRefusal.c_str());
        return kExitFailure;
    }
    if (failure) {
        std::fprintf(stderr, "seamline-cli: %s\n", failure);
        if (const std::string detail = engine.failureDetail(); !detail.empty())
            std::fprintf(stderr, "seamline-cli: %s\n", detail.c_str());
        return kExitFailure;
    }
    if (o.strict && leftOut) {
        std::fprintf(stderr, "seamline-cli: photos were left out (--strict): nothing written\n");
        return kExitFailure;
    }
    if (result.empty() && disk.empty()) {
        std::fprintf(stderr, "seamline-cli: no panorama was produced\n");
        return kExitFailure;
    }
    PanoramaInfo info = engine.panoramaInfo();
    printNotes(info.notes);
    if (info.clipped)
        std::fprintf(stderr, "note: the %s projection cannot show all of the photos; it shows what fits\n",
                     projectionName(o.framing.projection));
    if (!disk.empty()) {
        if (o.uncropped) {
            disk = disk.uncropped();
            info.crop = cv::Rect(cv::Point(), disk.size());
        }
        return writeInStrips(o, disk, info);
    }
    if (o.uncropped) {
        result = uncropped;
        info.crop = cv::Rect(0, 0, uncropped.cols, uncropped.rows);
    }

    auto t0 = std::chrono::steady_clock::now();
    const AdjustmentParams params = paramsFromSliders(o.sliders);
    if (!isNeutral(params)) {
        result = applyAdjustments(result, params);
        std::fprintf(stderr, "%-10s %7.2f s\n", "adjusting", secondsSince(t0));
        t0 = std::chrono::steady_clock::now();
    }
    const bool toStdout = o.output == "-";
    const std::string where = toStdout ? "standard output" : o.output;
    std::string error;
    std::vector<std::string> notes;
    std::vector<uchar> bytes;
    const SaveMetadata metadata{&info, !o.stripMetadata, &notes};
    bool written = encodeImage(result, outputFormat(o), metadata, bytes, &error);
    const cv::Size size = result.size();
    result.release();
    printNotes(notes);
    // A stop asked for while the file is written leaves the old one in place.
    if (written) {
        written = toStdout ? writeToStdout(bytes, error)
                           : writeFileAtomically(o.output, bytes.data(), bytes.size(), &error, nullptr,
                                                 SymbolicLink::WriteThrough, Durability::Synced,
                                                 [] { return g_signal == 0; });
    }
    if (!written) {
        if (g_signal) return stoppedBySignal(where);
        std::fprintf(stderr, "seamline-cli: cannot write %s: %s\n", where.c_str(), error.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "%-10s %7.2f s\n", "writing", secondsSince(t0));
    std::fprintf(stderr, "wrote %s (%d x %d)\n", where.c_str(), size.width, size.height);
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
            for (const std::string& path : samplescene::write(o.sampleDir, o.sampleCount, o.sampleSize))
                std::printf("%s\n", path.c_str());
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
    } catch (const std::exception&) {
        // The library's own text ("vector::_M_default_append", an OpenCV
        // assertion) says nothing to the person running the program.
        std::fprintf(stderr, "seamline-cli: %s\n", PanoramaEngine::kCantStitch);
    }
    return kExitFailure;
}
