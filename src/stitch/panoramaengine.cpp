#include "stitch/panoramaengine.h"

#include "base/processtuning.h"

#include "imageio/photoreader.h"
#include "stitch/blending.h"
#include "stitch/bordercrop.h"
#include "stitch/composition.h"
#include "stitch/features.h"
#include "stitch/registration.h"
#include "stitch/registrationcache.h"
#include "stitch/seams.h"
#include "stitch/warping.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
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

// Natural order: runs of digits compare by value, so "photo_2" comes before
// "photo_10"; ties keep their order in the list.
std::vector<std::string> inNameOrder(std::vector<std::string> paths) {
    auto less = [](const std::string& a, const std::string& b) {
        size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
            if (da && db) {
                size_t ei = i, ej = j;
                while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
                while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
                // Compare by value without overflow: drop leading zeros, then length, then digits.
                size_t si = i, sj = j;
                while (si + 1 < ei && a[si] == '0') ++si;
                while (sj + 1 < ej && b[sj] == '0') ++sj;
                if (ei - si != ej - sj) return ei - si < ej - sj;
                const int c = a.compare(si, ei - si, b, sj, ej - sj);
                if (c != 0) return c < 0;
                i = ei;
                j = ej;
            } else {
                if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
                ++i;
                ++j;
            }
        }
        return a.size() - i < b.size() - j;
    };
    std::stable_sort(paths.begin(), paths.end(), less);
    return paths;
}

}  // namespace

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
    }
    return {};
}

