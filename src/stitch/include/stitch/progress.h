#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <functional>
#include <mutex>

// The stages of a stitch, in the order they run.
enum class Stage { Reading, Features, Matching, Cameras, Seams, Composing, Cropping, Writing };
inline constexpr int kStageCount = 8;

// Thrown by a stage that finds its job cancelled; the job then ends with no
// result and no message.
struct StitchCancelled {};

// One per job; safe to call from worker threads. Stages report how far they
// are and poll for cancellation between photos, pairs, bands and strips.
class Progress {
public:
    virtual ~Progress() = default;
    // `fraction` of `stage` is done, 0 to 1.
    virtual void stage(Stage stage, double fraction) = 0;
    virtual bool cancelled() const = 0;
    // Throws StitchCancelled when the job is cancelled.
    void check() const {
        if (cancelled()) throw StitchCancelled{};
    }
};

// Side work of a job (the preview): cancelled with the job, reports nothing.
class QuietProgress final : public Progress {
public:
    explicit QuietProgress(const Progress& job) : m_job(job) {}
    void stage(Stage, double) override {}
    bool cancelled() const override { return m_job.cancelled(); }

private:
    const Progress& m_job;
};

// What a listener hears: the stage running now, how far it is, and how far
// the whole job is (0 to 1, never going back).
struct ProgressReport {
    Stage stage = Stage::Reading;
    double stageFraction = 0;
    double overall = 0;
};

// Turns stage fractions into one overall fraction. Each stage has a weight
// (its expected share of the time); the weights of stages not yet begun can
// be replaced once more is known (the panorama's size after the cameras),
// and the overall figure then carries on from where it stands.
class JobProgress final : public Progress {
public:
    using Listener = std::function<void(const ProgressReport&)>;

    JobProgress(const std::atomic<int32_t>& cancelFlag, Listener listener);

    // Expected relative cost of each stage, in stage order.
    void plan(const std::array<double, kStageCount>& weights);

    void stage(Stage stage, double fraction) override;
    bool cancelled() const override { return m_cancelFlag.load() != 0 || m_bStopped.load(); }
    // Stops the job as the cancel flag does, without touching the flag
    // (the caller's own code failed).
    void stop() { m_bStopped = true; }

    ProgressReport last() const;

private:
    const std::atomic<int32_t>& m_cancelFlag;
    std::atomic<bool> m_bStopped{false};
    Listener m_listener;
    mutable std::mutex m_mutex;
    std::array<double, kStageCount> m_weights{};
    std::array<double, kStageCount> m_done{};   // fraction of each stage done
    double m_base = 0;          // overall figure when the current plan began
    int m_planStage = 0;        // first stage the current plan spreads over [m_base, 1]
    ProgressReport m_last;
};
