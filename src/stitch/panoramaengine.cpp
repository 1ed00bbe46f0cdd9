#include "stitch/panoramaengine.h"

#include "base/diskspace.h"
#include "base/processtuning.h"
#include "imageio/photoreader.h"
#include "stitch/blending.h"
#include "stitch/bordercrop.h"
#include "stitch/composition.h"
#include "stitch/features.h"
#include "stitch/framedresult.h"
#include "stitch/messages.h"
#include "stitch/registration.h"
#include "stitch/registrationcache.h"
#include "stitch/seams.h"
#include "stitch/warping.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

namespace {

using Kind = StitchOutcome::Kind;

// Expected seconds of each stage on a two-core machine, for the progress
// bar's proportions; only their ratios matter.
std::array<double, kStageCount> stageWeights(int photos, double photoMegapixels, double canvasMegapixels,
                                             double workMegapixels) {
    const double pairs = photos * (photos - 1) / 2.0;
    const double featureShare = std::min(1.0, workMegapixels / 0.6);
    return {
        0.02 * photoMegapixels,                   // reading: decoding
        0.35 * photos * featureShare,             // features
        0.08 * pairs * featureShare,              // matching
        0.03 * photos,                            // cameras
        0.12 * photos,                            // seams and exposure
        0.15 * canvasMegapixels,                  // composing
        0.005 * canvasMegapixels,                 // cropping
        0.03 * canvasMegapixels,                  // writing
    };
}

std::string defaultWorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

// Each stage's end goes out once, when the stage first reaches it, with the
// seconds since the end before. Called on the stitching threads.
class StageClock {
public:
    // True, with the seconds, the first time `report` ends its stage.
    bool ended(const ProgressReport& report, double& seconds) {
        if (report.stageFraction < 1.0) return false;
        std::scoped_lock lock(m_mutex);
        if (m_ended[size_t(report.stage)]) return false;
        m_ended[size_t(report.stage)] = true;
        const auto now = std::chrono::steady_clock::now();
        seconds = std::chrono::duration<double>(now - m_last).count();
        m_last = now;
        return true;
    }

private:
    std::mutex m_mutex;
    std::array<bool, kStageCount> m_ended{};
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// The kept photos at the canvas's scale: those not kept in memory are read
// again when their turn comes, and a framing composed below full size takes
// them at its scale.
PhotoAtScale photoAtCanvasSize(const PhotoSet& photos, const Registration& reg, const Canvas& canvas) {
    return [&photos, &reg, &canvas](int i, cv::Mat& photo, cv::Mat& coverage) {
        const size_t index = size_t(reg.kept[size_t(i)]);
        photo = photos.images[index];
        coverage = photos.coverage[index];
        if (photo.empty()) photo = rereadPhoto(photos, int(index));
        const cv::Size size = canvas.photoSizes[size_t(i)];
        if (photo.size() != size) {
            cv::resize(photo, photo, size, 0, 0, cv::INTER_AREA);
            if (!coverage.empty()) cv::resize(coverage, coverage, size, 0, 0, cv::INTER_NEAREST);
        }
    };
}

// The photos' pixels, once composed, all of them or (when other groups are
// still to come) the group's: memory for the next group or the crop. Their
// coverage stays, as a photo read again needs it.
void releasePhotos(PhotoSet& photos, const Registration& reg, bool othersToCome) {
    if (!othersToCome) {
        for (cv::Mat& image : photos.images) image.release();
        return;
    }
    for (int i : reg.kept) photos.images[size_t(i)].release();
}

// Small copies of the kept photos: for the first look and, when kept, for
// quick looks at other framings. 8-bit, as the looks are.
struct SmallPhotos {
    double scale = 0;   // of the photos; 0: none made yet
    std::vector<cv::Mat> images, coverage;
};

// A photo not held (stitched before, or too large to keep) is not decoded
// for them: its seam-scale copy will do.
SmallPhotos makeSmallPhotos(const PhotoSet& photos, const Registration& reg, double scale, const Progress& progress) {
    SmallPhotos small;
    small.scale = scale;
    small.images.resize(reg.kept.size());
    small.coverage.resize(reg.kept.size());
    for (size_t i = 0; i < reg.kept.size(); ++i) {
        progress.check();
        const size_t index = size_t(reg.kept[i]);
        const cv::Size size = photoSizeAt(photos.sizes[index], scale);
        const bool held = !photos.images[index].empty();
        const cv::Mat& from = held ? photos.images[index] : reg.seamImages[i];
        const cv::Mat& fromCoverage = held ? photos.coverage[index] : reg.seamCoverage[i];
        if (from.size() == size) small.images[i] = from;
        else cv::resize(from, small.images[i], size, 0, 0, held ? cv::INTER_AREA : cv::INTER_LINEAR);
        if (small.images[i].depth() != CV_8U) small.images[i].convertTo(small.images[i], CV_8U, 1.0 / 257.0);
        if (!fromCoverage.empty()) cv::resize(fromCoverage, small.coverage[i], size, 0, 0, cv::INTER_NEAREST);
    }
    return small;
}

PhotoAtScale smallPhotoAt(const SmallPhotos& small) {
    return [&small](int i, cv::Mat& photo, cv::Mat& coverage) {
        photo = small.images[size_t(i)];
        coverage = small.coverage[size_t(i)];
    };
}

// The crop of a panorama composed in strips, whose border crop is known:
// the framing's own, in the canvas's pixels.
cv::Rect stripCrop(const DiskPanorama& panorama, const Canvas& canvas, const Framing& framing,
                   const std::optional<cv::Rect>& preset) {
    if (preset) return *preset - canvas.roi.tl();
    switch (framing.crop) {
    case CropMode::None: return cv::Rect(cv::Point(), panorama.canvasSize());
    case CropMode::Aspect: return largestWithAspect(panorama.crop(), framing.aspectWidth, framing.aspectHeight);
    default: return panorama.crop();
    }
}

// Where a framing puts the photos at full size.
struct Layout {
    Canvas canvas;                    // a preset crop held
    std::optional<cv::Rect> preset;   // the crop known before composing
    cv::Point origin;                 // the photos' corner at full size, where Framing::cropRect counts from
    bool absurd = false;              // the cameras spread the photos over far more than they hold
};

// The canvas of `framing` with its preset crop. Cameras that would make the
// stitcher's own panorama far larger than the photos are wrong (a photo
// rolled by 90 degrees); a framing that asks for more (a little planet's
// corners, a sphere filled out) is composed at the scale that holds
// kMaxPanoramaGrowth times the photos' pixels.
Layout layOut(const Registration& reg, const PhotoSet& photos, const Framing& framing, bool checkCameras = true) {
    Layout layout;
    double photoPixels = 0;
    for (int i : reg.kept) photoPixels += double(photos.sizes[size_t(i)].area());
    const double limit = PanoramaEngine::kMaxPanoramaGrowth * photoPixels;
    layout.canvas = makeCanvas(reg, photos, 1.0, framing);
    if (checkCameras) {
        const Canvas& own = layout.canvas.framed ? makeCanvas(reg, photos, 1.0) : layout.canvas;
        layout.absurd = double(own.photos.width) * double(own.photos.height) > limit;
    }
    if (layout.canvas.photos.empty() || layout.absurd) return layout;
    layout.origin = layout.canvas.photos.tl();
    layout.preset = presetCrop(framing, layout.canvas, layout.origin);
    if (layout.preset) holdCrop(layout.canvas, *layout.preset);
    if (layout.canvas.pixels() > limit) {
        const double scale = std::sqrt(limit / layout.canvas.pixels());
        layout.canvas = makeCanvas(reg, photos, scale, framing);
        layout.preset = presetCrop(framing, layout.canvas, layout.origin);
        if (layout.preset) holdCrop(layout.canvas, *layout.preset);
    }
    // Another layout's projector is evaluated on a grid and interpolated
    // between (exactly where a cell reaches past the photo): within a few
    // levels of the exact maps at full size, for a fraction of the cost.
    // The stitcher's own layout keeps OpenCV's exact maps.
    layout.canvas.quick = layout.canvas.framed;
    return layout;
}

// A first look at the panorama and what it predicts of the cropped
// panorama's size: each preview pixel stands for 1/scale canvas pixels, and
// the crop may move by one of them on either side.
struct Forecast {
    cv::Mat preview;   // BGRA, cropped
    cv::Size expected;
    cv::Size slack;
};

Forecast firstLook(const Layout& layout, const Framing& framing, const Registration& reg, const PhotoSet& photos,
                   const SmallPhotos& smallPhotos, Progress& progress) {
    const Canvas& canvas = layout.canvas;
    Canvas small = makeCanvas(reg, photos, smallPhotos.scale, framing);
    small.deep = false;   // a look is shown in 8 bits
    const std::optional<cv::Rect> preset = presetCrop(framing, small, layout.origin);
    if (preset) holdCrop(small, *preset);
    cv::Mat coverage;
    const cv::Mat composed = composePreview(small, reg, stitchSettings(), smallPhotoAt(smallPhotos), progress,
                                            framing.isDefault() ? nullptr : &coverage);
    FramedResult look = finishFramed(composed, coverage, small, framing, preset);
    progress.check();
    Forecast f;
    f.preview = std::move(look.bgra);
    const double perPixel = double(canvas.roi.width) / composed.cols;
    const double perRow = double(canvas.roi.height) / composed.rows;
    f.expected = cv::Size(int(std::lround(look.crop.width * perPixel)), int(std::lround(look.crop.height * perRow)));
    f.slack = cv::Size(int(std::ceil(2 * perPixel)) + 1, int(std::ceil(2 * perRow)) + 1);
    return f;
}

// How much of the reading stage the bar gives the quick look's small copies.
constexpr double kQuickShareOfReading = 0.25;

// The share of the memory budget that the photos kept for recomposing may
// take; within it, a recompose need not decode them again.
constexpr double kKeptPhotosShare = 0.15;

// Three bands blend a quick look about as smoothly as five, and sooner.
constexpr int kLookBands = 3;

// Side work that nobody cancels: a quick look at a framing.
class Uncancelled final : public Progress {
public:
    void stage(Stage, double) override {}
    bool cancelled() const override { return false; }
};

// Thrown through the stages once the caller's own code has thrown; the
// caller's exception is what leaves stitchImages.
struct CallerFailed {};

}  // namespace

// What composing needs of a panorama that was made, to lay it out again.
struct RecomposeState {
    PhotoSet photos;         // paths, sizes, coverage, colour profile; the images when kept, else read again
    Registration reg;        // cameras, matches, features; no seam-scale photos
    SeamPlan seams;          // with the seams and gains carried into the photos
    SmallPhotos small;       // the kept photos, small
    StitchOutcome outcome;   // photos kept and left out, colour profile, notes
};

// One composition: what it is made of and how it is laid out.
struct PanoramaEngine::Composition {
    PhotoSet* photos = nullptr;
    const Registration* reg = nullptr;
    const SeamPlan* seams = nullptr;   // once found
    Framing framing;
    Layout layout;                     // at full size (or the scale a large framing allows)
    SmallPhotos small;                 // made for the first look or for recomposing
    // What recomposing this panorama needs, when kept: published as the
    // panorama is handed on, so that a caller who lays it out again from
    // the result callback finds it.
    std::shared_ptr<const RecomposeState> kept;
};

PanoramaEngine::PanoramaEngine(ResultCallback callback) : m_pfnResultCallback(std::move(callback)) {}

PanoramaEngine::~PanoramaEngine() = default;

void PanoramaEngine::setCancelFlag(int32_t flag) {
    m_nCancelFlag.store(flag);
}

void PanoramaEngine::keepCallerError(JobProgress& progress) {
    {
        std::scoped_lock lock(m_mutexCallerError);
        if (!m_callerError) m_callerError = std::current_exception();
    }
    progress.stop();
}

template <typename Fn>
auto PanoramaEngine::callCaller(JobProgress& progress, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        keepCallerError(progress);
        throw CallerFailed{};
    }
}

