/*
 * Turns photo paths into the registration that composition works from. readAndFindFeatures reads
 * each photo in its own task: it fills the photo's transparent parts, converts its colours to the
 * panorama's profile, detects features and makes a small seam image. A RegistrationCache lets
 * unchanged files skip decoding. Photo 0 decides the working scales, the colour profile and
 * whether decoded photos are kept, and the other tasks wait for it. matchAndEstimateCameras then
 * matches every pair, keeps the largest group of linked photos, records why the others were left
 * out, and estimates, adjusts and straightens the cameras. rereadPhoto rebuilds a photo that was
 * not kept, in the same way as the first read.
 */
#include "engine/registration.h"

#include "engine/colourprofile.h"
#include "engine/photoreader.h"
#include "engine/registrationcache.h"
#include "engine/taskrunner.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/autocalib.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace {

// The scale that brings a photo of `size` to `megapixels`, never above 1;
// the stitcher takes it from the first photo and applies it to all.
double scaleFor(cv::Size size, double megapixels) {
    // A negative setting means full resolution. For example, a 4000x3000 photo (12 MP) at 0.6
    // megapixels gives sqrt(0.6e6/12e6) ≈ 0.224, and a photo already smaller than the target gets
    // 1.
    if (megapixels < 0) return 1.0;
    return std::min(1.0, std::sqrt(megapixels * 1e6 / size.area()));
}

// What OpenCV's computeImageFeatures does for one photo: detect, then describe.
cv::detail::ImageFeatures findFeatures(cv::Feature2D& detector, const cv::Mat& photo, const cv::Mat& coverage,
                                       double workScale, int index) {
    cv::Mat small, smallMask;
    cv::resize(photo, small, cv::Size(), workScale, workScale, cv::INTER_LINEAR_EXACT);
    // Nearest-neighbour shrinking keeps the mask's values unblended, and detect uses it to skip
    // uncovered pixels; img_size records the reduced size.
    if (!coverage.empty()) cv::resize(coverage, smallMask, cv::Size(), workScale, workScale, cv::INTER_NEAREST);
    cv::detail::ImageFeatures features;
    features.img_idx = index;
    detector.detect(small, features.keypoints, smallMask);
    detector.compute(small, features.keypoints, features.descriptors);
    features.img_size = small.size();
    return features;
}

// What lies under a photo's transparent parts is no part of the scene, yet
// the blend's coarse bands reach a little way under any mask edge. So those
// pixels take the colours of the covered pixels around them (a push-pull
// fill: averages of covered pixels at coarser and coarser levels, brought
// back up into the gaps), and nothing foreign can bleed out of them.
void fillUncovered(cv::Mat& bgr, const cv::Mat& coverage) {
    // An empty coverage means an opaque photo, which is left as it is.
    if (coverage.empty()) return;
    cv::Mat weight;
    coverage.convertTo(weight, CV_32F, 1.0 / 255);
    cv::Mat colour;
    bgr.convertTo(colour, CV_32F);
    std::vector<cv::Mat> colours{colour}, weights{weight};
    // Push phase: each level multiplies colour by weight, halves the image with area averaging and
    // divides by the averaged weight, so only covered pixels contribute. The weight then grows
    // fourfold, capped at 1. Levels continue down to 1x1, for example 5x3, 3x2, 2x1, 1x1.
    while (colours.back().cols > 1 || colours.back().rows > 1) {
        cv::Mat c, w;
        std::vector<cv::Mat> ch;
        cv::split(colours.back(), ch);
        for (cv::Mat& x : ch) x = x.mul(weights.back());
        cv::Mat weighted;
        cv::merge(ch, weighted);
        const cv::Size half((colours.back().cols + 1) / 2, (colours.back().rows + 1) / 2);
        cv::resize(weighted, c, half, 0, 0, cv::INTER_AREA);
        cv::resize(weights.back(), w, half, 0, 0, cv::INTER_AREA);
        // The floor keeps wholly uncovered blocks from dividing by zero; they come out black and
        // are filled from coarser levels.
        cv::Mat safe = cv::max(w, 1e-6);
        cv::split(c, ch);
        for (cv::Mat& x : ch) x = x / safe;
        cv::merge(ch, c);
        colours.push_back(c);
        weights.push_back(cv::min(w * 4, 1.0));
    }
    // Pull phase: from the coarsest level back up, each level keeps its own colour where its
    // weight is 1 and takes the upsampled coarser colour where its weight is 0, mixing the two in
    // between.
    for (size_t level = colours.size() - 1; level > 0; --level) {
        cv::Mat up;
        cv::resize(colours[level], up, colours[level - 1].size(), 0, 0, cv::INTER_LINEAR);
        std::vector<cv::Mat> ch, upCh;
        cv::split(colours[level - 1], ch);
        cv::split(up, upCh);
        const cv::Mat& w = weights[level - 1];
        for (size_t k = 0; k < ch.size(); ++k) ch[k] = ch[k].mul(w) + upCh[k].mul(1 - w);
        cv::merge(ch, colours[level - 1]);
    }
    cv::Mat filled;
    colours[0].convertTo(filled, CV_8U);
    // Only fully uncovered pixels are overwritten; partly covered ones keep their decoded colour.
    filled.copyTo(bgr, coverage == 0);
}