const char* PanoramaEngine::stitchImages(std::vector<std::string> paths) {
    m_failureReason = {};
    m_plan = {};
    m_vLeftOut.clear();
    m_info = PanoramaInfo{};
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
        return run(std::move(paths), progress);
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

    // The scalable path takes the photos in the order of their names, so the
    // order of the list changes nothing; photos named in shooting order are
    // then matched exactly as the exhaustive path matches them.
    if (m_registrationMode == RegistrationMode::Scalable) paths = inNameOrder(std::move(paths));

    PhotoSet photos;
    Registration reg;
    // Photos stay in memory for composition while they take a modest share
    // of the budget; the others are read again when their turn comes.
    readAndFindFeatures(paths, settings, photos, reg, progress, m_cache.get(), 0.35 * m_fMemoryLimit);

    const RegistrationFailure failure = registerPhotos(photos, settings, m_registrationMode, reg, progress, m_cache.get());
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

    // Composition at full resolution.
    const Canvas canvas = makeCanvas(reg, photos, 1.0);
    double photoPixels = 0, heldBytes = 0;
    for (int i : reg.kept) photoPixels += double(photos.sizes[size_t(i)].area());
    for (const cv::Mat& photo : photos.images) heldBytes += double(photo.total() * photo.elemSize());
    if (canvas.pixels() > kMaxPanoramaGrowth * photoPixels) return fail(kCantStitch, {.kind = FailureReason::Kind::TooLarge});
    m_info.warpScale = canvas.warpScale;
    m_info.canvas = canvas.roi;
    progress.plan(stageWeights(n, photoPixels / 1e6, canvas.pixels() / 1e6,
                               reg.workScale * reg.workScale * photoPixels / n / 1e6));

    // Whole canvas when it fits the memory budget, else strips through files:
    // refused at once when the working folder cannot hold them.
    const int bands = BandBlender::bandsFor(canvas.roi, settings.blendBands);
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

    // Photos that were not kept in memory are read again when their turn comes.
    const PhotoAtScale fullPhoto = [&](int i, cv::Mat& photo, cv::Mat& coverage) {
        const size_t index = size_t(reg.kept[size_t(i)]);
        photo = photos.images[index];
        coverage = photos.coverage[index];
        if (photo.empty()) photo = rereadPhoto(photos, int(index));
    };

    // The crop is never larger than the canvas: a canvas that passes needs no
    // prediction, and one no larger than a first look is its own.
    const bool canvasFits = !m_sizeCheck || m_sizeCheck(canvas.roi.size(), cv::Size());
    cv::Size expected = canvas.roi.size(), slack = canvas.roi.size();
    const bool wantPreview = m_previewCallback && (m_bPreviewEvenWhenSmall || canvas.pixels() > kPreviewPixels);
    if (wantPreview || (!canvasFits && canvas.pixels() > kPreviewPixels)) {
        const double scale = std::min(1.0, std::sqrt(kPreviewPixels / canvas.pixels()));
        const Canvas small = makeCanvas(reg, photos, scale);
        const PhotoAtScale smallPhoto = [&](int i, cv::Mat& photo, cv::Mat& coverage) {
            const cv::Size size = small.photoSizes[size_t(i)];
            const size_t index = size_t(reg.kept[size_t(i)]);
            // A photo not held (stitched before, or too large to keep) is
            // not decoded for a first look: its seam-scale copy will do.
            const bool held = !photos.images[index].empty();
            const cv::Mat& from = held ? photos.images[index] : reg.seamImages[size_t(i)];
            const cv::Mat& fromCoverage = held ? photos.coverage[index] : reg.seamCoverage[size_t(i)];
            if (from.size() == size) photo = from;
            else cv::resize(from, photo, size, 0, 0, held ? cv::INTER_AREA : cv::INTER_LINEAR);
            coverage = cv::Mat();
            if (!fromCoverage.empty()) cv::resize(fromCoverage, coverage, size, 0, 0, cv::INTER_NEAREST);
        };
        const cv::Mat composed = composePreview(small, reg, settings, smallPhoto, progress);
        cv::Rect crop;
        cv::Mat preview = finishPanorama(composed, &crop);
        progress.check();
        // Each preview pixel stands for 1/scale canvas pixels, and the crop
        // may move by one of them on either side.
        const double perPixel = double(canvas.roi.width) / composed.cols;
        const double perRow = double(canvas.roi.height) / composed.rows;
        expected = cv::Size(int(std::lround(crop.width * perPixel)), int(std::lround(crop.height * perRow)));
        slack = cv::Size(int(std::ceil(2 * perPixel)) + 1, int(std::ceil(2 * perRow)) + 1);
        if (wantPreview) m_previewCallback(preview);
    }
    if (!canvasFits && !m_sizeCheck(expected, slack)) return nullptr;

    const SeamPlan seams = findSeams(reg, settings, progress);
    reg.seamImages.clear();

    if (m_plan.inStrips) {
        DiskPanorama panorama =
            composeInStrips(canvas, reg, seams, settings, fullPhoto, m_plan, workFolder, progress);
        photos.images.clear();
        m_info.crop = panorama.crop();
        progress.check();
        progress.stage(Stage::Writing, 0.0);
        if (m_largeResultCallback) {
            m_largeResultCallback(panorama);
        } else {
            cv::Mat bgra;
            cv::cvtColor(panorama.rows(0, panorama.size().height), bgra, cv::COLOR_BGR2BGRA);
            progress.check();
            m_pfnResultCallback(bgra);
        }
        progress.stage(Stage::Writing, 1.0);
        return nullptr;
    }

    cv::Mat panorama = composeCanvas(canvas, reg, seams, settings, fullPhoto, progress);
    photos.images.clear();
    photos.coverage.clear();
    progress.check();
    if (m_uncroppedCallback) m_uncroppedCallback(panorama);

    cv::Rect crop;
    cv::Mat result = finishPanorama(panorama, &crop);
    panorama.release();
    m_info.crop = crop;
    progress.stage(Stage::Cropping, 1.0);
    progress.check();

    progress.stage(Stage::Writing, 0.0);
    progress.check();
    m_pfnResultCallback(result);
    progress.stage(Stage::Writing, 1.0);
    return nullptr;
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