const char* PanoramaEngine::stitchImages(std::vector<std::string> paths) {
    {
        // A stitch that makes no panorama leaves nothing to lay out again.
        std::scoped_lock lock(m_mutexState);
        m_state.reset();
        m_kept.clear();
        m_fKeptPhotoBytes = 0;
    }
    m_outcome = StitchOutcome{};
    m_outcome.neededConfidence = stitchSettings().panoConfidenceThresh;
    return runJob([&](JobProgress& progress) { return run(std::move(paths), progress); });
}

const char* PanoramaEngine::runJob(const Job& job) {
    m_callerError = nullptr;
    StageClock clock;
    JobProgress progress(m_nCancelFlag, [&](const ProgressReport& r) {
        if (!m_observer) return;
        // On the stitching threads: an observer that throws stops the run
        // at its next check.
        try {
            m_observer->progress(r);
            if (double seconds = 0; clock.ended(r, seconds)) m_observer->stageDone(r.stage, seconds);
        } catch (...) {
            keepCallerError(progress);
        }
    });
    const char* headline = runGuarded(job, progress);
    m_outcome.stage = progress.last().stage;
    if (m_callerError) {
        m_outcome.kind = Kind::Cancelled;
        std::rethrow_exception(std::exchange(m_callerError, nullptr));
    }
    return headline;
}

