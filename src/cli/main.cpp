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

#include <charconv>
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
    "Usage: seamline-cli [-o OUT] [--uncropped] [ADJUSTMENT...] [--] PHOTO...\n"
    "       seamline-cli --make-sample DIR\n"
    "\n"
    "Stitches overlapping photos into one panorama, crops its black border,\n"
    "applies the adjustments and writes it to OUT (default panorama.png). The\n"
    "format follows OUT's extension, exactly as written (case matters): png,\n"
    "jpg (quality 90), bmp, tif, gif (256 adaptive colours, dithered), jpf\n"
    "(JPEG 2000); anything else, JPG and jpeg included, is written as PNG.\n"
    "\n"
    "  -o, --output OUT     where to write the panorama\n"
    "      --uncropped      write the stitched panorama as it is, before the border\n"
    "                       crop (to compare it with the stitcher's own output)\n"
    "      --make-sample DIR  write the built-in sample photos into DIR and exit\n"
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
    "Exit status: 0 written; 1 the photos could not be stitched or written;\n"
    "2 usage error or a photo that cannot be read.\n";

cv::Mat g_result;

void keepResult(cv::Mat panorama) {
    g_result = panorama;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "seamline-cli: %s\nTry 'seamline-cli --help'.\n", message.c_str());
    return kExitUsage;
}

struct Options {
    std::string output = "panorama.png";
    SliderValues sliders;
    std::string sampleDir;
    std::vector<std::string> photos;
    bool help = false;
    bool uncropped = false;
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

int run(const Options& o) {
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
    std::string error;
    if (!saveImageFile(o.output, g_result, &error)) {
        std::fprintf(stderr, "seamline-cli: cannot write %s: %s\n", o.output.c_str(), error.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "%-10s %7.2f s\n", "writing", secondsSince(t0));
    std::fprintf(stderr, "wrote %s (%d x %d)\n", o.output.c_str(), g_result.cols, g_result.rows);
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
            for (const std::string& path : samplescene::write(o.sampleDir)) std::printf("%s\n", path.c_str());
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
    } catch (const std::exception&) {
        // The library's own text ("vector::_M_default_append", an OpenCV
        // assertion) says nothing to the person running the program.
        std::fprintf(stderr, "seamline-cli: %s\n", PanoramaEngine::kCantStitch);
    }
    return kExitFailure;
}
