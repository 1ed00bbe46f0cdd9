// seamline-cli: stitches photos into a cropped panorama without a window.

#include "cli/samplescene.h"
#include "engine/panoramaengine.h"
#include "engine/photoreader.h"
#include "resultview/adjustment.h"
#include "resultview/filterchain.h"
#include "resultview/imagesaver.h"
#include "engine/processtuning.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <mutex>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage: seamline-cli [-o OUT] [--uncropped] [--strip-metadata] [ADJUSTMENT...] [--] PHOTO...\n"
    "       seamline-cli --make-sample DIR [--count N] [--size WxH]\n"
    "\n"
    "Stitches overlapping photos into one panorama, crops its black border,\n"
    "applies the adjustments and writes it to OUT (default panorama.png). The\n"
    "format follows OUT's extension, exactly as written (case matters): png,\n"
    "jpg (quality 90), bmp, tif, gif (256 adaptive colours, dithered), jpf\n"
    "(JPEG 2000); anything else, JPG and jpeg included, is written as PNG.\n"
    "JPEG, TIFF, PNG and JPEG 2000 keep the middle photo's EXIF, GPS, IPTC and\n"
    "XMP, the earliest date taken, the colour profile and photo-sphere XMP.\n"
    "\n"
    "  -o, --output OUT     where to write the panorama\n"
    "      --uncropped      write the stitched panorama as it is, before the border\n"
    "                       crop (to compare it with the stitcher's own output)\n"
    "      --strip-metadata leave out what the photos tell of camera, date, place\n"
    "                       and rights; the colour profile and sphere geometry stay\n"
    "      --preview FILE   also write the first look (at most 2 MP) as soon as the\n"
    "                       cameras are known\n"
    "      --strict         fail (exit status 1) when a photo has to be left out\n"
    "      --memory-limit SIZE  compose in strips through files in $TMPDIR when the\n"
    "                       whole panorama would need more (4G, 1500M; default half\n"
    "                       the memory, at most 8G)\n"
    "      --make-sample DIR  write the built-in sample photos into DIR and exit\n"
    "      --count N        with --make-sample: this many photos (default 5)\n"
    "      --size WxH       with --make-sample: photos of this size (default 800x600)\n"
    "  -h, --help           show this help\n"
    "  --                   everything after it is a photo, even if it starts with '-'\n"
    "\n"
    "Adjustments are the app's slider positions, whole numbers from -100 to 100\n"
    "(0, the default, leaves the panorama as stitched); the output is exactly\n"
    "what the app exports with its sliders at the same positions:\n"
    "      --saturation N   --brightness N   --contrast N   --exposure N\n"
    "      --sharpen N      --temperature N  --tint N\n"
    "  (also written --saturation=N and so on)\n"
    "\n"
    "Photos that overlap no other photo enough are left out with a warning.\n"
    "Progress goes to stderr: a bar when it is a terminal, else a line per stage.\n"
    "\n"
    "Exit status: 0 written; 1 the photos could not be stitched or written;\n"
    "2 usage error or a photo that cannot be read; 130 interrupted (Ctrl+C),\n"
    "143 terminated (SIGTERM): the output file is then left as it was.\n";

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

struct Options {
    std::string output = "panorama.png";
    SliderValues sliders;
    std::string sampleDir;
    int sampleCount = 5;
    cv::Size sampleSize{800, 600};
    std::vector<std::string> photos;
    std::string preview;
    double memoryLimit = 0;   // bytes; 0: the engine's default
    bool help = false;
    bool uncropped = false;
    bool strict = false;
    bool stripMetadata = false;
};

// The adjustment options and the slider each one sets.
int* sliderFor(const std::string& name, SliderValues& v) {
    if (name == "--saturation") return &v.saturation;
    if (name == "--brightness") return &v.brightness;
    if (name == "--contrast") return &v.contrast;
    if (name == "--exposure") return &v.exposure;
    if (name == "--sharpen") return &v.sharpen;
    if (name == "--temperature") return &v.temperature;
    if (name == "--tint") return &v.tint;
    return nullptr;
}

// A whole number from -100 to 100, nothing else; returns an error message.
std::string parseSlider(const std::string& name, const std::string& text, int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    int parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed);
    if (text.empty() || ec != std::errc() || end != last)
        return "option '" + name + "' needs a whole number from -100 to 100, not '" + text + "'";
    if (parsed < -100 || parsed > 100) return "option '" + name + "' must lie between -100 and 100, not " + text;
    value = parsed;
    return {};
}

// "4G", "1500M", "800000K" or plain bytes; 0 when it is none of them.
double parseSize(const std::string& text) {
    double value = 0;
    char unit = 0, tail = 0;
    const int got = std::sscanf(text.c_str(), "%lf%c%c", &value, &unit, &tail);
    if (got < 1 || got > 2 || value <= 0) return 0;
    switch (got == 2 ? unit : 'B') {
    case 'B': return value;
    case 'K': case 'k': return value * 1024;
    case 'M': case 'm': return value * 1024 * 1024;
    case 'G': case 'g': return value * 1024 * 1024 * 1024;
    case 'T': case 't': return value * 1024 * 1024 * 1024 * 1024;
    default: return 0;
    }
}