const char* PanoramaEngine::runGuarded(const Job& job, JobProgress& progress) {
    // What the library throws is worded by the stage it was in, unless the
    // job was being stopped anyway.
    auto failed = [&](Kind kind) { return m_nCancelFlag.load() || m_callerError ? stopped() : fail(kind); };
    try {
        return job(progress);
    } catch (const StitchCancelled&) {
        return stopped();
    } catch (const CallerFailed&) {
        return stopped();
    } catch (const PhotoReadError& e) {
        if (m_callerError) return stopped();
        m_outcome.photos = {e.path()};
        m_outcome.readReason = e.reason();
        return fail(Kind::PhotoUnreadable);
    } catch (const std::bad_alloc&) {
        return failed(Kind::OutOfMemory);
    } catch (const TiledImageError& e) {
        m_outcome.message = e.what();
        return failed(Kind::WorkFiles);
    } catch (const cv::Exception& e) {
        return failed(e.code == cv::Error::StsNoMem ? Kind::OutOfMemory : Kind::StageFailed);
    } catch (const std::exception&) {
        // Tiny photos make the detector or the warper give up with a bare
        // library message; the stage is what a person can act on.
        return failed(Kind::StageFailed);
    }
}

const char* PanoramaEngine::fail(Kind kind) {
    m_outcome.kind = kind;
    return failureHeadline(kind);
}

