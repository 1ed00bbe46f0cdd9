// seamline-cli: stitches photos into a cropped panorama without a window.

#include "adjust/adjustment.h"
#include "base/processtuning.h"
#include "base/tempdir.h"
#include "base/terminaltext.h"
#include "cli/clioptions.h"
#include "cli/samplescene.h"
#include "export/imagesaver.h"
#include "export/panoramaexport.h"
#include "export/streamedexport.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"
#include "stitch/stitchsettings.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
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
        std::fprintf(stderr, "note: %s\n", terminalText(note).c_str());
    }
}

// Every line below goes through terminalText: file names may hold newlines
// and escape sequences.
int usageError(const std::string& message) {
    std::fprintf(stderr, "seamline-cli: %s\nTry 'seamline-cli --help'.\n", terminalText(message).c_str());
    return kExitUsage;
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
        // Photos are read and their features found together, photo by photo:
        // one stage on the bar, or its words would flip between the two.
        const Stage shown = r.stage == Stage::Features ? Stage::Reading : r.stage;
        if (r.overall < 1.0 && int(shown) == m_nStage && now - m_last < std::chrono::milliseconds(100)) return;
        m_last = now;
        m_nStage = int(shown);
        const char* words = shown == Stage::Reading ? "reading and features" : stageName(shown);
        constexpr int kWidth = 30;
        const int filled = int(r.overall * kWidth + 0.5);
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '.');
        std::fprintf(stderr, "\r[%s] %3d%%  %-20s", bar.c_str(), int(r.overall * 100), words);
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
                 g_signal == SIGINT ? "Ctrl+C" : "SIGTERM", terminalText(where).c_str());
    return 128 + int(g_signal);
}

// What seamline-cli does while the engine stitches: progress on stderr (a
// bar on a terminal, else a line per stage), the first look written, the
// left-out photos named (and --strict applied), a size the output cannot
// hold refused, and the panorama kept, in memory or on disk.
class CliObserver final : public StitchObserver {
public:
    explicit CliObserver(const CliOptions& o) : m_o(o), m_bTerminal(::isatty(STDERR_FILENO)) {}

    void progress(const ProgressReport& r) override {
        if (m_bTerminal) m_bar.draw(r);
    }
    void stageDone(Stage stage, double seconds) override {
        // The file is written after the run, and timed then.
        if (!m_bTerminal && stage != Stage::Writing) std::fprintf(stderr, "%-10s %7.2f s\n", stageName(stage), seconds);
    }
    // Named as soon as they are known; with --strict the run ends there.
    bool registered(const StitchOutcome& outcome) override {
        m_bar.finish();
        if (!m_bTerminal) std::fprintf(stderr, "%-10s %d of %d matched\n", "pairs", outcome.pairsMatched, outcome.pairsTotal);
        for (const StitchOutcome::LeftOut& l : outcome.leftOut) {
            std::fprintf(stderr, "seamline-cli: warning: left out %s: %s\n", terminalText(l.path).c_str(),
                         terminalText(leftOutReason(l, outcome.neededConfidence)).c_str());
            m_bLeftOut = true;
        }
        return !(m_o.strict && m_bLeftOut);
    }
    void firstLook(const cv::Mat& preview) override {
        if (!saveImageFile(m_o.preview, preview, &m_previewError)) m_previewError = m_o.preview + ": " + m_previewError;
    }
    void uncropped(const cv::Mat& panorama) override { cv::cvtColor(panorama, m_uncropped, cv::COLOR_BGR2BGRA); }
    // Panoramas composed in strips stay on disk and are written in strips
    // (each as soon as it is made when there are several).
    bool panoramaOnDisk(const DiskPanorama& panorama, const PanoramaInfo&) override {
        m_disk = panorama;
        if (m_onPanorama) m_onPanorama();
        return true;
    }
    // With --each-group: told each panorama as it is made, to write it then.
    void setOnPanorama(std::function<void()> fn) { m_onPanorama = std::move(fn); }
    void clearPanorama() {
        m_disk = {};
        m_uncropped.release();
    }
    // A size the output format cannot hold is refused before composing; the
    // exact size is checked again once it is known.
    bool sizeFits(cv::Size expected, cv::Size slack) {
        if (m_o.uncropped) return true;
        const cv::Size smallest(std::max(1, expected.width - slack.width), std::max(1, expected.height - slack.height));
        return canSaveStreamed(m_o.output, outputFormat(m_o), smallest, m_o.memoryLimit, &m_sizeRefusal);
    }

