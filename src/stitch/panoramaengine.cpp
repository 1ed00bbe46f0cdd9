#include "stitch/panoramaengine.h"

#include "base/processtuning.h"

#include "imageio/photoreader.h"
#include "stitch/blending.h"
#include "stitch/bordercrop.h"
#include "stitch/composition.h"
#include "stitch/features.h"
#include "stitch/framedresult.h"
#include "stitch/registration.h"
#include "stitch/registrationcache.h"
#include "stitch/seams.h"
#include "stitch/warping.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>

namespace {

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

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += i + 1 == names.size() ? " and " : ", ";
        out += "\"" + names[i] + "\"";
    }
    return out;
}

std::string formatGigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

double freeSpace(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    return double(fs.f_bavail) * double(fs.f_frsize);
}

std::string defaultWorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

std::string formatConfidence(double c) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", c);
    return text;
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
    return layout;
}

constexpr int kLookBands = 3;

// Side work that nobody cancels: a quick look at a framing.
class Uncancelled final : public Progress {
public:
    void stage(Stage, double) override {}
    bool cancelled() const override { return false; }
};

}  // namespace

// What composing needs of a stitch that succeeded, to lay it out again.
struct RecomposeState {
    PhotoSet photos;         // paths, sizes, coverage, colour profile; no images (read again)
    Registration reg;        // cameras, matches, features; no seam-scale photos
    SeamPlan seams;          // with the seams and gains carried into the photos
    double smallScale = 1;   // of the small copies
    std::vector<cv::Mat> smallPhotos, smallCoverage;   // the kept photos, small
    PanoramaInfo info;       // photos kept and left out, colour profile, notes
};

// One composition at full size: what it is made of and how it is laid out.
struct PanoramaEngine::Composition {
    PhotoSet* photos = nullptr;
    const Registration* reg = nullptr;
    const SeamPlan* seams = nullptr;
    Framing framing;
    Canvas canvas;                    // at full size, a preset crop held
    std::optional<cv::Rect> preset;   // the crop known before composing
    cv::Point origin;                 // the photos' corner at full size
};

std::string PanoramaEngine::LeftOut::reason() const {
    const std::string confidence =
        "best match confidence " + formatConfidence(bestConfidence) + ", needs " + formatConfidence(confidenceThreshold());
    if (groupMates.empty()) return "no photo overlapped it enough (" + confidence + ")";
    std::vector<std::string> names;
    for (const std::string& p : groupMates) names.push_back(fileName(p));
    return "it overlaps only " + joinNames(names) + ", not the photos of the panorama (" + confidence + ")";
}

PanoramaEngine::PanoramaEngine(ResultCallback callback) : m_pfnResultCallback(std::move(callback)) {}

PanoramaEngine::~PanoramaEngine() = default;

double PanoramaEngine::defaultMemoryLimit() {
    return ::defaultMemoryLimit();
}

void PanoramaEngine::setCancelFlag(int32_t flag) {
    m_nCancelFlag.store(flag);
}

const char* PanoramaEngine::detectorName() {
    return featureDetectorName();
}

const char* PanoramaEngine::fail(const char* headline, FailureReason reason) {
    m_failureReason = std::move(reason);
    return headline;
}

