#include "stitch/panoramaengine.h"

#include "base/diskspace.h"
#include "base/processtuning.h"
#include "imageio/photoreader.h"
#include "stitch/blending.h"
#include "stitch/bordercrop.h"
#include "stitch/composition.h"
#include "stitch/features.h"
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
#include <cstdlib>
#include <mutex>
#include <new>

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

// The photos that were not kept in memory are read again when their turn comes.
PhotoAtScale photoAtFullSize(const PhotoSet& photos, const Registration& reg) {
    return [&photos, &reg](int i, cv::Mat& photo, cv::Mat& coverage) {
        const size_t index = size_t(reg.kept[size_t(i)]);
        photo = photos.images[index];
        coverage = photos.coverage[index];
        if (photo.empty()) photo = rereadPhoto(photos, int(index));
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

// The photos at a first look's scale. A photo not held (stitched before, or
// too large to keep) is not decoded for it: its seam-scale copy will do.
PhotoAtScale photoAtPreviewSize(const PhotoSet& photos, const Registration& reg, const Canvas& small) {
    return [&photos, &reg, &small](int i, cv::Mat& photo, cv::Mat& coverage) {
        const cv::Size size = small.photoSizes[size_t(i)];
        const size_t index = size_t(reg.kept[size_t(i)]);
        const bool held = !photos.images[index].empty();
        const cv::Mat& from = held ? photos.images[index] : reg.seamImages[size_t(i)];
        const cv::Mat& fromCoverage = held ? photos.coverage[index] : reg.seamCoverage[size_t(i)];
        if (from.size() == size) photo = from;
        else cv::resize(from, photo, size, 0, 0, held ? cv::INTER_AREA : cv::INTER_LINEAR);
        coverage = cv::Mat();
        if (!fromCoverage.empty()) cv::resize(fromCoverage, coverage, size, 0, 0, cv::INTER_NEAREST);
    };
}

// A first look at the panorama and what it predicts of the cropped
// panorama's size: each preview pixel stands for 1/scale canvas pixels, and
// the crop may move by one of them on either side.
struct Forecast {
    cv::Mat preview;   // BGRA, cropped
    cv::Size expected;
    cv::Size slack;
};

Forecast firstLook(const Canvas& canvas, const Registration& reg, const PhotoSet& photos, Progress& progress) {
    const double scale = std::min(1.0, std::sqrt(PanoramaEngine::kPreviewPixels / canvas.pixels()));
    const Canvas small = makeCanvas(reg, photos, scale);
    const cv::Mat composed = composePreview(small, reg, stitchSettings(), photoAtPreviewSize(photos, reg, small), progress);
    Forecast f;
    cv::Rect crop;
    f.preview = bordercrop::finishPanorama(composed, &crop);
    progress.check();
    const double perPixel = double(canvas.roi.width) / composed.cols;
    const double perRow = double(canvas.roi.height) / composed.rows;
    f.expected = cv::Size(int(std::lround(crop.width * perPixel)), int(std::lround(crop.height * perRow)));
    f.slack = cv::Size(int(std::ceil(2 * perPixel)) + 1, int(std::ceil(2 * perRow)) + 1);
    return f;
}

// Thrown through the stages once the caller's own code has thrown; the
// caller's exception is what leaves stitchImages.
struct CallerFailed {};

}  // namespace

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
    m_outcome = StitchOutcome{};
    m_outcome.neededConfidence = stitchSettings().panoConfidenceThresh;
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
    const char* headline = runGuarded(std::move(paths), progress);
    m_outcome.stage = progress.last().stage;
    if (m_callerError) {
        m_outcome.kind = Kind::Cancelled;
        std::rethrow_exception(std::exchange(m_callerError, nullptr));
    }
    return headline;
}