    void finishBar() { m_bar.finish(); }
    bool leftOut() const { return m_bLeftOut; }
    const std::string& previewError() const { return m_previewError; }
    const std::string& sizeRefusal() const { return m_sizeRefusal; }
    const cv::Mat& uncroppedImage() const { return m_uncropped; }
    const DiskPanorama& disk() const { return m_disk; }

private:
    const CliOptions& m_o;
    const bool m_bTerminal;
    ProgressBar m_bar;
    bool m_bLeftOut = false;
    std::string m_previewError, m_sizeRefusal;
    cv::Mat m_uncropped;
    DiskPanorama m_disk;
    std::function<void()> m_onPanorama;
};

StitchOptions stitchOptions(const CliOptions& o, CliObserver& observer) {
    StitchOptions options;
    options.memoryLimit = o.memoryLimit;
    options.firstLook = o.preview.empty() ? FirstLook::Never : FirstLook::Always;
    options.uncropped = o.uncropped;
    options.registration = o.exhaustive ? RegistrationMode::Exhaustive : RegistrationMode::Scalable;
    options.eachGroup = o.eachGroup;
    options.framing = o.framing;
    options.sizeCheck = [&observer](cv::Size expected, cv::Size slack) { return observer.sizeFits(expected, slack); };
    return options;
}

std::string destination(const CliOptions& o) {
    return o.output == "-" ? "standard output" : o.output;
}

// What the run came to, said on stderr; -1 when there is a panorama to write,
// else the exit status.
int reportRun(const CliOptions& o, const CliObserver& observer, const StitchOutcome& outcome, const char* failure) {
    if (const CompositionPlan& plan = outcome.plan; plan.inStrips)
        std::fprintf(stderr, "composed in strips of %d rows (margins %d rows), %.1f GB of working files\n",
                     plan.stripRows, plan.marginRows, plan.diskBytes / 1e9);
    if (g_signal) return stoppedBySignal(o.output);
    if (!observer.previewError().empty())
        std::fprintf(stderr, "seamline-cli: cannot write the preview %s\n", terminalText(observer.previewError()).c_str());
    if (!observer.sizeRefusal().empty()) {
        std::fprintf(stderr, "seamline-cli: cannot write %s: %s\n", terminalText(destination(o)).c_str(), terminalText(observer.sizeRefusal()).c_str());
        return kExitFailure;
    }
    if (outcome.kind == StitchOutcome::Kind::PhotoUnreadable) {
        std::fprintf(stderr, "seamline-cli: cannot read %s: %s\n", terminalText(outcome.photos[0]).c_str(),
                     terminalText(readFailure(outcome.readReason)).c_str());
        return kExitUsage;
    }
    if (failure) {
        std::fprintf(stderr, "seamline-cli: %s\n", failure);
        if (const std::string reason = failureReason(outcome); !reason.empty())
            std::fprintf(stderr, "seamline-cli: %s\n", terminalText(reason).c_str());
        return kExitFailure;
    }
    if (o.strict && observer.leftOut()) {
        std::fprintf(stderr, "seamline-cli: photos were left out (--strict): nothing written\n");
        return kExitFailure;
    }
    return -1;
}

// The panorama as it is to be written: the cropped one, or with
// --uncropped the whole canvas, in memory or on disk.
PanoramaExport exportOf(const CliOptions& o, const CliObserver& observer, cv::Mat result, PanoramaInfo& info) {
    PanoramaExport job;
    if (!observer.disk().empty()) job.disk = o.uncropped ? observer.disk().uncropped() : observer.disk();
    else job.image = o.uncropped ? observer.uncroppedImage() : std::move(result);
    if (o.uncropped) info.crop = cv::Rect(cv::Point(), job.size());
    job.adjustments = paramsFromSliders(o.sliders);
    job.format = outputFormat(o);
    job.depth = o.depth;
    job.memoryLimit = o.memoryLimit;
    // A stop asked for while the file is written leaves the old one in place.
    job.cancelled = [] { return g_signal != 0; };
    return job;
}