std::string PanoramaEngine::describe(const FailureReason& r) {
    using Kind = FailureReason::Kind;
    switch (r.kind) {
    case Kind::None: return {};
    case Kind::TooFewPhotos: return "A panorama needs at least two photos.";
    case Kind::NothingOverlaps: return "None of the photos overlaps another one.";
    case Kind::TooFewMatches: {
        std::vector<std::string> names;
        for (const std::string& p : r.photos) names.push_back(fileName(p));
        return "No two photos overlap enough to be joined: the closest were " + joinNames(names) +
               " (match confidence " + formatConfidence(r.bestConfidence) + ", needs " +
               formatConfidence(confidenceThreshold()) + ").";
    }
    case Kind::CameraEstimation: return "The directions of the photos could not be estimated.";
    case Kind::CameraRefinement: return "The directions of the photos could not be refined.";
    case Kind::TooLarge:
        return "The panorama would be far larger than the photos together: their directions do not fit one another.";
    case Kind::OutOfMemory: return "There is not enough memory for a panorama this large.";
    case Kind::StageFailed:
        return std::string("The stitcher gave up while ") + stageName(r.stage) + " (is one of the photos very small?).";
    case Kind::WorkFiles: return "A working file failed: " + r.message + ".";
    case Kind::DiskFull:
        return "The panorama's working files need " + formatGigabytes(r.neededBytes) + " in " + r.folder + ", but only " +
               formatGigabytes(r.freeBytes) + " is free there.";
    case Kind::OutOfField: return "None of the photos lies within the chosen view.";
    case Kind::NothingToRecompose: return "There is no stitched panorama to lay out again.";
    }
    return {};
}

const char* PanoramaEngine::stitchImages(std::vector<std::string> paths) {
    m_failureReason = {};
    m_plan = {};
    m_vLeftOut.clear();
    m_info = PanoramaInfo{};
    {
        // A stitch that ends without a result leaves nothing to lay out again.
        std::scoped_lock lock(m_mutexState);
        m_state.reset();
    }
    return runJob([&](JobProgress& progress) { return run(std::move(paths), progress); });
}

const char* PanoramaEngine::runJob(const std::function<const char*(JobProgress&)>& body) {
    // Each stage's line goes out when the stage first reaches its end, with
    // the seconds since the line before.
    std::array<bool, kStageCount> ended{};
    auto lastEnd = std::chrono::steady_clock::now();
    std::mutex endMutex;
    JobProgress progress(m_nCancelFlag, [&](const ProgressReport& r) {
        if (m_progressCallback) m_progressCallback(r);
        if (r.stageFraction < 1.0 || !m_stageCallback) return;
        std::scoped_lock lock(endMutex);
        if (ended[size_t(r.stage)]) return;
        ended[size_t(r.stage)] = true;
        const auto now = std::chrono::steady_clock::now();
        m_stageCallback(stageName(r.stage), std::chrono::duration<double>(now - lastEnd).count());
        lastEnd = now;
    });
    try {
        return body(progress);
    } catch (const StitchCancelled&) {
        return nullptr;
    } catch (const PhotoReadError&) {
        throw;
    } catch (const std::bad_alloc&) {
        if (m_nCancelFlag.load()) return nullptr;
        return fail(kCantStitch, {.kind = FailureReason::Kind::OutOfMemory});
    } catch (const TiledImageError& e) {
        if (m_nCancelFlag.load()) return nullptr;
        FailureReason reason{.kind = FailureReason::Kind::WorkFiles};
        reason.message = e.what();
        return fail(kCantStitch, reason);
    } catch (const cv::Exception& e) {
        if (m_nCancelFlag.load()) return nullptr;
        if (e.code == cv::Error::StsNoMem) return fail(kCantStitch, {.kind = FailureReason::Kind::OutOfMemory});
        return fail(kCantStitch, {.kind = FailureReason::Kind::StageFailed, .stage = progress.last().stage});
    } catch (const std::exception&) {
        if (m_nCancelFlag.load()) return nullptr;
        // Tiny photos make the detector or the warper give up with a bare
        // library message; the stage is what a person can act on.
        return fail(kCantStitch, {.kind = FailureReason::Kind::StageFailed, .stage = progress.last().stage});
    }
}