// Returns an error message, or empty on success.
std::string parse(int argc, char** argv, Options& o) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            o.photos.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--uncropped") {
            o.uncropped = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--strip-metadata") {
            o.stripMetadata = true;
        } else if (a == "--memory-limit") {
            if (i + 1 >= argc) return "option '" + a + "' needs a value";
            const std::string value = argv[++i];
            o.memoryLimit = parseSize(value);
            if (o.memoryLimit <= 0) return "option '--memory-limit' needs a size such as 4G, 1500M or 800000K, not '" + value + "'";
        } else if (a == "--preview") {
            if (i + 1 >= argc) return "option '" + a + "' needs a value";
            o.preview = argv[++i];
        } else if (a == "--count" || a == "--size") {
            if (i + 1 >= argc) return "option '" + a + "' needs a value";
            const std::string value = argv[++i];
            int w = 0, h = 0;
            char tail = 0;
            if (a == "--count") {
                if (std::sscanf(value.c_str(), "%d%c", &w, &tail) != 1 || w < 1 || w > 1000)
                    return "option '--count' needs a number of photos from 1 to 1000, not '" + value + "'";
                o.sampleCount = w;
            } else {
                if (std::sscanf(value.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 30000 ||
                    h > 30000)
                    return "option '--size' needs WIDTHxHEIGHT from 16x16 to 30000x30000, not '" + value + "'";
                o.sampleSize = {w, h};
            }
        } else if (a == "-o" || a == "--output" || a == "--make-sample") {
            if (i + 1 >= argc) return "option '" + a + "' needs a value";
            (a == "--make-sample" ? o.sampleDir : o.output) = argv[++i];
        } else if (int* slider = sliderFor(a.substr(0, a.find('=')), o.sliders)) {
            const size_t eq = a.find('=');
            std::string value;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else {
                if (i + 1 >= argc) return "option '" + a + "' needs a value";
                value = argv[++i];
            }
            if (std::string error = parseSlider(a.substr(0, eq), value, *slider); !error.empty()) return error;
        } else if (a.rfind("--output=", 0) == 0) {
            o.output = a.substr(9);
        } else if (a.rfind("-o", 0) == 0 && a.size() > 2) {
            o.output = a.substr(2);
        } else {
            return "unknown option '" + a + "' (a photo whose name starts with '-' goes after '--' or as ./" + a + ")";
        }
    }
    if (o.output.empty()) return "the output path is empty";
    return {};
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

int run(const Options& o) {
    cv::Mat result;
    PanoramaEngine engine([&](cv::Mat panorama) { result = std::move(panorama); });
    if (o.memoryLimit > 0) engine.setMemoryLimit(o.memoryLimit);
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
        std::fprintf(stderr, "seamline-cli: stopped by %s; %s was left as it was\n",
                     g_signal == SIGINT ? "Ctrl+C" : "SIGTERM", o.output.c_str());
        return 128 + int(g_signal);
    }
    if (!previewError.empty()) std::fprintf(stderr, "seamline-cli: cannot write the preview %s\n", previewError.c_str());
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
    if (result.empty()) {
        std::fprintf(stderr, "seamline-cli: no panorama was produced\n");
        return kExitFailure;
    }
    PanoramaInfo info = engine.panoramaInfo();
    printNotes(info.notes);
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
    std::string error;
    std::vector<std::string> notes;
    const SaveMetadata metadata{&info, !o.stripMetadata, &notes};
    // A stop asked for while the file is written leaves the old one in place.
    const bool saved = saveImageFile(o.output, result, metadata, &error, [] { return g_signal == 0; });
    printNotes(notes);
    if (!saved) {
        if (g_signal) {
            std::fprintf(stderr, "seamline-cli: stopped by %s; %s was left as it was\n",
                         g_signal == SIGINT ? "Ctrl+C" : "SIGTERM", o.output.c_str());
            return 128 + int(g_signal);
        }
        std::fprintf(stderr, "seamline-cli: cannot write %s: %s\n", o.output.c_str(), error.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "%-10s %7.2f s\n", "writing", secondsSince(t0));
    std::fprintf(stderr, "wrote %s (%d x %d)\n", o.output.c_str(), result.cols, result.rows);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tuneProcessForStitching();
    Options o;
    if (const std::string error = parse(argc, argv, o); !error.empty()) return usageError(error);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        if (!o.sampleDir.empty()) {
            for (const std::string& path : samplescene::write(o.sampleDir, o.sampleCount, o.sampleSize))
                std::printf("%s\n", path.c_str());
            return 0;
        }
        if (o.photos.empty()) return usageError("no photos given");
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