int writePanorama(const CliOptions& o, PanoramaExport job, const PanoramaInfo& info) {
    if (info.clipped)
        std::fprintf(stderr, "note: the %s projection cannot show all of the photos; it shows what fits\n",
                     projectionName(o.framing.projection));
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> notes;
    job.metadata = SaveMetadata{&info, !o.stripMetadata, &notes};
    const bool inStrips = job.image.empty();
    const cv::Size size = job.size();
    std::string error;
    const bool written = exportPanorama(o.output, job, &error);
    job = {};
    printNotes(notes);
    if (!written) {
        if (g_signal) return stoppedBySignal(destination(o));
        std::fprintf(stderr, "seamline-cli: cannot write %s: %s\n", terminalText(destination(o)).c_str(), terminalText(error).c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "%-10s %7.2f s\n", "writing", secondsSince(t0));
    std::fprintf(stderr, "wrote %s (%d x %d%s)\n", terminalText(destination(o)).c_str(), size.width, size.height,
                 inStrips ? ", in strips" : "");
    return 0;
}

// OUT with "-N" before its extension: panorama.png -> panorama-2.png.
std::string numbered(const std::string& path, size_t n) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string suffix = "-" + std::to_string(n);
    return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

// --each-group: each panorama written as it is made, under its own number,
// with the photos that went into it.
class GroupWriter {
public:
    GroupWriter(const CliOptions& o, CliObserver& observer, const PanoramaEngine& engine)
        : m_o(o), m_observer(observer), m_engine(engine) {}

    void write(cv::Mat panorama) {
        CliOptions o = m_o;
        o.output = numbered(m_o.output, ++m_nWritten);
        PanoramaInfo info = m_engine.outcome().info;
        std::fprintf(stderr, "panorama %zu: %zu photos:", m_nWritten, info.keptPaths.size());
        for (const std::string& path : info.keptPaths)
            std::fprintf(stderr, " %s", terminalText(path.substr(path.find_last_of('/') + 1)).c_str());
        std::fputc('\n', stderr);
        PanoramaExport job = exportOf(o, m_observer, std::move(panorama), info);
        m_observer.clearPanorama();
        if (writePanorama(o, std::move(job), info) != 0) m_nStatus = kExitFailure;
    }
    size_t written() const { return m_nWritten; }
    int status() const { return m_nStatus; }

private:
    const CliOptions& m_o;
    CliObserver& m_observer;
    const PanoramaEngine& m_engine;
    size_t m_nWritten = 0;
    int m_nStatus = 0;
};

// The run's own folder for working files in $TMPDIR, gone with the run. A
// run killed outright leaves its folder; the next run removes it.
class RunFolder {
public:
    RunFolder() {
        const char* tmp = std::getenv("TMPDIR");
        const std::string parent = tmp && tmp[0] == '/' ? tmp : "/tmp";
        removeDeadRunFolders(parent);
        try {
            m_path = makeRunFolder(parent);
        } catch (const std::runtime_error&) {
            // The engine then works in $TMPDIR itself, and says so if that fails too.
        }
    }
    ~RunFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

int run(const CliOptions& o) {
    const RunFolder work;   // first, so it goes last: after the panorama kept in it
    cv::Mat result;
    std::unique_ptr<GroupWriter> groups;
    PanoramaEngine engine([&](cv::Mat panorama) {
        if (groups) groups->write(std::move(panorama));
        else result = std::move(panorama);
    });
    CliObserver observer(o);
    if (o.eachGroup) {
        groups = std::make_unique<GroupWriter>(o, observer, engine);
        observer.setOnPanorama([&] { groups->write(cv::Mat()); });
    }
    engine.setObserver(&observer);
    StitchOptions options = stitchOptions(o, observer);
    options.workFolder = work.path();
    engine.setOptions(options);
    g_engine = &engine;
    installStopHandlers();
    if (g_signal) engine.setCancelFlag(1);
    std::fprintf(stderr, "stitching %zu photos (detector %s, %d threads, huge pages %s)\n", o.photos.size(),
                 featureDetectorName(), cv::getNumThreads(), hugePageAllocatorActive() ? "on" : "off");
    const char* failure = engine.stitchImages(o.photos);
    g_engine = nullptr;
    observer.finishBar();
    if (const int status = reportRun(o, observer, engine.outcome(), failure); status >= 0) return status;
    PanoramaInfo info = engine.outcome().info;
    printNotes(info.notes);
    if (groups) return groups->status();
    PanoramaExport job = exportOf(o, observer, std::move(result), info);
    if (job.size().empty()) {
        std::fprintf(stderr, "seamline-cli: no panorama was produced\n");
        return kExitFailure;
    }
    return writePanorama(o, std::move(job), info);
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
            for (const std::string& path : samplescene::write(o.sampleDir, o.sampleCount, o.sampleSize, o.depth))
                std::printf("%s\n", path.c_str());
            return 0;
        }
        if (o.photos.empty()) return usageError("no photos given");
        // Image bytes would only garble the terminal.
        if (o.output == "-" && ::isatty(STDOUT_FILENO)) return usageError("standard output is a terminal; redirect it or give -o FILE");
        if (o.output == "-" && o.eachGroup) return usageError("--each-group writes a file for each panorama; give -o FILE");
        if (const std::string notice = pngFallbackNotice(o); !notice.empty()) std::fprintf(stderr, "seamline-cli: %s\n", terminalText(notice).c_str());
        return run(o);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "seamline-cli: out of memory while stitching\n");
    } catch (const std::exception&) {
        // The library's own text ("vector::_M_default_append", an OpenCV
        // assertion) says nothing to the person running the program.
        std::fprintf(stderr, "seamline-cli: %s\n", failureHeadline(StitchOutcome::Kind::StageFailed));
    }
    return kExitFailure;
}
