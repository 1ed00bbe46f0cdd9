#pragma once

#include "stitch/stitchobserver.h"
#include "stitch/stitchoptions.h"
#include "stitch/stitchoutcome.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JobProgress;
struct Canvas;
struct MatchGraph;
struct PhotoSet;
struct RecomposeState;
struct Registration;
struct SeamPlan;

// Receives each finished panorama: 8-bit BGRA, alpha 255, cropped, full resolution.
using ResultCallback = std::function<void(cv::Mat)>;

// Stitches photo paths into one cropped panorama; knows nothing of windows.
// The stitch runs as a row of stages (features.h, registration.h, seams.h,
// composition.h) over plain data (stitchdata.h), reporting its progress and
// stopping within moments when cancelled. How it runs is one value
// (StitchOptions), what it tells on the way one interface (StitchObserver),
// and what it came to one value (StitchOutcome). One object serves any number
// of runs, one at a time, on the thread that calls stitchImages.
class PanoramaEngine {
public:
    explicit PanoramaEngine(ResultCallback callback);
    ~PanoramaEngine();
    PanoramaEngine(const PanoramaEngine&) = delete;
    PanoramaEngine& operator=(const PanoramaEngine&) = delete;

    // Any non-zero value stops the running stitch at its next check (between
    // photos, pairs, bands and strips) with no result and no text.
    void setCancelFlag(int32_t flag);

    // Read at the start of each run.
    void setOptions(StitchOptions options) { m_options = std::move(options); }
    const StitchOptions& options() const { return m_options; }
    // Told what happens during the runs; not owned; null tells nobody.
    void setObserver(StitchObserver* observer) { m_observer = observer; }

    // Reads, stitches, crops and hands the result to the callback. Returns
    // nullptr on success or when cancelled, else the failure's headline
    // ("Need more pictures." or "Can't stitch images."), with outcome()
    // saying what happened. An exception thrown by the result callback or
    // the observer stops the run and leaves here as it was thrown.
    const char* stitchImages(std::vector<std::string> paths);

    // What the last run came to; while a run is under way (in the callback
    // and the observer), what is known so far.
    const StitchOutcome& outcome() const { return m_outcome; }

    // Whether the last run kept what composing needs (StitchOptions::
    // keepForRecompose) and handed a panorama on.
    bool canRecompose() const;
    // With StitchOptions::eachGroup, what each panorama of the last run
    // needs is kept, and the first is the one recompose() and
    // previewFraming() lay out; this chooses another, by its place in the
    // order the panoramas were handed on. False when there is none there.
    bool chooseKept(int index);
    // Composes the kept panorama (the last run's first, or the one chosen)
    // again with `framing` at full size
    // (in strips when large), reusing its cameras, matches, gains and seams:
    // the photos are read again, nothing is found again. Tells the observer
    // and the result callback as stitchImages does and returns the same way
    // (outcome() says what it came to: the stitch's photos, the new layout).
    // The framing becomes the options' framing, for the next stitch too.
    const char* recompose(const Framing& framing);
    // A quick look at the last stitch laid out with `framing`: at most
    // `maxPixels`, BGRA, from the small copies of the photos with the
    // stitch's own seams and gains. `info`, when given, gets its geometry
    // (warp scale, canvas, crop, invented parts). Empty when there is nothing
    // to recompose. May be called on any thread, also while a stitch runs.
    cv::Mat previewFraming(const Framing& framing, double maxPixels = kPreviewPixels,
                           PanoramaInfo* info = nullptr) const;

    // The largest first look, in pixels.
    static constexpr double kPreviewPixels = 2e6;
    // The quick registration behind an early first look: features found at
    // about this many pixels a photo (the full registration's 0.6 MP takes
    // some four times as long), from copies decoded at least this small.
    static constexpr double kQuickWorkPixels = 0.2e6;

