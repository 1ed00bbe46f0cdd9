// framing-bench: what a framing change costs, measured on the engine itself.
//
//   framing-bench [--looks N] [--rounds R] PHOTO...
//
// Each of R rounds (default 3) stitches the photos cold (keeping what
// recomposing needs) and then measures, so that every figure is a median of
// R taken side by side with the cold stitches it is compared with:
//   look_median, look_worst  a quick look (at most 2 MP) after a framing
//                change, over N changes (default 24) per round: yaw and
//                pitch steps, the roll, every projection, a crop and filled
//                edges; the median and the worst of all of them
//   recompose    the full panorama with another framing, for three changes:
//                turned (spherical, yaw 10 degrees: a canvas of the same
//                size), cylindrical, and cylindrical turned by yaw, pitch and
//                roll (a taller canvas: a pitched full circle waves); each
//                with its canvas's size against the stitch's and its share
//                of the cold stitch's wall and processor time
//   fill         a crop that leaves about 5 % uncovered (the border crop grown
//                above and below, past the photos if need be), filled, less
//                the same crop left transparent (the quicker of two runs
//                each): what filling costs; uncovered the share it filled
// Prints one line of name=value figures (seconds), with each one's share of
// the cold stitch (the ratio of the medians).

#include "base/processtuning.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds of processor time the process has used, on all its threads: on a
// machine shared with other work, a steadier measure than the wall clock.
double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void require(const char* failure, const PanoramaEngine& engine) {
    if (!failure) return;
    std::fprintf(stderr, "framing-bench: %s %s\n", failure, failureReason(engine.outcome()).c_str());
    std::exit(1);
}

// What a person does in the panel: slider steps, then other projections.
std::vector<Framing> panelChanges(int looks) {
    std::vector<Framing> changes;
    for (int i = 0; int(changes.size()) < looks; ++i) {
        Framing f;
        switch (i % 6) {
        case 0: f.yaw = 2.0 * (i + 1); break;
        case 1: f.pitch = -1.5 * (i % 12); break;
        case 2: f.roll = 0.5 * i; break;
        case 3: f.projection = Projection(i / 6 % kProjectionCount); break;
        case 4: f.crop = CropMode::Aspect; f.aspectWidth = 16; f.aspectHeight = 9; f.fillEdges = true; break;
        case 5: f.projection = Projection::Stereographic; f.pitch = -90; break;
        }
        changes.push_back(f);
    }
    return changes;
}

struct Change {
    const char* name;
    Framing framing;
};

const Change kChanges[] = {
    {"turned", Framing{.yaw = 10}},
    {"cylindrical", Framing{.projection = Projection::Cylindrical}},
    {"cylindrical_turned", Framing{.projection = Projection::Cylindrical, .yaw = 10, .pitch = -4, .roll = 1.5}},
};
constexpr int kChangeCount = int(std::size(kChanges));

struct Round {
    double cold = 0, fill = 0, uncovered = 0;
    double coldCpu = 0;   // processor seconds
    double recompose[kChangeCount] = {}, recomposeCpu[kChangeCount] = {}, canvasGrowth[kChangeCount] = {};
    cv::Size plain;
};

}  // namespace

