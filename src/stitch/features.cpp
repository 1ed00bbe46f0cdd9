#include "stitch/features.h"

#include "base/taskrunner.h"
#include "imageio/colourprofile.h"
#include "imageio/photoreader.h"
#include "stitch/registrationcache.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace {

// The scale that brings a photo of `size` to `megapixels`, never above 1;
// the stitcher takes it from the first photo and applies it to all.
double scaleFor(cv::Size size, double megapixels) {
    if (megapixels < 0) return 1.0;
    return std::min(1.0, std::sqrt(megapixels * 1e6 / size.area()));
}

// What OpenCV's computeImageFeatures does for one photo: detect, then describe.
cv::detail::ImageFeatures findFeatures(cv::Feature2D& detector, const cv::Mat& photo, const cv::Mat& coverage,
                                       double workScale, int index) {
    cv::Mat small, smallMask;
    cv::resize(photo, small, cv::Size(), workScale, workScale, cv::INTER_LINEAR_EXACT);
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
    if (coverage.empty()) return;
    cv::Mat weight;
    coverage.convertTo(weight, CV_32F, 1.0 / 255);
    cv::Mat colour;
    bgr.convertTo(colour, CV_32F);
    std::vector<cv::Mat> colours{colour}, weights{weight};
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
        cv::Mat safe = cv::max(w, 1e-6);
        cv::split(c, ch);
        for (cv::Mat& x : ch) x = x / safe;
        cv::merge(ch, c);
        colours.push_back(c);
        weights.push_back(cv::min(w * 4, 1.0));
    }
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
    filled.copyTo(bgr, coverage == 0);
}

// Tells one target profile from another in cache keys; never 0.
size_t profileHash(const std::vector<uint8_t>& profile) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(profile.data()), profile.size())) | 1;
}

}  // namespace

void readAndFindFeatures(const std::vector<std::string>& paths, const StitchSettings& settings, PhotoSet& photos,
                         Registration& registration, Progress& progress, RegistrationCache* cache, double keepBytes) {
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
    std::condition_variable scalesKnown;
    bool haveScales = false;
    bool firstFailed = false;
    std::atomic<int> read{0}, found{0};
    bool keepAll = true;    // set with the scales

    runTasks(n, 0, [&](int i) {
        progress.check();
        const size_t u = size_t(i);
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
        const bool convert = !sameColours(photos.profiles[u], photos.profile);
        const RegistrationCache::PhotoKey key{identity.value_or(FileIdentity{}), registration.workScale,
                                              registration.seamScale, convert ? profileHash(photos.profile) : 0};
        photos.keys[u] = key;

        // Seen before: nothing to decode until composition.
        std::optional<RegistrationCache::PhotoEntry> cached;
        if (cache && identity && !decoded) cached = cache->photo(key);
        if (cached) {
            photos.identities[u] = identity;
            photos.sizes[u] = cached->size;
            photos.coverage[u] = cached->coverage;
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
        if (convert) photo = convertColours(photo, photos.profiles[u], photos.profile);

        cv::Ptr<cv::Feature2D> detector = makeFeatureDetector();
        registration.features[u] = findFeatures(*detector, photo, coverage, registration.workScale, i);
        cv::resize(photo, seamImages[u], cv::Size(), registration.seamScale, registration.seamScale,
                   cv::INTER_LINEAR_EXACT);
        if (!coverage.empty())
            cv::resize(coverage, seamCoverage[u], seamImages[u].size(), 0, 0, cv::INTER_NEAREST);
        if (cache && photos.identities[u])
            cache->putPhoto(key, {photo.size(), registration.features[u], seamImages[u], seamCoverage[u], coverage});
        if (keepAll) photos.images[u] = std::move(photo);
        progress.stage(Stage::Features, double(++found) / n);
    });
    registration.seamImages = std::move(seamImages);
    registration.seamCoverage = std::move(seamCoverage);
    for (std::string& note : notes)
        if (!note.empty()) photos.notes.push_back(std::move(note));
}

cv::Mat rereadPhoto(const PhotoSet& photos, int index) {
    const size_t u = size_t(index);
    cv::Mat photo = readPhoto(photos.paths[u]);   // its coverage was kept from the first reading
    fillUncovered(photo, photos.coverage[u]);
    if (!sameColours(photos.profiles[u], photos.profile))
        photo = convertColours(photo, photos.profiles[u], photos.profile);
    return photo;
}

