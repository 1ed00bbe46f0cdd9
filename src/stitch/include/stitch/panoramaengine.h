#pragma once

#include "imageio/panoramainfo.h"
#include "imageio/tiledimage.h"
#include "stitch/framing.h"
#include "stitch/progress.h"
#include "stitch/stitchsettings.h"
#include "stitch/stripcomposition.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RegistrationCache;
struct RecomposeState;
struct Canvas;

// Receives each finished panorama: 8-bit BGRA, alpha 255, cropped, full resolution.
using ResultCallback = std::function<void(cv::Mat)>;

// Stitches photo paths into one cropped panorama; knows nothing of windows.
// The stitch runs as a row of stages (registration.h, seams.h,
// composition.h) over plain data (stitchdata.h), reporting its progress and
// stopping within moments when cancelled. One object serves any number of
// runs, one at a time, on the thread that calls stitchImages.
class PanoramaEngine {
public:
    static constexpr const char* kNeedMorePictures = "Need more pictures.";
    static constexpr const char* kCantStitch = "Can't stitch images.";

    explicit PanoramaEngine(ResultCallback callback);
    ~PanoramaEngine();
    PanoramaEngine(const PanoramaEngine&) = delete;
    PanoramaEngine& operator=(const PanoramaEngine&) = delete;

    // Any non-zero value stops the running stitch at its next check (between
    // photos, pairs, bands and strips) with no result and no text.
    void setCancelFlag(int32_t flag);

    // Reads, stitches, crops and hands the result to the callback.
    // Returns nullptr on success or when cancelled, else one of the two texts,
    // with failureDetail() saying why. Throws PhotoReadError for a photo that
    // cannot be read.
    const char* stitchImages(std::vector<std::string> paths);

    // Why the last run failed, beyond its headline.
    struct FailureReason {
        enum class Kind {
            None,
            TooFewPhotos,      // fewer than two photos given
            NothingOverlaps,   // no photo matched any other at all
            TooFewMatches,     // matches too weak to join two photos
            CameraEstimation,  // the directions could not be estimated
            CameraRefinement,  // ... or not refined
            TooLarge,          // the directions give an absurd panorama
            OutOfMemory,
            StageFailed,       // the library gave up in `stage`
            DiskFull,          // the working folder has too little space
            WorkFiles,         // a working file could not be written or read
            OutOfField,        // the framing's view holds none of the photos
            NothingToRecompose,   // recompose() without a stitch to recompose
        };
        Kind kind = Kind::None;
        std::vector<std::string> photos;   // TooFewMatches: the two photos that came closest
        double bestConfidence = 0;         // TooFewMatches: their match's confidence
        Stage stage = Stage::Reading;      // StageFailed
        std::string folder;                // DiskFull: where the working files go
        double neededBytes = 0;            // DiskFull: what they need
        double freeBytes = 0;              // DiskFull: what is free there
        std::string message;               // WorkFiles: what went wrong, with the file
    };
    const FailureReason& failureReason() const { return m_failureReason; }
    // The same in an English sentence, for the command line: the second line
    // under the headline. Empty after a success.
    std::string failureDetail() const { return describe(m_failureReason); }
    static std::string describe(const FailureReason& reason);

    // A photo that was given but left out of the last panorama.
    struct LeftOut {
        std::string path;
        double bestConfidence = 0;                 // its best match with a photo of the panorama
        std::vector<std::string> groupMates;       // left-out photos it did join (a smaller group)
        // Why, in an English sentence.
        std::string reason() const;
    };
    const std::vector<LeftOut>& leftOutPhotos() const { return m_vLeftOut; }
    // The confidence a match needs for two photos to be joined.
    static double confidenceThreshold() { return stitchSettings().panoConfidenceThresh; }

    // What is known of the panorama being handed on; valid in the callbacks
    // and after the run.
    const PanoramaInfo& panoramaInfo() const { return m_info; }

    // Cuts the largest axis-aligned rectangle free of uncovered (black) pixels
    // out of a stitched BGR panorama. Returns 0 and fills `output`, or -1 and
    // leaves `output` untouched when no covered region is found.
    static int32_t cropBorder(const cv::Mat& panorama, cv::Mat& output);
    static int32_t largestContourIndex(std::vector<std::vector<cv::Point>> contours);

    // What a successful run hands on: the cropped panorama as BGRA with alpha
    // 255, or the whole panorama when the crop finds no region. `crop`, when
    // given, gets the rectangle kept.
    static cv::Mat finishPanorama(const cv::Mat& panorama, cv::Rect* crop = nullptr);

    // Told after each stage of a run with the seconds it took; for plain progress lines.
    using StageCallback = std::function<void(const char* stage, double seconds)>;
    void setStageCallback(StageCallback callback) { m_stageCallback = std::move(callback); }

    // Told as the run goes: stage, fraction of it, fraction of the whole.
    // Called on the stitching threads.
    using ProgressCallback = std::function<void(const ProgressReport&)>;
    void setProgressCallback(ProgressCallback callback) { m_progressCallback = std::move(callback); }

    // Told, once the cameras are known, a first look at the panorama: at most
    // kPreviewPixels, cropped, BGRA. Skipped for panoramas that are no larger
    // than that anyway, unless `evenWhenSmall`.
    using PreviewCallback = std::function<void(cv::Mat preview)>;
    void setPreviewCallback(PreviewCallback callback, bool evenWhenSmall = false) {
        m_previewCallback = std::move(callback);
        m_bPreviewEvenWhenSmall = evenWhenSmall;
    }
    static constexpr double kPreviewPixels = 2e6;