const char* PanoramaEngine::stopped() {
    m_outcome.kind = Kind::Cancelled;
    return nullptr;
}

const char* PanoramaEngine::run(std::vector<std::string> paths, JobProgress& progress) {
    const int n = int(paths.size());
    progress.plan(stageWeights(n, 12.0 * n, 10.0 * n, 0.6));
    progress.check();
    if (n < 2) {
        // A lone photo is still read: a broken one is named, not just counted.
        if (n == 1) readPhoto(paths[0]);
        return fail(Kind::TooFewPhotos);
    }

    m_vQuickLookKept.clear();
    if (m_observer && m_options.firstLook != FirstLook::Never) quickLook(paths, progress);
    PhotoSet photos;
    Registration all;
    MatchGraph graph;
    readAndMatch(paths, photos, all, graph, progress);
    const std::vector<std::vector<int>> groups = groupsToStitch(graph);
    if (groups.empty()) return noGroup(paths, graph);

    const char* firstFailure = nullptr;
    for (size_t g = 0; g < groups.size(); ++g) {
        Registration reg = all;
        const char* headline = registerGroup(paths, photos, graph, groups[g], reg, progress);
        if (headline && !m_options.eachGroup) return headline;
        if (g == 0 && m_observer && !callCaller(progress, [&] { return m_observer->registered(m_outcome); }))
            return stopped();
        if (!headline) headline = composeGroup(photos, reg, progress);
        if (m_outcome.kind == Kind::Cancelled) return nullptr;
        // With every group asked for, one that cannot be made does not stop the others.
        if (headline && !firstFailure) firstFailure = headline;
    }
    if (m_outcome.groups.empty()) return firstFailure;
    m_outcome.kind = Kind::Stitched;
    return nullptr;
}

void PanoramaEngine::quickLook(const std::vector<std::string>& paths, JobProgress& progress) {
    // The small copies are read as a first part of reading the photos, so
    // that the bar moves meanwhile; the rest of the quick look says nothing.
    class QuickProgress final : public Progress {
    public:
        explicit QuickProgress(JobProgress& job) : m_job(job) {}
        void stage(Stage stage, double fraction) override {
            if (stage == Stage::Reading) m_job.stage(Stage::Reading, kQuickShareOfReading * fraction);
        }
        bool cancelled() const override { return m_job.cancelled(); }

    private:
        JobProgress& m_job;
    } quiet(progress);
    const StitchSettings& settings = stitchSettings();
    PhotoSet photos;
    Registration reg;
    try {
        // Enough pixels a photo for the look as well as for the features.
        const double photoPixels = std::max(kQuickWorkPixels, 2 * kPreviewPixels / double(paths.size()));
        if (!readSmallAndFindFeatures(paths, settings, photoPixels, kQuickWorkPixels, photos, reg, quiet,
                                      m_options.cache.get()))
            return;
        const MatchGraph graph = matchPhotos(photos, settings, RegistrationMode::Scalable, reg, quiet, nullptr);
        const std::vector<int> group = largestGroup(graph, settings.panoConfidenceThresh);
        if (group.size() < 2) return;
        keepGroup(graph, group, settings, reg);
        if (estimateCameras(settings, RegistrationMode::Scalable, reg, quiet).kind != RegistrationFailure::Kind::None)
            return;
        const Layout layout = layOut(reg, photos, m_options.framing);
        if (layout.absurd || layout.canvas.photos.empty()) return;
        if (m_options.firstLook == FirstLook::WhenLarger && layout.canvas.pixels() <= kPreviewPixels) return;
        const double scale = std::min(1.0, layout.canvas.composeScale * std::sqrt(kPreviewPixels / layout.canvas.pixels()));
        const SmallPhotos small = makeSmallPhotos(photos, reg, scale, quiet);
        const Forecast look = firstLook(layout, m_options.framing, reg, photos, small, quiet);
        if (look.preview.empty()) return;
        callCaller(progress, [&] { m_observer->firstLook(look.preview); });
        m_vQuickLookKept = reg.kept;
        std::sort(m_vQuickLookKept.begin(), m_vQuickLookKept.end());
    } catch (const std::exception&) {
        // A quick look that cannot be made: the full registration's comes instead.
    }
}