const char* PanoramaEngine::run(std::vector<std::string> paths, JobProgress& progress) {
    const StitchSettings& settings = stitchSettings();
    const int n = int(paths.size());
    progress.plan(stageWeights(n, 12.0 * n, 10.0 * n, 0.6));
    progress.check();
    if (n < 2) {
        // A lone photo is still read: a broken one is named, not just counted.
        if (n == 1) readPhoto(paths[0]);
        return fail(kNeedMorePictures, {.kind = FailureReason::Kind::TooFewPhotos});
    }

    PhotoSet photos;
    Registration reg;
    // Photos stay in memory for composition while they take a modest share
    // of the budget; the others are read again when their turn comes.
    readAndFindFeatures(paths, settings, photos, reg, progress, m_cache.get(), 0.35 * m_fMemoryLimit);

    const RegistrationFailure failure = matchAndEstimateCameras(photos, settings, reg, progress, m_cache.get());
    for (const LeftOutPhoto& l : reg.leftOut) {
        LeftOut out{paths[size_t(l.index)], l.bestConfidence, {}};
        for (int mate : l.groupMates) out.groupMates.push_back(paths[size_t(mate)]);
        m_vLeftOut.push_back(std::move(out));
        m_info.leftOutPaths.push_back(paths[size_t(l.index)]);
    }
    for (int i : reg.kept) m_info.keptPaths.push_back(paths[size_t(i)]);
    m_info.iccProfile = photos.profile;
    m_info.notes = photos.notes;

    using Kind = RegistrationFailure::Kind;
    if (failure.kind == Kind::NeedMorePhotos) {
        FailureReason reason{.kind = FailureReason::Kind::NothingOverlaps};
        if (reg.closestConfidence > 0) {
            reason.kind = FailureReason::Kind::TooFewMatches;
            reason.bestConfidence = reg.closestConfidence;
            reason.photos = {paths[size_t(reg.closestPair.first)], paths[size_t(reg.closestPair.second)]};
        }
        return fail(kNeedMorePictures, reason);
    }
    if (failure.kind == Kind::CameraEstimation) return fail(kCantStitch, {.kind = FailureReason::Kind::CameraEstimation});
    if (failure.kind == Kind::BundleAdjustment) return fail(kCantStitch, {.kind = FailureReason::Kind::CameraRefinement});

    if (m_registeredCallback && !m_registeredCallback()) return nullptr;

    // Composition at full resolution, laid out as the framing says.
    const Framing framing = m_framing;
    Layout layout = layOut(reg, photos, framing);
    if (layout.absurd) return fail(kCantStitch, {.kind = FailureReason::Kind::TooLarge});
    if (layout.canvas.photos.empty()) return fail(kCantStitch, {.kind = FailureReason::Kind::OutOfField});
    Canvas& canvas = layout.canvas;
    double photoPixels = 0, heldBytes = 0;
    for (int i : reg.kept) photoPixels += double(photos.sizes[size_t(i)].area());
    for (const cv::Mat& photo : photos.images) heldBytes += double(photo.total() * photo.elemSize());
    progress.plan(stageWeights(n, photoPixels / 1e6, canvas.pixels() / 1e6,
                               reg.workScale * reg.workScale * photoPixels / n / 1e6));
    if (const char* refused = planMemory(canvas, heldBytes)) return refused;

    // Small copies of the photos: for the first look and, when kept, for
    // quick looks at other framings. A photo not held (stitched before, or
    // too large to keep) is not decoded for them: its seam-scale copy will do.
    const double smallScale = std::min(1.0, canvas.composeScale * std::sqrt(kPreviewPixels / canvas.pixels()));
    std::vector<cv::Mat> smallPhotos, smallCoverage;
    auto makeSmallPhotos = [&] {
        if (!smallPhotos.empty()) return;
        smallPhotos.resize(reg.kept.size());
        smallCoverage.resize(reg.kept.size());
        for (size_t i = 0; i < reg.kept.size(); ++i) {
            progress.check();
            const size_t index = size_t(reg.kept[i]);
            const cv::Size size = photoSizeAt(photos.sizes[index], smallScale);
            const bool held = !photos.images[index].empty();
            const cv::Mat& from = held ? photos.images[index] : reg.seamImages[i];
            const cv::Mat& fromCoverage = held ? photos.coverage[index] : reg.seamCoverage[i];
            if (from.size() == size) smallPhotos[i] = from;
            else cv::resize(from, smallPhotos[i], size, 0, 0, held ? cv::INTER_AREA : cv::INTER_LINEAR);
            if (!fromCoverage.empty()) cv::resize(fromCoverage, smallCoverage[i], size, 0, 0, cv::INTER_NEAREST);
        }
    };
    const PhotoAtScale smallPhoto = [&](int i, cv::Mat& photo, cv::Mat& coverage) {
        photo = smallPhotos[size_t(i)];
        coverage = smallCoverage[size_t(i)];
    };

    // The crop is never larger than the canvas: a canvas that passes needs no
    // prediction, and one no larger than a first look is its own.
    const bool canvasFits = !m_sizeCheck || m_sizeCheck(canvas.roi.size(), cv::Size());
    cv::Size expected = canvas.roi.size(), slack = canvas.roi.size();
    const bool wantPreview = m_previewCallback && (m_bPreviewEvenWhenSmall || canvas.pixels() > kPreviewPixels);
    if (wantPreview || (!canvasFits && canvas.pixels() > kPreviewPixels)) {
        makeSmallPhotos();
        Canvas small = makeCanvas(reg, photos, smallScale, framing);
        const std::optional<cv::Rect> smallPreset = presetCrop(framing, small, layout.origin);
        if (smallPreset) holdCrop(small, *smallPreset);
        cv::Mat coverage;
        const cv::Mat composed = composePreview(small, reg, settings, smallPhoto, progress, &coverage);
        FramedResult look = finishFramed(composed, coverage, small, framing, smallPreset);
        progress.check();
        // Each preview pixel stands for 1/scale canvas pixels, and the crop
        // may move by one of them on either side.
        const double perPixel = double(canvas.roi.width) / composed.cols;
        const double perRow = double(canvas.roi.height) / composed.rows;
        expected = cv::Size(int(std::lround(look.crop.width * perPixel)), int(std::lround(look.crop.height * perRow)));
        slack = cv::Size(int(std::ceil(2 * perPixel)) + 1, int(std::ceil(2 * perRow)) + 1);
        if (wantPreview) m_previewCallback(look.bgra);
    }
    if (!canvasFits && !m_sizeCheck(expected, slack)) return nullptr;

    SeamPlan seams = findSeams(reg, settings, progress);
    if (canvas.framed || m_bKeepForRecompose) mapSeamsToPhotos(reg, seams);
    if (m_bKeepForRecompose) {
        makeSmallPhotos();
        auto state = std::make_shared<RecomposeState>();
        state->photos = photos;
        state->photos.images.assign(photos.images.size(), cv::Mat());
        state->reg = reg;
        state->reg.seamImages.clear();
        state->reg.seamCoverage.clear();
        state->seams = seams;
        state->smallScale = smallScale;
        state->smallPhotos = smallPhotos;
        state->smallCoverage = smallCoverage;
        state->info = m_info;
        std::scoped_lock lock(m_mutexState);
        m_state = std::move(state);
    }
    reg.seamImages.clear();
    smallPhotos.clear();
    smallCoverage.clear();

    Composition job;
    job.photos = &photos;
    job.reg = &reg;
    job.seams = &seams;
    job.framing = framing;
    job.canvas = std::move(canvas);
    job.preset = layout.preset;
    job.origin = layout.origin;
    return compose(job, progress);
}