    // Told the stitched panorama (8-bit BGR, before the crop) of each run that
    // gets that far; lets checks compare it with the stitcher's own output.
    using PanoramaCallback = std::function<void(const cv::Mat& panorama)>;
    void setUncroppedCallback(PanoramaCallback callback) { m_uncroppedCallback = std::move(callback); }

    // Asked once the photos are registered (leftOutPhotos() is known then);
    // false stops the run there, as a cancel does.
    using RegisteredCallback = std::function<bool()>;
    void setRegisteredCallback(RegisteredCallback callback) { m_registeredCallback = std::move(callback); }

    // Asked before composing at full size whether the cropped panorama's size
    // will do: first with the canvas's size (which the crop cannot pass) and
    // no slack; only when that is refused, again with the size the first look
    // predicts, the real one lying within `slack` pixels of it either way.
    // False stops the run there, as a cancel does. Lets a caller refuse a
    // size its output cannot hold before the long work, at no cost when the
    // canvas itself fits.
    using SizeCheck = std::function<bool(cv::Size expected, cv::Size slack)>;
    void setSizeCheck(SizeCheck check) { m_sizeCheck = std::move(check); }

    // Panoramas whose composition would need more memory than this are
    // composed in strips through files in the working folder. The default is
    // half the physical memory, at most 8 GB.
    void setMemoryLimit(double bytes) { m_fMemoryLimit = bytes; }
    double memoryLimit() const { return m_fMemoryLimit; }
    static double defaultMemoryLimit();
    // Where strips and large panoramas go ($TMPDIR or /tmp by default).
    void setWorkFolder(std::string folder) { m_strWorkFolder = std::move(folder); }
    // Pretends the working folder has this much space (tests); < 0: ask the system.
    void setFreeSpaceOverride(double bytes) { m_fFreeSpaceOverride = bytes; }

    // Told a panorama composed in strips, kept on disk (BGR, cropped),
    // instead of the result callback. Without it, such a panorama is read
    // into memory and handed to the result callback.
    using LargeResultCallback = std::function<void(const DiskPanorama& panorama)>;
    void setLargeResultCallback(LargeResultCallback callback) { m_largeResultCallback = std::move(callback); }
    // How the last run composed its panorama (whole canvas or strips).
    const CompositionPlan& compositionPlan() const { return m_plan; }

    // Keeps features and matches between runs (the app's re-stitches).
    void setRegistrationCache(std::shared_ptr<RegistrationCache> cache) { m_cache = std::move(cache); }

    // How the next stitch lays out its panorama (projection, turn, crop,
    // filled edges); the default is the stitcher's own.
    void setFraming(const Framing& framing) { m_framing = framing; }
    const Framing& framing() const { return m_framing; }

    // Keeps, after each successful stitch, what composing needs (cameras,
    // seams and gains, small copies of the photos), so that recompose() and
    // previewFraming() can lay the panorama out again without registering.
    void setKeepForRecompose(bool keep) { m_bKeepForRecompose = keep; }
    bool canRecompose() const;
    // Composes the last stitch again with `framing` at full size (in strips
    // when large), reusing its cameras, matches, gains and seams: the photos
    // are read again, nothing else is found again. Hands the result on as
    // stitchImages() does and returns the same way. The framing becomes
    // the engine's framing.
    const char* recompose(const Framing& framing);
    // A quick look at the last stitch laid out with `framing`: at most
    // `maxPixels`, BGRA, from the small copies of the photos with the
    // stitch's own seams and gains. `info`, when given, gets its geometry
    // (warp scale, canvas, crop, invented parts). Empty when there is nothing
    // to recompose. May be called on any thread, also while a stitch runs.
    cv::Mat previewFraming(const Framing& framing, double maxPixels = kPreviewPixels,
                           PanoramaInfo* info = nullptr) const;

    // Name of the feature detector in use ("SURF" or "SIFT").
    static const char* detectorName();

    // Panoramas above this many times the pixels of all photos together are
    // refused before composition: a badly estimated camera (a photo rolled by
    // 90 degrees) spreads every photo round the whole sphere. Real panoramas
    // stay below the photos' total.
    static constexpr double kMaxPanoramaGrowth = 4.0;

private:
    struct Composition;
    const char* run(std::vector<std::string> paths, JobProgress& progress);
    // Chooses the whole canvas or strips (m_plan); a text when strips would
    // need more disk than the working folder has.
    const char* planMemory(const Canvas& canvas, double heldBytes);
    const char* compose(Composition& job, JobProgress& progress);
    // Runs `body` with the job's progress, turning what it throws into a result.
    const char* runJob(const std::function<const char*(JobProgress&)>& body);
    const char* fail(const char* headline, FailureReason reason);
    std::shared_ptr<const RecomposeState> recomposeState() const;

    ResultCallback m_pfnResultCallback;
    std::atomic<int32_t> m_nCancelFlag{0};
    StageCallback m_stageCallback;
    ProgressCallback m_progressCallback;
    PreviewCallback m_previewCallback;
    bool m_bPreviewEvenWhenSmall = false;
    PanoramaCallback m_uncroppedCallback;
    RegisteredCallback m_registeredCallback;
    LargeResultCallback m_largeResultCallback;
    SizeCheck m_sizeCheck;
    double m_fMemoryLimit = defaultMemoryLimit();
    std::string m_strWorkFolder;
    double m_fFreeSpaceOverride = -1;
    CompositionPlan m_plan;
    std::shared_ptr<RegistrationCache> m_cache;
    FailureReason m_failureReason;
    std::vector<LeftOut> m_vLeftOut;
    PanoramaInfo m_info;
    Framing m_framing;
    bool m_bKeepForRecompose = false;
    mutable std::mutex m_mutexState;
    std::shared_ptr<const RecomposeState> m_state;   // the last successful stitch's, when kept
};