void PanoramaEngine::readAndMatch(const std::vector<std::string>& paths, PhotoSet& photos, Registration& reg,
                                  MatchGraph& graph, JobProgress& progress) {
    const StitchSettings& settings = stitchSettings();
    // Photos stay in memory for composition while they take a modest share
    // of the budget; the others are read again when their turn comes.
    readAndFindFeatures(paths, settings, photos, reg, progress, m_options.cache.get(), 0.35 * memoryLimit());
    m_outcome.info.iccProfile = photos.profile;
    m_outcome.info.notes = photos.notes;
    graph = matchPhotos(photos, settings, m_options.registration, reg, progress, m_options.cache.get());
    m_outcome.pairsMatched = graph.pairsMatched;
    m_outcome.groupsFound = int(graph.groups.size());
    m_outcome.pairsTotal = int(paths.size() * (paths.size() - 1) / 2);
}

std::vector<std::vector<int>> PanoramaEngine::groupsToStitch(const MatchGraph& graph) const {
    if (graph.groups.empty()) return {};
    if (!m_options.eachGroup) return {largestGroup(graph, stitchSettings().panoConfidenceThresh)};
    // Each group lists its photos in the list's order, so its first is its smallest.
    std::vector<std::vector<int>> groups = graph.groups;
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return groups;
}

const char* PanoramaEngine::noGroup(const std::vector<std::string>& paths, const MatchGraph& graph) {
    const ClosestPair closest = closestPair(graph);
    if (closest.confidence <= 0) return fail(Kind::NothingOverlaps);
    m_outcome.bestConfidence = closest.confidence;
    m_outcome.photos = {paths[size_t(closest.first)], paths[size_t(closest.second)]};
    return fail(Kind::TooFewMatches);
}

const char* PanoramaEngine::registerGroup(const std::vector<std::string>& paths, const PhotoSet& photos,
                                          const MatchGraph& graph, const std::vector<int>& group, Registration& reg,
                                          JobProgress& progress) {
    const StitchSettings& settings = stitchSettings();
    keepGroup(graph, group, settings, reg);
    const RegistrationFailure failure = estimateCameras(settings, m_options.registration, reg, progress);

    // Every group of the run: photos in none of them are the ones left out,
    // and so are photos of a group that the camera step cut off from it (they
    // held to it only by pairs matched by mistake).
    auto leaveOut = [&](const LeftOutPhoto& l) {
        StitchOutcome::LeftOut out{paths[size_t(l.index)], l.bestConfidence, {}};
        for (int mate : l.groupMates) out.groupMates.push_back(paths[size_t(mate)]);
        if (const std::optional<UnusablePhoto>& u = photos.unusable[size_t(l.index)]; u && u->readFailure) {
            out.why = StitchOutcome::LeftOut::Why::Unreadable;
            out.readReason = *u->readFailure;
        } else if (u) {
            out.why = StitchOutcome::LeftOut::Why::TooFewFeatures;
            out.features = u->features;
        }
        m_outcome.leftOut.push_back(std::move(out));
        m_outcome.info.leftOutPaths.push_back(paths[size_t(l.index)]);
    };
    auto inGroup = [](const std::vector<int>& g, int i) { return std::find(g.begin(), g.end(), i) != g.end(); };
    const bool first = m_outcome.groups.empty();
    if (first) {
        m_outcome.leftOut.clear();
        m_outcome.info.leftOutPaths.clear();
    }
    for (const LeftOutPhoto& l : reg.leftOut) {
        const bool cutOff = inGroup(group, l.index);
        const bool inAnother = m_options.eachGroup && !cutOff &&
                               std::any_of(graph.groups.begin(), graph.groups.end(),
                                           [&](const auto& g) { return inGroup(g, l.index); });
        if ((first && !inAnother) || (!first && cutOff)) leaveOut(l);
    }
    m_outcome.info.keptPaths.clear();
    m_outcome.info.keptMetadata.clear();
    // In the list's order, whatever order the stages take them in.
    std::vector<int> kept = reg.kept;
    std::sort(kept.begin(), kept.end());
    for (int i : kept) {
        m_outcome.info.keptPaths.push_back(paths[size_t(i)]);
        m_outcome.info.keptMetadata.push_back(photos.metadata[size_t(i)]);
    }

    switch (failure.kind) {
    case RegistrationFailure::Kind::None: return nullptr;
    case RegistrationFailure::Kind::NeedMorePhotos: return noGroup(paths, graph);
    case RegistrationFailure::Kind::CameraEstimation: return fail(Kind::CameraEstimation);
    case RegistrationFailure::Kind::BundleAdjustment: return refinementFailed(paths, reg);
    }
    return nullptr;
}

