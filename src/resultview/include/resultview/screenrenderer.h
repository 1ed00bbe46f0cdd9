#pragma once

#include "adjust/adjustment.h"

#include <QColorTransform>
#include <QImage>
#include <QRectF>

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// The adjustments on what is on screen, at screen resolution: a few hundred
// thousand pixels cut from the unadjusted panorama (or one of its reduced
// copies), so that a slider move shows within moments at any panorama size
// while the whole image is adjusted behind it. A thread of its own;
// requests coalesce to the newest.
class ScreenRenderer {
public:
    struct Request {
        uint64_t generation = 0;     // echoed; the view drops stale parts
        cv::Mat source;              // 8-bit BGRA, the part on screen with a pixel more all round
        cv::Rect inner;              // the part on screen within `source` (the margin feeds the sharpen kernel)
        QRectF area;                 // where `inner` lies in the panorama, in panorama pixels
        AdjustmentParams params;
        QColorTransform toDisplay;   // identity: the values as they are
    };
    struct Part {
        uint64_t generation = 0;
        QImage image;                // `inner` adjusted, in the display's colours; null when it failed
        QRectF area;
    };
    // Called on the renderer's thread with each finished part.
    using Callback = std::function<void(Part)>;

    explicit ScreenRenderer(Callback callback);
    ~ScreenRenderer();   // drops a waiting request, finishes the running one, joins
    ScreenRenderer(const ScreenRenderer&) = delete;
    ScreenRenderer& operator=(const ScreenRenderer&) = delete;

    void request(Request request);

    // The part itself, on the calling thread (what the thread runs).
    static Part render(const Request& request);

private:
    void run();

    Callback m_callback;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::optional<Request> m_pending;
    bool m_bStop = false;
    std::thread m_thread;
};
