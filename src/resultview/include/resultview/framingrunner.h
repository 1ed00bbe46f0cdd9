#pragma once

#include "imageio/panoramainfo.h"
#include "stitch/framing.h"

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Makes quick looks at framings on a thread of its own, so the window never
// waits while a slider moves. Requests coalesce: a quick look asked for while
// another is made replaces any still waiting, so a burst of slider ticks
// costs at most one look beyond the one under way. Thumbnails (one small look
// per framing of a list) wait until no quick look is asked for.
class FramingRunner {
public:
    // Makes one look: at most `maxPixels`, BGRA, its geometry into `info`.
    using Previewer = std::function<cv::Mat(const Framing& framing, double maxPixels, PanoramaInfo* info)>;

    struct Look {
        uint64_t generation = 0;   // echoed; the caller drops stale ones
        Framing framing;
        cv::Mat bgra;              // empty when there was nothing to look at
        PanoramaInfo info;
    };
    struct Thumbnails {
        uint64_t generation = 0;
        std::vector<cv::Mat> bgra;   // one per framing asked for, in order
    };
    // Called on the runner's thread.
    using LookDone = std::function<void(Look)>;
    using ThumbnailsDone = std::function<void(Thumbnails)>;

    FramingRunner(Previewer previewer, LookDone lookDone, ThumbnailsDone thumbnailsDone);
    ~FramingRunner();   // drops what waits, finishes what runs, joins
    FramingRunner(const FramingRunner&) = delete;
    FramingRunner& operator=(const FramingRunner&) = delete;

    void requestLook(uint64_t generation, const Framing& framing, double maxPixels);
    void requestThumbnails(uint64_t generation, std::vector<Framing> framings, double maxPixels);
    // Drops whatever waits (a new panorama makes it stale).
    void drop();

private:
    struct LookRequest {
        uint64_t generation;
        Framing framing;
        double maxPixels;
    };
    struct ThumbnailRequest {
        uint64_t generation;
        std::vector<Framing> framings;
        double maxPixels;
    };
    void run();

    Previewer m_previewer;
    LookDone m_lookDone;
    ThumbnailsDone m_thumbnailsDone;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::optional<LookRequest> m_look;
    std::optional<ThumbnailRequest> m_thumbnails;
    bool m_bStop = false;
    std::thread m_thread;
};
