#pragma once

// A stand-in for the panorama engine that a test steers step by step: each
// run announces itself, then waits until the test lets it go (or, when told
// to, until it is cancelled), then does what the test scripted.

#include "resultview/stitchbackend.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FakeEngine final : public StitchBackend {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int finished = 0;
        int released = 0;                          // runs allowed to go on
        bool holdUntilCancelled = false;           // a run waits for the cancel flag instead
        std::vector<std::vector<std::string>> calls;
        std::vector<bool> sawCancel;               // per run: was the flag set when it ended
        // What a run does after it was let go or cancelled; returns its text.
        std::function<const char*(int run, bool cancelled)> body;
        class FakeEngine* engine = nullptr;   // for bodies that hand over a result
        StitchOutcome outcome;                // what outcome() tells after a run
        StitchOptions options;                // what the view last asked for
    };

    explicit FakeEngine(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) { m_shared->engine = this; }

    // Hands a panorama to the view as the real engine's result does.
    void deliver(cv::Mat panorama, const PanoramaInfo& info) {
        if (m_observer) m_observer->result(std::move(panorama), info);
    }
    // Hands over a panorama kept on disk, as the real engine does with one
    // composed in strips.
    void deliverLarge(const DiskPanorama& panorama, const PanoramaInfo& info) {
        if (m_observer) m_observer->panoramaOnDisk(panorama, info);
    }
    // Shows a first look, as the real engine does once its cameras are known.
    void deliverPreview(const cv::Mat& preview) {
        if (m_observer) m_observer->firstLook(preview);
    }
    // Reports progress as the real engine does.
    void report(const ProgressReport& report) {
        if (m_observer) m_observer->progress(report);
    }
    StitchOutcome outcome() const override {
        std::scoped_lock lock(m_shared->mutex);
        return m_shared->outcome;
    }
    void setOptions(const StitchOptions& options) override {
        std::scoped_lock lock(m_shared->mutex);
        m_shared->options = options;
    }

    const char* stitchImages(std::vector<std::string> paths) override {
        int run;
        bool cancelled;
        {
            std::unique_lock lock(m_shared->mutex);
            run = m_shared->started++;
            m_shared->calls.push_back(paths);
            m_shared->changed.notify_all();
            m_shared->changed.wait(lock, [&] {
                return m_shared->released > run || (m_shared->holdUntilCancelled && m_nCancel.load() != 0);
            });
            cancelled = m_nCancel.load() != 0;
        }
        // Counted as finished however the body ends, a throw included.
        struct Finish {
            Shared& s;
            bool cancelled;
            ~Finish() {
                {
                    std::scoped_lock lock(s.mutex);
                    s.sawCancel.push_back(cancelled);
                    ++s.finished;
                }
                s.changed.notify_all();
            }
        } finish{*m_shared, cancelled};
        return m_shared->body ? m_shared->body(run, cancelled) : nullptr;
    }

    void setCancelFlag(int32_t flag) override {
        m_nCancel = flag;
        std::scoped_lock lock(m_shared->mutex);
        m_shared->changed.notify_all();
    }

private:
    std::shared_ptr<Shared> m_shared;
    std::atomic<int32_t> m_nCancel{0};
};

// Waits (without the event loop) until `pred` holds for the shared state.
template <typename Pred>
bool waitShared(FakeEngine::Shared& s, Pred pred, double seconds = 20.0) {
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pred(s); });
}

inline void release(FakeEngine::Shared& s, int upTo) {
    {
        std::scoped_lock lock(s.mutex);
        s.released = upTo;
    }
    s.changed.notify_all();
}