    // Panoramas above this many times the pixels of all photos together are
    // refused before composition: a badly estimated camera (a photo rolled by
    // 90 degrees) spreads every photo round the whole sphere. Real panoramas
    // stay below the photos' total.
    static constexpr double kMaxPanoramaGrowth = 4.0;

private:
    struct Composition;
    using Job = std::function<const char*(JobProgress&)>;
    // A run of `job` with the observer told its progress; the caller's
    // exception, if its code threw one, leaves here as it was thrown.
    const char* runJob(const Job& job);
    // The job with the library's exceptions turned into the outcome.
    const char* runGuarded(const Job& job, JobProgress& progress);
    // The stages, in order; each step that can end the run returns its
    // headline (or nullptr for "stopped"), else the run goes on.
    const char* run(std::vector<std::string> paths, JobProgress& progress);
    // A first look from a quick registration (small photos, few features,
    // candidate pairs) while the full one is yet to run; the full one's own
    // first look replaces it only when it keeps other photos. Anything that
    // goes wrong here means no quick look, never a failed run.
    void quickLook(const std::vector<std::string>& paths, JobProgress& progress);
    // Features of every photo and the matches between them.
    void readAndMatch(const std::vector<std::string>& paths, PhotoSet& photos, Registration& reg, MatchGraph& graph,
                      JobProgress& progress);
    // The groups to make panoramas of, as indices into the photos: the
    // largest (as the stitcher picks it), or with StitchOptions::eachGroup
    // every group of two or more, in the order of their first photos.
    std::vector<std::vector<int>> groupsToStitch(const MatchGraph& graph) const;
    // The group's cameras, and what the outcome says of the photos; the
    // headline when they cannot be estimated.
    const char* registerGroup(const std::vector<std::string>& paths, const PhotoSet& photos, const MatchGraph& graph,
                              const std::vector<int>& group, Registration& reg, JobProgress& progress);
    // When the group's cameras could not be refined: the weakest pair that
    // holds it together is named when it matched only weakly.
    const char* refinementFailed(const std::vector<std::string>& paths, const Registration& reg);
    // When no group of two or more photos was found: which failure it is.
    const char* noGroup(const std::vector<std::string>& paths, const MatchGraph& graph);
    // One group's panorama, laid out by the options' framing, from its
    // cameras to the result callback.
    const char* composeGroup(PhotoSet& photos, Registration& reg, JobProgress& progress);
    // What the outcome's info says of the layout (before the crop).
    void describeLayout(const Composition& job);
    // The stage weights for composing `canvas` (only composing is left when
    // `composingOnly`), and the whole canvas or strips (refused when the
    // working folder cannot hold the strips).
    const char* planCanvas(const Canvas& canvas, const PhotoSet& photos, const Registration& reg, double heldBytes,
                           bool composingOnly, JobProgress& progress);
    // False when the caller's size check refused the panorama. A first look
    // goes to the observer when the options ask for one and `mayLook`.
    bool firstLookAndSizeCheck(Composition& job, bool mayLook, JobProgress& progress);
    // The small copies of the photos, made once per composition.
    void makeSmall(Composition& job, const Progress& progress) const;
    // What recompose() and previewFraming() need of this composition.
    std::shared_ptr<const RecomposeState> stateForRecompose(Composition& job, const Progress& progress);
    // Makes the kept state the one recompose() and previewFraming() use.
    void publishKept(Composition& job);
    // The framing's crop, filled edges and transparency, then the result
    // handed on: the whole canvas in memory or strips on disk.
    void composeInMemory(Composition& job, JobProgress& progress);
    void composeOnDisk(Composition& job, JobProgress& progress);
    std::shared_ptr<const RecomposeState> recomposeState() const;
    const char* fail(StitchOutcome::Kind kind);
    const char* stopped();
    double memoryLimit() const;
    std::string workFolder() const;
    // Runs the caller's code (the result callback, the observer, the size
    // check): an exception it throws is kept, to leave stitchImages as it
    // was thrown, and the run stops.
    template <typename Fn>
    auto callCaller(JobProgress& progress, Fn&& fn) -> decltype(fn());
    void keepCallerError(JobProgress& progress);

    ResultCallback m_pfnResultCallback;
    std::atomic<int32_t> m_nCancelFlag{0};
    StitchOptions m_options;
    StitchObserver* m_observer = nullptr;
    StitchOutcome m_outcome;
    std::mutex m_mutexCallerError;
    std::exception_ptr m_callerError;   // the first exception the caller's code threw in this run
    mutable std::mutex m_mutexState;
    std::shared_ptr<const RecomposeState> m_state;   // the panorama recompose() lays out, when kept
    std::vector<std::shared_ptr<const RecomposeState>> m_kept;   // each panorama's of the last run
    double m_fKeptPhotoBytes = 0;    // photos kept for recomposing in the last run
    std::vector<int> m_vQuickLookKept;   // the photos the run's quick look showed, in list order
};
