#pragma once

#include "resultview/adjustedimage.h"
#include "resultview/adjustment.h"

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
        AdjustedImage image;       // empty when there was nothing to start from
    };
    // Called on the runner's thread with every finished run.
    using Callback = std::function<void(Result)>;

    explicit ChainRunner(Callback callback);
    ~ChainRunner();   // drops a waiting request, finishes the running one, joins
    ChainRunner(const ChainRunner&) = delete;
    ChainRunner& operator=(const ChainRunner&) = delete;

    void request(Request request);

private:
    void run();

    Callback m_callback;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::optional<Request> m_pending;
    bool m_bStop = false;
    MatPool m_pool;   // only the runner's thread touches these two
    cv::Size m_sizeLast;
    std::thread m_thread;
};