// Tells one target profile from another in cache keys; never 0.
size_t profileHash(const std::vector<uint8_t>& profile) {
    // The low bit is forced on because 0 in a photo key stands for no colour conversion.
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(profile.data()), profile.size())) | 1;
}

// The matcher's search trees are seeded from the caller's random state plus
// the pair's place in the list of pairs; a fresh thread's state is this one.
constexpr uint64_t kMatcherSeed = 0xffffffffULL;

}  // namespace

void readAndFindFeatures(const std::vector<std::string>& paths, const StitchSettings& settings, PhotoSet& photos,
                         Registration& registration, Progress& progress, RegistrationCache* cache, double keepBytes) {
    // Every per-photo vector is sized before the tasks start, so each task writes only its own
    // slot and no shared container is resized. `keepBytes` bounds the memory for decoded photos
    // kept for composition.
    const int n = int(paths.size());
    photos.paths = paths;
    photos.images.assign(size_t(n), cv::Mat());
    photos.coverage.assign(size_t(n), cv::Mat());
    photos.identities.assign(size_t(n), std::nullopt);
    photos.sizes.assign(size_t(n), cv::Size());
    photos.profiles.assign(size_t(n), IccProfile());
    photos.keys.assign(size_t(n), RegistrationCache::PhotoKey{});
    std::vector<std::string> notes(static_cast<size_t>(n));
    registration.features.assign(size_t(n), cv::detail::ImageFeatures());
    std::vector<cv::Mat> seamImages(static_cast<size_t>(n)), seamCoverage(static_cast<size_t>(n));

    // Both scales and the colour profile follow from the first photo (its
    // size from the cache when it was seen before); the others wait for it
    // only once they are ready to use them.
    std::mutex mutex;
    // haveScales and firstFailed are guarded by `mutex`; scalesKnown wakes the waiting tasks when
    // either one becomes true.
    std::condition_variable scalesKnown;
    bool haveScales = false;
    bool firstFailed = false;
    std::atomic<int> read{0}, found{0};
    bool keepAll = true;    // set with the scales

    runTasks(n, 0, [&](int i) {
        progress.check();
        const size_t u = size_t(i);
        // The identity is taken before reading so that decode can tell whether the file changed in
        // the meantime.
        const std::optional<FileIdentity> identity = fileIdentity(paths[u]);
        cv::Mat photo, coverage;
        bool decoded = false;
        auto decode = [&] {
            photo = readPhoto(paths[u], &coverage);
            decoded = true;
            // A file replaced while it was read has no identity worth caching.
            if (identity && fileIdentity(paths[u]) == identity) photos.identities[u] = identity;
            fillUncovered(photo, coverage);
        };
        try {
            photos.profiles[u] = readIccProfile(paths[u], &notes[u]);
            if (i == 0) {
                // Photo 0 is decoded here only when the cache has no size for it; its pixels are
                // then reused below, not read again.
                std::optional<cv::Size> size = cache && identity ? cache->sizeOf(*identity) : std::nullopt;
                if (!size) {
                    decode();
                    size = photo.size();
                }
                std::scoped_lock lock(mutex);
                registration.workScale = scaleFor(*size, settings.registrationResol);
                registration.seamScale = scaleFor(*size, settings.seamEstimationResol);
                // All photos or none: a set is of one camera, so the first tells.
                keepAll = double(size->area()) * 3 * n <= keepBytes;
                photos.profile = panoramaProfileFor(photos.profiles[0]);
                haveScales = true;
                scalesKnown.notify_all();
            }
        } catch (...) {
            // A failure on photo 0 must still wake the other tasks, or they would wait forever;
            // the error itself is rethrown.
            if (i == 0) {
                std::scoped_lock lock(mutex);
                firstFailed = true;
                scalesKnown.notify_all();
            }
            throw;
        }
        {
            std::unique_lock lock(mutex);
            scalesKnown.wait(lock, [&] { return haveScales || firstFailed; });
            if (!haveScales) return;   // photo 0's error is the one reported
        }
        progress.check();
        // The key carries both scales and, when colours are converted, the target profile's hash,
        // so an entry cached under other settings never matches.
        const bool convert = !sameColours(photos.profiles[u], photos.profile);
        const RegistrationCache::PhotoKey key{identity.value_or(FileIdentity{}), registration.workScale,
                                              registration.seamScale, convert ? profileHash(photos.profile) : 0};
        photos.keys[u] = key;

        // Seen before: nothing to decode until composition.
        std::optional<RegistrationCache::PhotoEntry> cached;
        // A photo already decoded (photo 0 with no cached size) skips the lookup and is processed
        // afresh.
        if (cache && identity && !decoded) cached = cache->photo(key);
        if (cached) {
            photos.identities[u] = identity;
            photos.sizes[u] = cached->size;
            photos.coverage[u] = cached->coverage;
            // The cached features may come from a run in which the photo had another position, so
            // the index is reset to this one.
            cached->features.img_idx = i;
            registration.features[u] = std::move(cached->features);
            seamImages[u] = cached->seamImage;
            seamCoverage[u] = cached->seamCoverage;
            progress.stage(Stage::Reading, double(++read) / n);
            progress.stage(Stage::Features, double(++found) / n);
            return;
        }

        if (!decoded) decode();
        photos.sizes[u] = photo.size();
        photos.coverage[u] = coverage;   // empty when the photo is opaque; kept, it is small
        progress.stage(Stage::Reading, double(++read) / n);
        progress.check();
        // Colour conversion comes before detection and the seam image, so fresh entries and cached
        // ones describe the same converted pixels.
        if (convert) photo = convertColours(photo, photos.profiles[u], photos.profile);

        cv::Ptr<cv::Feature2D> detector = makeFeatureDetector();
        registration.features[u] = findFeatures(*detector, photo, coverage, registration.workScale, i);
        cv::resize(photo, seamImages[u], cv::Size(), registration.seamScale, registration.seamScale,
                   cv::INTER_LINEAR_EXACT);
        if (!coverage.empty())
            cv::resize(coverage, seamCoverage[u], seamImages[u].size(), 0, 0, cv::INTER_NEAREST);
        // Only photos whose identity survived the read are cached.
        if (cache && photos.identities[u])
            cache->putPhoto(key, {photo.size(), registration.features[u], seamImages[u], seamCoverage[u], coverage});
        // The move comes after the photo's last use. A photo that is not kept is fetched again
        // through rereadPhoto.
        if (keepAll) photos.images[u] = std::move(photo);
        progress.stage(Stage::Features, double(++found) / n);
    });
    // The seam lists are moved in only after every task has ended, since the tasks write into
    // these local vectors.
    registration.seamImages = std::move(seamImages);
    registration.seamCoverage = std::move(seamCoverage);
    for (std::string& note : notes)
        if (!note.empty()) photos.notes.push_back(std::move(note));
}

