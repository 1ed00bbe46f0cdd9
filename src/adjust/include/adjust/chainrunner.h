#pragma once

#include "adjust/adjustedimage.h"
#include "adjust/adjustment.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Runs the adjustment chain on a thread of its own so that the window never
// waits for it. Requests coalesce: one that arrives while another runs
// replaces any request still waiting, so a burst of slider ticks costs at
// most one run beyond the one under way.
class ChainRunner {
public:
    struct Request {
        uint64_t generation = 0;   // echoed in the result; the caller drops stale ones
        std::string path;          // the file the chain starts from
        cv::Mat fallback;          // used when the file can no longer be read
        AdjustmentParams params;
    };
    struct Result {
        uint64_t generation = 0;
        cv::Mat source;            // what the chain started from
        AdjustedImage image;       // empty when there was nothing to start from or the run failed
        std::string failure;       // why the run failed, in plain English ("out of memory"); empty when it did not
    };
    // Called on the runner's thread with every finished run.
    using Callback = std::function<void(Result)>;
    // Where a run gets its source: by default the file's current content
    // through the shared cache. Empty when the file cannot be read.
    using Loader = std::function<cv::Mat(const std::string& path)>;

    explicit ChainRunner(Callback callback, Loader loader = {});
    ~ChainRunner();   // drops a waiting request, finishes the running one, joins
    ChainRunner(const ChainRunner&) = delete;
    ChainRunner& operator=(const ChainRunner&) = delete;

    void request(Request request);
    void setLoader(Loader loader);

    // Drops a waiting request and lets go of every pooled buffer, once the
    // run under way (if any) is over; returns when that is done. For when the
    // image is done with and the memory is wanted elsewhere (a new stitch).
    void releaseBuffers();
    // Bytes of the buffers the runner keeps for its next runs.
    size_t pooledBytes() const;

private:
    void run();

    Callback m_callback;
    Loader m_loader;                 // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::optional<Request> m_pending;
    bool m_bStop = false;
    uint64_t m_nReleasesAsked = 0;   // guarded by m_mutex
    uint64_t m_nReleasesDone = 0;
    size_t m_nPooledBytes = 0;
    MatPool m_pool;   // only the runner's thread touches these two
    cv::Size m_sizeLast;
    std::thread m_thread;
};