int main(int argc, char** argv) {
    tuneProcessForStitching();
    int looks = 24, rounds = 3;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--looks") == 0 && i + 1 < argc) looks = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else photos.emplace_back(argv[i]);
    }
    if (photos.size() < 2) {
        std::fprintf(stderr, "usage: framing-bench [--looks N] [--rounds R] PHOTO...\n");
        return 2;
    }
    const std::vector<Framing> changes = panelChanges(looks);
    std::vector<Round> done;
    std::vector<double> lookTimes;
    for (int r = 0; r < rounds; ++r) {
        Round round;
        cv::Mat result;
        PanoramaEngine engine([&](cv::Mat m) { result = m; });
        engine.setOptions({.keepForRecompose = true});
        auto t0 = Clock::now();
        double c0 = cpuSeconds();
        require(engine.stitchImages(photos), engine);
        round.cold = since(t0);
        round.coldCpu = cpuSeconds() - c0;
        round.plain = result.size();
        const cv::Rect coldCanvas = engine.outcome().info.canvas;

        for (const Framing& f : changes) {
            t0 = Clock::now();
            PanoramaInfo info;
            const cv::Mat look = engine.previewFraming(f, PanoramaEngine::kPreviewPixels, &info);
            lookTimes.push_back(since(t0));
            if (look.empty() || double(look.total()) > PanoramaEngine::kPreviewPixels * 1.01) {
                std::fprintf(stderr, "framing-bench: a look of %d x %d\n", look.cols, look.rows);
                return 1;
            }
        }

        for (int k = 0; k < kChangeCount; ++k) {
            t0 = Clock::now();
            c0 = cpuSeconds();
            require(engine.recompose(kChanges[k].framing), engine);
            round.recompose[k] = since(t0);
            round.recomposeCpu[k] = cpuSeconds() - c0;
            const cv::Rect canvas = engine.outcome().info.canvas;
            round.canvasGrowth[k] = double(canvas.width) * canvas.height / (double(coldCanvas.width) * coldCanvas.height);
        }

        // The border crop, grown above and below until about 5 % of it is uncovered.
        require(engine.recompose(Framing{}), engine);
        const cv::Rect clean = engine.outcome().info.crop;
        require(engine.recompose(Framing{.crop = CropMode::None}), engine);
        cv::Mat alpha;
        cv::extractChannel(result, alpha, 3);
        cv::Rect grown = clean;
        auto share = [&](cv::Rect rect) {
            const cv::Rect inside = rect & cv::Rect(0, 0, alpha.cols, alpha.rows);
            return 1.0 - double(cv::countNonZero(alpha(inside))) / double(rect.area());
        };
        // Past the photos' edge too (a crop may reach into the projection's field).
        while (share(grown) < 0.05 && grown.height < 3 * alpha.rows) {
            grown.y -= 1;
            grown.height += 2;
        }
        const Framing open{.crop = CropMode::Rect, .cropRect = grown};
        Framing filled = open;
        filled.fillEdges = true;
        require(engine.recompose(open), engine);
        // What the crop really left uncovered: it stops at the projection's field.
        cv::extractChannel(result, alpha, 3);
        round.uncovered = 1.0 - double(cv::countNonZero(alpha)) / double(alpha.total());
        // Alternately, twice each; the quicker of each pair stands for it, as
        // the difference of two long times suffers most from other work.
        double unfilledBest = 1e30, filledBest = 1e30;
        for (int k = 0; k < 2; ++k) {
            for (const Framing* f : {&open, static_cast<const Framing*>(&filled)}) {
                t0 = Clock::now();
                require(engine.recompose(*f), engine);
                double& best = f == &open ? unfilledBest : filledBest;
                best = std::min(best, since(t0));
            }
        }
        round.fill = std::max(0.0, filledBest - unfilledBest);
        std::fprintf(stderr, "round %d: cold %.2f s (cpu %.2f s), recompose", r + 1, round.cold, round.coldCpu);
        for (int k = 0; k < kChangeCount; ++k)
            std::fprintf(stderr, " %s %.2f s (cpu %.2f s)", kChanges[k].name, round.recompose[k], round.recomposeCpu[k]);
        std::fprintf(stderr, ", fill %.2f s\n", round.fill);
        done.push_back(round);
    }

    auto medianOf = [&](double Round::*field) {
        std::vector<double> v;
        for (const Round& r : done) v.push_back(r.*field);
        return median(v);
    };
    const double cold = medianOf(&Round::cold), coldCpu = medianOf(&Round::coldCpu), fill = medianOf(&Round::fill);
    const double look = median(lookTimes);
    std::printf("photos=%zu panorama=%dx%d rounds=%d cold=%.2f cold_cpu=%.2f look_median=%.3f look_worst=%.3f "
                "look_share=%.2f%%",
                photos.size(), done[0].plain.width, done[0].plain.height, rounds, cold, coldCpu, look,
                *std::max_element(lookTimes.begin(), lookTimes.end()), 100 * look / cold);
    for (int k = 0; k < kChangeCount; ++k) {
        std::vector<double> wall, cpu, growth;
        for (const Round& r : done) {
            wall.push_back(r.recompose[k]);
            cpu.push_back(r.recomposeCpu[k]);
            growth.push_back(r.canvasGrowth[k]);
        }
        const char* name = kChanges[k].name;
        std::printf(" %s_canvas=%.2fx %s=%.2f %s_share=%.0f%% %s_cpu_share=%.0f%%", name, median(growth), name,
                    median(wall), name, 100 * median(wall) / cold, name, 100 * median(cpu) / coldCpu);
    }
    std::printf(" fill=%.2f fill_share=%.1f%% uncovered=%.1f%%\n", fill, 100 * fill / cold,
                100 * medianOf(&Round::uncovered));
    return 0;
}