cv::Mat rereadPhoto(const PhotoSet& photos, int index) {
    const size_t u = size_t(index);
    // Repeats readAndFindFeatures' steps without detection: fill from the stored coverage, then
    // convert colours, so the pixels match those registration saw.
    cv::Mat photo = readPhoto(photos.paths[u]);   // its coverage was kept from the first reading
    fillUncovered(photo, photos.coverage[u]);
    if (!sameColours(photos.profiles[u], photos.profile))
        photo = convertColours(photo, photos.profiles[u], photos.profile);
    return photo;
}

RegistrationFailure matchAndEstimateCameras(const PhotoSet& photos, const StitchSettings& settings,
                                            Registration& reg, Progress& progress, RegistrationCache* cache) {
    using Kind = RegistrationFailure::Kind;
    const int n = int(reg.features.size());
    // Fewer than two photos cannot form a pair.
    if (n < 2) return {Kind::NeedMorePhotos};

    // Every pair whose photos both have features, in the matcher's order.
    std::vector<std::pair<int, int>> pairs;
    // Pairs run with i<j in row order. A pair's position k here is its seed offset and part of its
    // cache key, so this order must stay fixed.
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (!reg.features[size_t(i)].keypoints.empty() && !reg.features[size_t(j)].keypoints.empty())
                pairs.emplace_back(i, j);

    // An n×n table indexed by from*n+to. Each task writes only its own pair's two cells, so no two
    // tasks touch the same entry.
    std::vector<cv::detail::MatchesInfo> matches(size_t(n * n));
    std::atomic<int> matched{0};
    cv::detail::BestOf2NearestMatcher matcher(false, settings.matchConfidence, settings.numMatchesThresh1,
                                              settings.numMatchesThresh2);
    auto keyOf = [&](int i) { return photos.keys[size_t(i)]; };
    runTasks(int(pairs.size()), 0, [&](int k) {
        progress.check();
        const auto [from, to] = pairs[size_t(k)];
        const size_t pairIndex = size_t(from * n + to), dualIndex = size_t(to * n + from);
        const bool cacheable = cache && photos.identities[size_t(from)] && photos.identities[size_t(to)];
        const RegistrationCache::PairKey key{keyOf(from), keyOf(to), k};
        std::optional<cv::detail::MatchesInfo> cached;
        if (cacheable) cached = cache->matches(key);
        if (cached) {
            matches[pairIndex] = std::move(*cached);
        } else {
            // The matcher draws from cv::theRNG, which is per thread; seeding it per pair keeps a
            // pair's result the same whichever thread runs it, and in whatever order.
            cv::theRNG() = cv::RNG(kMatcherSeed + uint64_t(k));
            matcher(reg.features[size_t(from)], reg.features[size_t(to)], matches[pairIndex]);
            if (cacheable) cache->putMatches(key, matches[pairIndex]);
        }
        cv::detail::MatchesInfo& m = matches[pairIndex];
        m.src_img_idx = from;
        m.dst_img_idx = to;
        // The mirrored cell gets the inverse homography and swapped match indices, so both
        // directions read as the matcher would have produced them.
        cv::detail::MatchesInfo& dual = matches[dualIndex];
        dual = m;
        dual.src_img_idx = to;
        dual.dst_img_idx = from;
        if (!m.H.empty()) dual.H = m.H.inv();
        for (cv::DMatch& d : dual.matches) std::swap(d.queryIdx, d.trainIdx);
        progress.stage(Stage::Matching, double(++matched) / double(pairs.size()));
    });
    progress.stage(Stage::Matching, 1.0);

    // Groups by the same rule as the stitcher's (a match at the threshold
    // joins two photos), to tell each left-out photo's story.
    const float threshold = float(settings.panoConfidenceThresh);
    std::vector<int> group(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) group[size_t(i)] = i;
    // Union-find with path halving over photo indices.
    auto root = [&](int i) {
        while (group[size_t(i)] != i) i = group[size_t(i)] = group[size_t(group[size_t(i)])];
        return i;
    };
    // Two photos join when the confidence in either direction reaches the threshold; with a
    // threshold of 1.0, a confidence of 1.0 joins them and 0.99 does not.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j && matches[size_t(i * n + j)].confidence >= threshold) group[size_t(root(i))] = root(j);

    // leaveBiggestComponent cuts the matches down to the kept photos.
    std::vector<double> confidence(size_t(n * n));
    // Copied so that the left-out accounting below can still index the full n×n table.
    for (size_t k = 0; k < confidence.size(); ++k) confidence[k] = matches[k].confidence;
    // Finds the strongest pair over all photos, kept or not, for reporting; it stays (-1, -1) when
    // no pair has a positive confidence.
    reg.closestPair = {-1, -1};
    reg.closestConfidence = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (confidence[size_t(i * n + j)] > reg.closestConfidence) {
                reg.closestConfidence = confidence[size_t(i * n + j)];
                reg.closestPair = {i, j};
            }
        }
    }
    std::vector<cv::detail::ImageFeatures> features = reg.features;
    // kept lists the original indices of the largest group, while features and matches become its
    // reduced copies.
    reg.kept = cv::detail::leaveBiggestComponent(features, matches, threshold);
    reg.leftOut.clear();
    auto isKept = [&](int i) { return std::find(reg.kept.begin(), reg.kept.end(), i) != reg.kept.end(); };
    for (int i = 0; i < n; ++i) {
        if (isKept(i)) continue;
        // For each left-out photo, records its best confidence towards any kept photo and the
        // other left-out photos in its own group.
        LeftOutPhoto l{.index = i};
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            if (isKept(j)) l.bestConfidence = std::max(l.bestConfidence, confidence[size_t(i * n + j)]);
            else if (root(j) == root(i)) l.groupMates.push_back(j);
        }
        reg.leftOut.push_back(l);
    }
    reg.features = std::move(features);
    reg.matches = std::move(matches);
    // Seam images follow the kept order, so position p in them belongs to camera p.
    std::vector<cv::Mat> seamKept, seamCoverageKept;
    for (int i : reg.kept) {
        seamKept.push_back(reg.seamImages[size_t(i)]);
        seamCoverageKept.push_back(reg.seamCoverage.empty() ? cv::Mat() : reg.seamCoverage[size_t(i)]);
    }
    reg.seamImages = std::move(seamKept);
    reg.seamCoverage = std::move(seamCoverageKept);
    if (reg.kept.size() < 2) return {Kind::NeedMorePhotos};
    progress.check();

    cv::detail::HomographyBasedEstimator estimator;
    if (!estimator(reg.features, reg.matches, reg.cameras)) return {Kind::CameraEstimation};
    for (cv::detail::CameraParams& c : reg.cameras) {
        cv::Mat R;
        // Rotations become 32-bit float before bundle adjustment, as in OpenCV's own stitching
        // pipeline.
        c.R.convertTo(R, CV_32F);
        c.R = R;
    }
    progress.stage(Stage::Cameras, 0.2);
    progress.check();

    cv::detail::BundleAdjusterRay adjuster;
    // Bundle adjustment uses the same confidence threshold as the grouping above.
    adjuster.setConfThresh(settings.panoConfidenceThresh);
    if (!adjuster(reg.features, reg.matches, reg.cameras)) return {Kind::BundleAdjustment};
    progress.check();

    std::vector<double> focals;
    for (const cv::detail::CameraParams& c : reg.cameras) focals.push_back(c.focal);
    std::sort(focals.begin(), focals.end());
    const size_t m = focals.size();
    // The median focal length sets the warp scale. For example, focals 800, 820, 900 and 950 give
    // (820+900)/2 = 860.
    reg.warpedImageScale = m % 2 == 1 ? float(focals[m / 2]) : float(focals[m / 2 - 1] + focals[m / 2]) * 0.5f;

    if (settings.waveCorrection) {
        std::vector<cv::Mat> rmats;
        // waveCorrect works on the copies, which are then written back into the cameras.
        for (const cv::detail::CameraParams& c : reg.cameras) rmats.push_back(c.R.clone());
        cv::detail::waveCorrect(rmats, settings.waveCorrectKind);
        for (size_t i = 0; i < reg.cameras.size(); ++i) reg.cameras[i].R = rmats[i];
    }
    progress.stage(Stage::Cameras, 1.0);
    return {};
}