const char* PanoramaEngine::refinementFailed(const std::vector<std::string>& paths, const Registration& reg) {
    if (const std::optional<ClosestPair> weak = weakJoin(reg, stitchSettings())) {
        m_outcome.photos = {paths[size_t(weak->first)], paths[size_t(weak->second)]};
        m_outcome.bestConfidence = weak->confidence;
    }
    return fail(Kind::CameraRefinement);
}

const char* PanoramaEngine::composeGroup(PhotoSet& photos, Registration& reg, JobProgress& progress) {
    Composition job;
    job.photos = &photos;
    job.reg = &reg;
    job.framing = m_options.framing;
    job.layout = layOut(reg, photos, job.framing);
    if (job.layout.absurd) return fail(Kind::TooLarge);
    if (job.layout.canvas.photos.empty()) return fail(Kind::OutOfField);
    double heldBytes = 0;
    for (const cv::Mat& photo : photos.images) heldBytes += double(photo.total() * photo.elemSize());
    describeLayout(job);
    if (const char* headline = planCanvas(job.layout.canvas, photos, reg, heldBytes, false, progress)) return headline;
    if (!firstLookAndSizeCheck(job, true, progress)) return stopped();

    SeamPlan seams = findSeams(reg, stitchSettings(), progress);
    job.seams = &seams;
    if (job.layout.canvas.framed || m_options.keepForRecompose) mapSeamsToPhotos(reg, seams);
    if (m_options.keepForRecompose) job.kept = stateForRecompose(job, progress);
    reg.seamImages.clear();
    job.small = SmallPhotos{};
    if (m_outcome.plan.inStrips) composeOnDisk(job, progress);
    else composeInMemory(job, progress);
    m_outcome.groups.push_back(m_outcome.info.keptPaths);
    return nullptr;
}

void PanoramaEngine::describeLayout(const Composition& job) {
    const Canvas& canvas = job.layout.canvas;
    PanoramaInfo& info = m_outcome.info;
    info.warpScale = canvas.warpScale;
    info.canvas = canvas.roi;
    info.equirectangular = job.framing.projection == Projection::Spherical;
    info.clipped = canvas.clipped;
    info.composeScale = canvas.composeScale;
    info.photosOrigin = job.layout.origin;
    info.photos = canvas.photos;
    info.invented.clear();
}

const char* PanoramaEngine::planCanvas(const Canvas& canvas, const PhotoSet& photos, const Registration& reg,
                                       double heldBytes, bool composingOnly, JobProgress& progress) {
    double photoPixels = 0;
    for (int i : reg.kept) photoPixels += double(photos.sizes[size_t(i)].area());
    const int n = int(photos.paths.size());
    std::array<double, kStageCount> weights = stageWeights(n, photoPixels / 1e6, canvas.pixels() / 1e6,
                                                           reg.workScale * reg.workScale * photoPixels / n / 1e6);
    // Laying a panorama out again only composes (the photos are read as it goes).
    if (composingOnly)
        for (Stage done : {Stage::Reading, Stage::Features, Stage::Matching, Stage::Cameras, Stage::Seams})
            weights[size_t(done)] = 0;
    progress.plan(weights);

    // Whole canvas when it fits the memory budget, else strips through files:
    // refused at once when the working folder cannot hold them.
    const int bands = BandBlender::bandsFor(canvas.roi, stitchSettings().blendBands);
    m_outcome.plan = planComposition(canvas, bands, memoryLimit(), heldBytes);
    if (!m_outcome.plan.inStrips) return nullptr;
    const double free = freeDiskSpace(workFolder());
    if (free < 0 || free >= m_outcome.plan.diskBytes) return nullptr;
    m_outcome.folder = workFolder();
    m_outcome.neededBytes = m_outcome.plan.diskBytes;
    m_outcome.freeBytes = free;
    return fail(Kind::DiskFull);
}

bool PanoramaEngine::firstLookAndSizeCheck(Composition& job, bool mayLook, JobProgress& progress) {
    const Canvas& canvas = job.layout.canvas;
    const auto& check = m_options.sizeCheck;
    const bool canvasFits = !check || callCaller(progress, [&] { return check(canvas.roi.size(), cv::Size()); });
    const bool large = canvas.pixels() > kPreviewPixels;
    // A quick look of the same photos stands until the panorama comes.
    std::vector<int> kept = job.reg->kept;
    std::sort(kept.begin(), kept.end());
    const bool shown = !m_vQuickLookKept.empty() && kept == m_vQuickLookKept;
    const bool wantPreview = mayLook && m_observer && !shown &&
                             (m_options.firstLook == FirstLook::Always || (m_options.firstLook == FirstLook::WhenLarger && large));
    // The crop is never larger than the canvas: a canvas that passes needs no
    // prediction, and one no larger than a first look is its own.
    Forecast forecast{cv::Mat(), canvas.roi.size(), canvas.roi.size()};
    if (wantPreview || (!canvasFits && large)) {
        makeSmall(job, progress);
        forecast = firstLook(job.layout, job.framing, *job.reg, *job.photos, job.small, progress);
        if (wantPreview) callCaller(progress, [&] { m_observer->firstLook(forecast.preview); });
    }
    return canvasFits || callCaller(progress, [&] { return check(forecast.expected, forecast.slack); });
}