const char* PanoramaEngine::planMemory(const Canvas& canvas, double heldBytes) {
    // Whole canvas when it fits the memory budget, else strips through files:
    // refused at once when the working folder cannot hold them.
    const int bands = BandBlender::bandsFor(canvas.roi, stitchSettings().blendBands);
    m_plan = planComposition(canvas, bands, m_fMemoryLimit, heldBytes);
    const std::string workFolder = m_strWorkFolder.empty() ? defaultWorkFolder() : m_strWorkFolder;
    if (m_plan.inStrips) {
        const double free = m_fFreeSpaceOverride >= 0 ? m_fFreeSpaceOverride : freeSpace(workFolder);
        if (free >= 0 && free < m_plan.diskBytes) {
            FailureReason reason{.kind = FailureReason::Kind::DiskFull};
            reason.folder = workFolder;
            reason.neededBytes = m_plan.diskBytes;
            reason.freeBytes = free;
            return fail(kCantStitch, reason);
        }
    }
    return nullptr;
}

const char* PanoramaEngine::compose(Composition& job, JobProgress& progress) {
    const StitchSettings& settings = stitchSettings();
    const Canvas& canvas = job.canvas;
    PhotoSet& photos = *job.photos;
    const Registration& reg = *job.reg;
    const Framing& framing = job.framing;
    m_info.warpScale = canvas.warpScale;
    m_info.canvas = canvas.roi;
    m_info.equirectangular = framing.projection == Projection::Spherical;
    m_info.clipped = canvas.clipped;
    m_info.composeScale = canvas.composeScale;
    m_info.photosOrigin = job.origin;
    m_info.photos = canvas.photos;
    m_info.invented.clear();

    const std::string workFolder = m_strWorkFolder.empty() ? defaultWorkFolder() : m_strWorkFolder;

    // Photos that were not kept in memory are read again when their turn comes.
    const PhotoAtScale fullPhoto = [&](int i, cv::Mat& photo, cv::Mat& coverage) {
        const size_t index = size_t(reg.kept[size_t(i)]);
        photo = photos.images[index];
        coverage = photos.coverage[index];
        if (photo.empty()) photo = rereadPhoto(photos, int(index));
        // A framing composed below full size takes the photos at its scale.
        const cv::Size size = canvas.photoSizes[size_t(i)];
        if (photo.size() != size) {
            cv::resize(photo, photo, size, 0, 0, cv::INTER_AREA);
            if (!coverage.empty()) cv::resize(coverage, coverage, size, 0, 0, cv::INTER_NEAREST);
        }
    };

    if (m_plan.inStrips) {
        // A crop that may take in uncovered parts keeps the coverage as alpha:
        // for transparency, or to know what to fill.
        m_plan.alpha = framing.fillEdges || framing.crop == CropMode::None || job.preset.has_value();
        m_plan.background = framing.background;
        DiskPanorama panorama =
            composeInStrips(canvas, reg, *job.seams, settings, fullPhoto, m_plan, workFolder, progress);
        photos.images.clear();
        if (!framing.isDefault()) panorama = panorama.withCrop(stripCrop(panorama, canvas, framing, job.preset));
        m_info.crop = panorama.crop();
        if (framing.fillEdges && panorama.channels() == 4)
            panorama = fillInStrips(panorama, workFolder, progress, &m_info.invented);
        progress.check();
        progress.stage(Stage::Writing, 0.0);
        if (m_largeResultCallback) {
            m_largeResultCallback(panorama);
        } else {
            cv::Mat bgra = panorama.rows(0, panorama.size().height);
            if (bgra.channels() == 3) cv::cvtColor(bgra, bgra, cv::COLOR_BGR2BGRA);
            progress.check();
            m_pfnResultCallback(bgra);
        }
        progress.stage(Stage::Writing, 1.0);
        return nullptr;
    }

    cv::Mat coverage;
    cv::Mat panorama = composeCanvas(canvas, reg, *job.seams, settings, fullPhoto, progress, 0, 1,
                                     framing.isDefault() ? nullptr : &coverage);
    photos.images.clear();
    photos.coverage.clear();
    progress.check();
    if (m_uncroppedCallback) m_uncroppedCallback(panorama);

    FramedResult result = finishFramed(panorama, coverage, canvas, framing, job.preset);
    panorama.release();
    coverage.release();
    m_info.crop = result.crop;
    m_info.invented = std::move(result.invented);
    progress.stage(Stage::Cropping, 1.0);
    progress.check();

    progress.stage(Stage::Writing, 0.0);
    progress.check();
    m_pfnResultCallback(result.bgra);
    progress.stage(Stage::Writing, 1.0);
    return nullptr;
}