const char* PanoramaEngine::runGuarded(std::vector<std::string> paths, JobProgress& progress) {
    // What the library throws is worded by the stage it was in, unless the
    // job was being stopped anyway.
    auto failed = [&](Kind kind) { return m_nCancelFlag.load() || m_callerError ? stopped() : fail(kind); };
    try {
        return run(std::move(paths), progress);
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

    // Every group of the run: photos in none of them are the ones left out.
    if (m_outcome.groups.empty()) {
        m_outcome.leftOut.clear();
        m_outcome.info.leftOutPaths.clear();
        for (const LeftOutPhoto& l : reg.leftOut) {
            const bool inAGroup = m_options.eachGroup && std::any_of(graph.groups.begin(), graph.groups.end(), [&](const auto& g) {
                return std::find(g.begin(), g.end(), l.index) != g.end();
            });
            if (inAGroup) continue;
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
        }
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
    const Canvas canvas = makeCanvas(reg, photos, 1.0);
    if (const char* headline = planCanvas(canvas, photos, reg, progress)) return headline;
    if (!firstLookAndSizeCheck(canvas, photos, reg, progress)) return stopped();

    const SeamPlan seams = findSeams(reg, stitchSettings(), progress);
    reg.seamImages.clear();
    if (m_outcome.plan.inStrips) composeOnDisk(canvas, reg, seams, photos, progress);
    else composeInMemory(canvas, reg, seams, photos, progress);
    m_outcome.groups.push_back(m_outcome.info.keptPaths);
    return nullptr;
}

const char* PanoramaEngine::planCanvas(const Canvas& canvas, const PhotoSet& photos, const Registration& reg,
                                       JobProgress& progress) {
    double photoPixels = 0, heldBytes = 0;
    for (int i : reg.kept) photoPixels += double(photos.sizes[size_t(i)].area());
    for (const cv::Mat& photo : photos.images) heldBytes += double(photo.total() * photo.elemSize());
    if (canvas.pixels() > kMaxPanoramaGrowth * photoPixels) return fail(Kind::TooLarge);
    m_outcome.info.warpScale = canvas.warpScale;
    m_outcome.info.canvas = canvas.roi;
    const int n = int(photos.paths.size());
    progress.plan(stageWeights(n, photoPixels / 1e6, canvas.pixels() / 1e6,
                               reg.workScale * reg.workScale * photoPixels / n / 1e6));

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

bool PanoramaEngine::firstLookAndSizeCheck(const Canvas& canvas, const PhotoSet& photos, const Registration& reg,
                                           JobProgress& progress) {
    const auto& check = m_options.sizeCheck;
    const bool canvasFits = !check || callCaller(progress, [&] { return check(canvas.roi.size(), cv::Size()); });
    const bool large = canvas.pixels() > kPreviewPixels;
    const bool wantPreview = m_observer && (m_options.firstLook == FirstLook::Always ||
                                            (m_options.firstLook == FirstLook::WhenLarger && large));
    // The crop is never larger than the canvas: a canvas that passes needs no
    // prediction, and one no larger than a first look is its own.
    Forecast forecast{cv::Mat(), canvas.roi.size(), canvas.roi.size()};
    if (wantPreview || (!canvasFits && large)) {
        forecast = firstLook(canvas, reg, photos, progress);
        if (wantPreview) callCaller(progress, [&] { m_observer->firstLook(forecast.preview); });
    }
    return canvasFits || callCaller(progress, [&] { return check(forecast.expected, forecast.slack); });
}

void PanoramaEngine::composeInMemory(const Canvas& canvas, const Registration& reg, const SeamPlan& seams,
                                     PhotoSet& photos, JobProgress& progress) {
    cv::Mat panorama = composeCanvas(canvas, reg, seams, stitchSettings(), photoAtFullSize(photos, reg), progress);
    releasePhotos(photos, reg, m_options.eachGroup);
    progress.check();
    if (m_options.uncropped && m_observer) callCaller(progress, [&] { m_observer->uncropped(panorama); });

    cv::Rect crop;
    cv::Mat result = bordercrop::finishPanorama(panorama, &crop);
    panorama.release();
    m_outcome.info.crop = crop;
    progress.stage(Stage::Cropping, 1.0);
    progress.check();

    progress.stage(Stage::Writing, 0.0);
    progress.check();
    callCaller(progress, [&] { m_pfnResultCallback(std::move(result)); });
    progress.stage(Stage::Writing, 1.0);
}

void PanoramaEngine::composeOnDisk(const Canvas& canvas, const Registration& reg, const SeamPlan& seams,
                                   PhotoSet& photos, JobProgress& progress) {
    DiskPanorama panorama = composeInStrips(canvas, reg, seams, stitchSettings(), photoAtFullSize(photos, reg),
                                            m_outcome.plan, workFolder(), progress);
    releasePhotos(photos, reg, m_options.eachGroup);
    m_outcome.info.crop = panorama.crop();
    progress.check();
    progress.stage(Stage::Writing, 0.0);
    const bool taken =
        m_observer && callCaller(progress, [&] { return m_observer->panoramaOnDisk(panorama, m_outcome.info); });
    if (!taken) {
        cv::Mat bgra;
        cv::cvtColor(panorama.rows(0, panorama.size().height), bgra, cv::COLOR_BGR2BGRA);
        progress.check();
        callCaller(progress, [&] { m_pfnResultCallback(std::move(bgra)); });
    }
    progress.stage(Stage::Writing, 1.0);
}

double PanoramaEngine::memoryLimit() const {
    return m_options.memoryLimit > 0 ? m_options.memoryLimit : defaultMemoryLimit();
}

std::string PanoramaEngine::workFolder() const {
    return m_options.workFolder.empty() ? defaultWorkFolder() : m_options.workFolder;
}
