// A slider move to the screen on large panoramas: from the slider's new value
// to the result view repainted with the adjusted pixels of what it shows,
// while the full-size image is adjusted behind it (its busy cue turning).
// Two panoramas, each handed to a real ImageProcessView the way a stitch
// hands it over: 107 MP held in memory (20000 x 5350, from the stitch's
// own intermediate file), and 1 GP kept on disk as a tiled BigTIFF and
// shown through its proxy. The view is 1600 x 900, at fit and at actual
// size; every slider is away from 0 and one moves back and forth, as in a
// drag. Also timed: the full-size image catching up after the last move,
// and a move's full chain on its own (the view before the screen's part).
//
//   build/bench/screen_bench [--moves N] [--skip-gigapixel]

#include "adjust/filterchain.h"
#include "base/tempdir.h"
#include "imageio/tiledimage.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/imageprocessview.h"
#include "resultview/stitchbackend.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sky and ground with fine texture, made a band at a time: any size, rows y0 .. y0 + rows.
cv::Mat syntheticRows(int width, int y0, int rows, int height) {
    cv::Mat bgr(rows, width, CV_8UC3);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        for (int j = r.start; j < r.end; ++j) {
            const int y = y0 + j;
            auto* row = bgr.ptr<cv::Vec3b>(j);
            const bool sky = y < height * 2 / 5;
            for (int x = 0; x < width; ++x) {
                const int t = (x * 7 + y * 3) % 256;
                const int n = (x * 1103515245 + y * 12345) >> 16 & 15;
                row[x] = sky ? cv::Vec3b(uchar(200 + t % 40 + n / 2), uchar(150 + y % 60), uchar(90 + t % 30))
                             : cv::Vec3b(uchar(40 + t % 50), uchar(90 + (x ^ y) % 70 + n), uchar(60 + (x + 3 * y) % 80));
            }
        }
    });
    return bgr;
}

// Hands the view one prepared panorama, as the engine hands over its result.
class DeliveringBackend final : public StitchBackend {
public:
    explicit DeliveringBackend(std::function<void(Observer&)> deliver) : m_fnDeliver(std::move(deliver)) {}
    const char* stitchImages(std::vector<std::string>) override {
        if (m_observer) m_fnDeliver(*m_observer);
        return nullptr;
    }
    void setCancelFlag(int32_t) override {}

private:
    std::function<void(Observer&)> m_fnDeliver;
};

bool processUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

SliderValues dragging(int i) {
    return SliderValues{.saturation = 20 + i % 2, .brightness = 5, .contrast = 10, .exposure = 2, .sharpen = 30,
                        .temperature = -15, .tint = 10};
}

struct Figures {
    std::vector<double> toScreen;   // ms per move
    double catchUp = 0;             // ms from the last move to the full image
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(double(v.size()) * 0.9))];
}

// `moves` slider moves, each timed to the screen's repaint with the new values.
Figures moveSliders(ImageProcessView& view, int moves, int& counter) {
    Figures f;
    for (int i = 0; i < moves; ++i) {
        const auto t0 = Clock::now();
        view.setSliderValues(dragging(++counter));
        if (!processUntil([&] { return view.isScreenCurrent(); }, 60)) std::abort();
        view.repaint();
        f.toScreen.push_back(msSince(t0));
    }
    const auto t0 = Clock::now();
    if (!view.waitForAdjustments(600)) std::abort();
    f.catchUp = msSince(t0);
    return f;
}

void report(const char* set, const char* zoom, const Figures& f) {
    std::printf("| %s | %s | %zu | %.1f | %.1f | %.0f |\n", set, zoom, f.toScreen.size(), median(f.toScreen),
                percentile90(f.toScreen), f.catchUp);
    std::fflush(stdout);
}

void measure(const char* set, ImageProcessView& view, int moves, int& counter) {
    view.fitView();
    moveSliders(view, 3, counter);   // the drag has begun: buffers exist
    report(set, "fit", moveSliders(view, moves, counter));
    view.normalView();
    moveSliders(view, 3, counter);
    report(set, "actual size", moveSliders(view, moves, counter));
    view.fitView();
}

void stitchInto(ImageProcessView& view) {
    NotificationCenter::defaultCenter().post(notif::kStitch, QStringList{"/bench/a.jpg", "/bench/b.jpg"});
    if (!processUntil([&] { return !view.getProcessedImg().isNull() && view.isEndThreadStatus(); }, 3600)) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    int moves = 21;
    bool gigapixel = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--moves") == 0 && i + 1 < argc) moves = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--skip-gigapixel") == 0) gigapixel = false;
    }
    // The working files go to a private folder of the benchmark's own.
    const auto work = std::filesystem::temp_directory_path() / "seamline-screen-bench";
    std::filesystem::create_directories(work);
    ::setenv("XDG_CACHE_HOME", work.c_str(), 1);
    resetTemporaryDirectory();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("| panorama | zoom | moves | move to screen, median ms | 90th percentile ms | full image caught up, ms |\n");
    std::printf("|---|---|---|---|---|---|\n");
    int counter = 0;
    {
        const cv::Size size(20000, 5350);
        ImageProcessView view(std::make_unique<DeliveringBackend>([size](StitchBackend::Observer& observer) {
            cv::Mat bgra;
            cv::cvtColor(syntheticRows(size.width, 0, size.height, size.height), bgra, cv::COLOR_BGR2BGRA);
            observer.result(bgra, PanoramaInfo{});
        }));
        view.resize(1600, 900);
        view.show();
        stitchInto(view);
        measure("107 MP", view, moves, counter);

        // The view's own full chain on every move, as before the screen's part.
        std::vector<double> full;
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            view.setSliderValues(dragging(++counter));
            if (!view.waitForAdjustments(600)) std::abort();
            view.repaint();
            full.push_back(msSince(t0));
        }
        std::printf("| 107 MP | fit, full chain only | 5 | %.1f | %.1f | - |\n", median(full), percentile90(full));
    }
    if (gigapixel) {
        const cv::Size size(44000, 23000);
        const std::string path = (work / "gigapixel.tif").string();
        {
            TiledImageWriter writer(path, size);
            for (int y = 0; y < size.height; y += 1024)
                writer.append(syntheticRows(size.width, y, std::min(1024, size.height - y), size.height));
            writer.finish();
        }
        ImageProcessView view(std::make_unique<DeliveringBackend>([&](StitchBackend::Observer& observer) {
            PanoramaInfo info;
            observer.panoramaOnDisk(DiskPanorama(path, cv::Rect(cv::Point(), size)), info);
        }));
        view.resize(1600, 900);
        view.show();
        stitchInto(view);
        measure("1 GP (proxy of 64 MP)", view, moves, counter);
    }
    std::filesystem::remove_all(work);
    return 0;
}