void PanoramaEngine::makeSmall(Composition& job, const Progress& progress) const {
    if (job.small.scale > 0) return;
    const Canvas& canvas = job.layout.canvas;
    const double scale = std::min(1.0, canvas.composeScale * std::sqrt(kPreviewPixels / canvas.pixels()));
    job.small = makeSmallPhotos(*job.photos, *job.reg, scale, progress);
}

std::shared_ptr<const RecomposeState> PanoramaEngine::stateForRecompose(Composition& job, const Progress& progress) {
    makeSmall(job, progress);
    auto state = std::make_shared<RecomposeState>();
    state->photos = *job.photos;
    // The group's photos, decoded for this stitch, stay for the next layout
    // while they take a small share of the memory budget (the same pixels,
    // not a copy); otherwise they are read again.
    const std::vector<cv::Mat>& images = job.photos->images;
    state->photos.images.assign(images.size(), cv::Mat());
    double bytes = 0;
    bool held = true;
    for (int i : job.reg->kept) {
        const cv::Mat& image = images[size_t(i)];
        held = held && !image.empty();
        bytes += double(image.total() * image.elemSize());
    }
    // Several panoramas of one run share that part of the budget.
    if (held && m_fKeptPhotoBytes + bytes <= kKeptPhotosShare * memoryLimit()) {
        for (int i : job.reg->kept) state->photos.images[size_t(i)] = images[size_t(i)];
        m_fKeptPhotoBytes += bytes;
    }
    state->reg = *job.reg;
    state->reg.seamImages.clear();
    state->reg.seamCoverage.clear();
    state->seams = *job.seams;
    state->small = job.small;
    state->outcome = m_outcome;
    state->outcome.groups.clear();
    return state;
}

void PanoramaEngine::composeInMemory(Composition& job, JobProgress& progress) {
    const Canvas& canvas = job.layout.canvas;
    const Framing& framing = job.framing;
    cv::Mat coverage;
    cv::Mat panorama = composeCanvas(canvas, *job.reg, *job.seams, stitchSettings(),
                                     photoAtCanvasSize(*job.photos, *job.reg, canvas), progress, 0, 1,
                                     framing.isDefault() ? nullptr : &coverage);
    releasePhotos(*job.photos, *job.reg, m_options.eachGroup);
    progress.check();
    if (m_options.uncropped && m_observer) callCaller(progress, [&] { m_observer->uncropped(panorama); });

    FramedResult result = finishFramed(panorama, coverage, canvas, framing, job.layout.preset);
    panorama.release();
    coverage.release();
    m_outcome.info.crop = result.crop;
    m_outcome.info.invented = std::move(result.invented);
    progress.stage(Stage::Cropping, 1.0);
    progress.check();

    progress.stage(Stage::Writing, 0.0);
    progress.check();
    publishKept(job);
    callCaller(progress, [&] { m_pfnResultCallback(std::move(result.bgra)); });
    progress.stage(Stage::Writing, 1.0);
}

void PanoramaEngine::composeOnDisk(Composition& job, JobProgress& progress) {
    const Canvas& canvas = job.layout.canvas;
    const Framing& framing = job.framing;
    // A crop that may take in uncovered parts keeps the coverage as alpha:
    // for transparency, or to know what to fill.
    m_outcome.plan.alpha = framing.fillEdges || framing.crop == CropMode::None || job.layout.preset.has_value();
    m_outcome.plan.background = framing.background;
    DiskPanorama panorama = composeInStrips(canvas, *job.reg, *job.seams, stitchSettings(),
                                            photoAtCanvasSize(*job.photos, *job.reg, canvas), m_outcome.plan,
                                            workFolder(), progress);
    releasePhotos(*job.photos, *job.reg, m_options.eachGroup);
    if (!framing.isDefault()) panorama = panorama.withCrop(stripCrop(panorama, canvas, framing, job.layout.preset));
    m_outcome.info.crop = panorama.crop();
    if (framing.fillEdges && panorama.channels() == 4)
        panorama = fillInStrips(panorama, workFolder(), progress, &m_outcome.info.invented);
    progress.check();
    progress.stage(Stage::Writing, 0.0);
    publishKept(job);
    const bool taken =
        m_observer && callCaller(progress, [&] { return m_observer->panoramaOnDisk(panorama, m_outcome.info); });
    if (!taken) {
        cv::Mat bgra = panorama.rows(0, panorama.size().height);
        if (bgra.channels() == 3) cv::cvtColor(bgra, bgra, cv::COLOR_BGR2BGRA);
        progress.check();
        callCaller(progress, [&] { m_pfnResultCallback(std::move(bgra)); });
    }
    progress.stage(Stage::Writing, 1.0);
}