bool PanoramaEngine::canRecompose() const {
    return recomposeState() != nullptr;
}

std::shared_ptr<const RecomposeState> PanoramaEngine::recomposeState() const {
    std::scoped_lock lock(m_mutexState);
    return m_state;
}

const char* PanoramaEngine::recompose(const Framing& framing) {
    m_failureReason = {};
    m_plan = {};
    m_framing = framing;
    const std::shared_ptr<const RecomposeState> state = recomposeState();
    if (!state) return fail(kCantStitch, {.kind = FailureReason::Kind::NothingToRecompose});
    return runJob([&](JobProgress& progress) -> const char* {
        m_info = state->info;
        PhotoSet photos = state->photos;
        Layout layout = layOut(state->reg, photos, framing, false);   // the stitch checked the cameras
        if (layout.canvas.photos.empty()) return fail(kCantStitch, {.kind = FailureReason::Kind::OutOfField});
        Canvas& canvas = layout.canvas;
        double photoPixels = 0;
        for (int i : state->reg.kept) photoPixels += double(photos.sizes[size_t(i)].area());
        const int n = int(photos.paths.size());
        std::array<double, kStageCount> weights =
            stageWeights(n, photoPixels / 1e6, canvas.pixels() / 1e6, 0.6);
        // Only composing is left to do (the photos are read as it goes).
        for (Stage skipped : {Stage::Reading, Stage::Features, Stage::Matching, Stage::Cameras, Stage::Seams})
            weights[size_t(skipped)] = 0;
        progress.plan(weights);
        if (const char* refused = planMemory(canvas, 0)) return refused;

        Composition job;
        job.photos = &photos;
        job.reg = &state->reg;
        job.seams = &state->seams;
        job.framing = framing;
        job.canvas = std::move(canvas);
        job.preset = layout.preset;
        job.origin = layout.origin;
        return compose(job, progress);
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
    Canvas small = makeCanvas(reg, state->photos, scale, framing, state->smallScale);
    if (small.photos.empty()) return {};
    small.quick = true;
    const std::optional<cv::Rect> preset = presetCrop(framing, small, layout.origin);
    if (preset) holdCrop(small, *preset);
    const PhotoAtScale smallPhoto = [&](int i, cv::Mat& photo, cv::Mat& coverage) {
        photo = state->smallPhotos[size_t(i)];
        coverage = state->smallCoverage[size_t(i)];
    };
    Uncancelled progress;
    cv::Mat coverage;
    // Three bands blend a look of this size about as smoothly as five, and sooner.
    StitchSettings settings = stitchSettings();
    settings.blendBands = std::min(settings.blendBands, kLookBands);
    const cv::Mat composed = composeCanvas(small, reg, state->seams, settings, smallPhoto, progress, 0, 1,
                                           framing.isDefault() ? nullptr : &coverage);
    FramedResult result = finishFramed(composed, coverage, small, framing, preset);
    if (info) {
        *info = state->info;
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

cv::Mat PanoramaEngine::finishPanorama(const cv::Mat& panorama, cv::Rect* crop) {
    cv::Mat cropped = panorama;
    const cv::Rect whole(0, 0, panorama.cols, panorama.rows);
    if (crop) *crop = whole;
    // No covered region found: the uncropped panorama is still worth having.
    if (const auto rect = bordercrop::cropRect(panorama)) {
        cropped = bordercrop::cutFramed(panorama, *rect);
        // Relative to the panorama's corner; it may reach into the frame.
        if (crop) *crop = *rect - cv::Point(bordercrop::kBorder, bordercrop::kBorder);
    }
    cv::Mat bgra;
    cv::cvtColor(cropped, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}