void PanoramaEngine::publishKept(Composition& job) {
    if (!job.kept) return;
    std::scoped_lock lock(m_mutexState);
    // The run's first panorama is the one laid out again until another is chosen.
    if (m_kept.empty()) m_state = job.kept;
    m_kept.push_back(std::move(job.kept));
}

bool PanoramaEngine::chooseKept(int index) {
    std::scoped_lock lock(m_mutexState);
    if (index < 0 || index >= int(m_kept.size())) return false;
    m_state = m_kept[size_t(index)];
    return true;
}

bool PanoramaEngine::canRecompose() const {
    return recomposeState() != nullptr;
}

std::shared_ptr<const RecomposeState> PanoramaEngine::recomposeState() const {
    std::scoped_lock lock(m_mutexState);
    return m_state;
}

const char* PanoramaEngine::recompose(const Framing& framing) {
    m_options.framing = framing;
    const std::shared_ptr<const RecomposeState> state = recomposeState();
    if (!state) {
        m_outcome = StitchOutcome{};
        return fail(Kind::NothingToRecompose);
    }
    m_outcome = state->outcome;
    m_outcome.kind = Kind::Stitched;
    m_outcome.plan = {};
    return runJob([&](JobProgress& progress) -> const char* {
        PhotoSet photos = state->photos;
        Composition job;
        job.photos = &photos;
        job.reg = &state->reg;
        job.seams = &state->seams;
        job.framing = framing;
        job.small = state->small;
        job.layout = layOut(state->reg, photos, framing, false);   // the stitch checked the cameras
        if (job.layout.canvas.photos.empty()) return fail(Kind::OutOfField);
        describeLayout(job);
        double heldBytes = 0;
        for (const cv::Mat& photo : photos.images) heldBytes += double(photo.total() * photo.elemSize());
        if (const char* headline = planCanvas(job.layout.canvas, photos, state->reg, heldBytes, true, progress))
            return headline;
        if (!firstLookAndSizeCheck(job, false, progress)) return stopped();
        if (m_outcome.plan.inStrips) composeOnDisk(job, progress);
        else composeInMemory(job, progress);
        m_outcome.groups.push_back(m_outcome.info.keptPaths);
        return nullptr;
    });
}

cv::Mat PanoramaEngine::previewFraming(const Framing& framing, double maxPixels, PanoramaInfo* info) const {
    const std::shared_ptr<const RecomposeState> state = recomposeState();
    if (!state) return {};
    const Registration& reg = state->reg;
    // The canvas at full size only for its size and corner; then the small one.
    const Layout layout = layOut(reg, state->photos, framing, false);
    const Canvas& full = layout.canvas;
    if (full.photos.empty()) return {};
    const double scale = std::min(1.0, full.composeScale * std::sqrt(maxPixels / std::max(1.0, full.pixels())));
    Canvas small = makeCanvas(reg, state->photos, scale, framing, state->small.scale);
    if (small.photos.empty()) return {};
    small.quick = true;
    small.deep = false;   // a look is shown in 8 bits
    const std::optional<cv::Rect> preset = presetCrop(framing, small, layout.origin);
    if (preset) holdCrop(small, *preset);
    Uncancelled progress;
    cv::Mat coverage;
    StitchSettings settings = stitchSettings();
    settings.blendBands = std::min(settings.blendBands, kLookBands);
    const cv::Mat composed = composeCanvas(small, reg, state->seams, settings, smallPhotoAt(state->small), progress, 0,
                                           1, framing.isDefault() ? nullptr : &coverage);
    FramedResult result = finishFramed(composed, coverage, small, framing, preset);
    if (info) {
        *info = state->outcome.info;
        info->warpScale = small.warpScale;
        info->canvas = small.roi;
        info->crop = result.crop;
        info->equirectangular = framing.projection == Projection::Spherical;
        info->clipped = full.clipped;
        info->composeScale = small.composeScale;
        info->photosOrigin = layout.origin;
        info->photos = small.photos;
        info->invented = std::move(result.invented);
    }
    return result.bgra;
}

double PanoramaEngine::memoryLimit() const {
    return m_options.memoryLimit > 0 ? m_options.memoryLimit : defaultMemoryLimit();
}

std::string PanoramaEngine::workFolder() const {
    return m_options.workFolder.empty() ? defaultWorkFolder() : m_options.workFolder;
}
