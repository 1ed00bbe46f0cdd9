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
cv::detail::ImageFeatures featuresOf(cv::Feature2D& detector, const cv::Mat& photo, const cv::Mat& coverage,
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
    colours[0].convertTo(filled, bgr.depth());
    filled.copyTo(bgr, coverage == 0);
}

// Features and seams are found on 8 bits, as the detector and the seam
// finder take them; a deep photo is brought down as 8-bit reading would.
cv::Mat eightBits(const cv::Mat& pixels) {
    if (pixels.depth() == CV_8U) return pixels;
    cv::Mat eight;
    pixels.convertTo(eight, CV_8U, 1.0 / 257.0);
    return eight;
}

// Tells one target profile from another in cache keys; never 0.
size_t profileHash(const std::vector<uint8_t>& profile) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(profile.data()), profile.size())) | 1;
}

// Every per-photo entry of the set and of its features, one per path, empty.
void startSet(const std::vector<std::string>& paths, PhotoSet& photos, Registration& registration) {
    const size_t n = paths.size();
    photos.paths = paths;
    photos.images.assign(n, cv::Mat());
    photos.depths.assign(n, CV_8U);
    photos.coverage.assign(n, cv::Mat());
    photos.identities.assign(n, std::nullopt);
    photos.sizes.assign(n, cv::Size());
    photos.profiles.assign(n, IccProfile());
    photos.metadata.assign(n, PhotoMetadata());
    photos.keys.assign(n, RegistrationCache::PhotoKey{});
    photos.unusable.assign(n, std::nullopt);
    registration.features.assign(n, cv::detail::ImageFeatures());
}

// One call of readAndFindFeatures, its photos found on several threads at
// once. Both scales, whether photos are kept and the colour profile follow
// from the first photo that can be read (its size from the cache when it
// was seen before);
// the others wait for that only once they are ready to use it.
class FeatureRun {
public:
    FeatureRun(const std::vector<std::string>& paths, const StitchSettings& settings, PhotoSet& photos,
               Registration& registration, Progress& progress, RegistrationCache* cache, double keepBytes)
        : m_settings(settings), m_photos(photos), m_reg(registration), m_progress(progress), m_cache(cache),
          m_fKeepBytes(keepBytes), m_n(int(paths.size())) {
        const size_t n = paths.size();
        startSet(paths, photos, registration);
        m_notes.assign(n, std::string());
        m_readErrors.assign(n, std::nullopt);
        m_seamImages.assign(n, cv::Mat());
        m_seamCoverage.assign(n, cv::Mat());
    }

    // The task of photo `i`: read once, then found in the cache or decoded
    // and its features found. A photo that cannot be read, or in which too
    // few features are found, is marked unusable and takes no part further.
    void run(int i) {
        m_progress.check();
        try {
            Photo photo = readAndDescribe(i);
            if (!waitForScales(i, photo)) return;
            m_progress.check();
            const size_t u = size_t(i);
            const bool convert = !sameColours(photo.profile, m_photos.profile);
            m_photos.keys[u] = {photo.identity.value_or(FileIdentity{}), m_reg.workScale, m_reg.seamScale,
                                convert ? profileHash(m_photos.profile) : 0};
            if (!photo.pixels.empty() || !takeFromCache(i, photo)) findFeatures(i, photo, convert);
        } catch (const PhotoReadError& e) {
            unreadable(i, e);
            return;
        }
        checkFeatureCount(i);
    }

    // Once every task is done: what the stages after need.
    // Throws the first read error (in list order) when fewer than two photos can be read.
    void finish() {
        m_reg.seamImages = std::move(m_seamImages);
        m_reg.seamCoverage = std::move(m_seamCoverage);
        for (std::string& note : m_notes)
            if (!note.empty()) m_photos.notes.push_back(std::move(note));
        if (!m_profileNote.empty()) m_photos.notes.push_back(std::move(m_profileNote));
        int read = 0;
        const PhotoReadError* first = nullptr;
        for (const std::optional<PhotoReadError>& e : m_readErrors) {
            if (!e) ++read;
            else if (!first) first = &*e;
        }
        if (read < 2 && first) throw *first;
    }

private:
    // The photo's file read and described.
    Photo readAndDescribe(int i) {
        const size_t u = size_t(i);
        Photo photo = readPhotoFile(m_photos.paths[u]);
        describePhoto(photo);
        m_photos.identities[u] = photo.identity;
        m_photos.profiles[u] = photo.profile;
        m_photos.metadata[u] = photo.metadata;
        m_notes[u] = photo.note;
        return photo;
    }

    // The first photo that can be read sets the scales and the profile; the
    // others wait for it, or for the photos before them to turn out
    // unreadable. Tasks start in list order, so those are all under way.
    bool waitForScales(int i, Photo& photo) {
        std::unique_lock lock(m_mutex);
        m_scalesKnown.wait(lock, [&] { return m_bHaveScales || m_nFirstReadable == i; });
        if (m_bHaveScales) return true;
        lock.unlock();
        setScales(photo);
        return true;
    }

    void setScales(Photo& first) {
        std::optional<cv::Size> size = m_cache && first.identity ? m_cache->sizeOf(*first.identity) : std::nullopt;
        if (!size) {
            decode(first);
            size = first.pixels.size();
        }
        std::string profileNote;
        IccProfile profile = panoramaProfileFor(first.profile, first.path, &profileNote);
        std::scoped_lock lock(m_mutex);
        m_profileNote = std::move(profileNote);
        m_reg.workScale = scaleFor(*size, m_settings.registrationResol);
        m_reg.seamScale = scaleFor(*size, m_settings.seamEstimationResol);
        // All photos or none: a set is of one camera, so the first tells.
        const double bytesPerPixel = first.pixels.empty() ? 3.0 : double(first.pixels.elemSize());
        m_bKeepAll = double(size->area()) * bytesPerPixel * m_n <= m_fKeepBytes;
        m_photos.profile = std::move(profile);
        m_bHaveScales = true;
        m_scalesKnown.notify_all();
    }

    void unreadable(int i, const PhotoReadError& e) {
        const size_t u = size_t(i);
        {
            std::scoped_lock lock(m_mutex);
            m_readErrors[u] = e;
            m_photos.unusable[u] = UnusablePhoto{e.reason(), 0};
            while (m_nFirstReadable < m_n && m_readErrors[size_t(m_nFirstReadable)]) ++m_nFirstReadable;
            m_scalesKnown.notify_all();
        }
        m_progress.stage(Stage::Reading, double(++m_nRead) / m_n);
        m_progress.stage(Stage::Features, double(++m_nFound) / m_n);
    }

    // Too few features to place the photo: matched, they could only join it
    // by chance and throw the directions of the others off.
    void checkFeatureCount(int i) {
        const size_t u = size_t(i);
        const int found = int(m_reg.features[u].keypoints.size());
        if (found >= m_settings.minFeatures) return;
        m_photos.unusable[u] = UnusablePhoto{std::nullopt, found};
        m_reg.features[u].keypoints.clear();
        m_reg.features[u].descriptors.release();
    }

    // Seen before: nothing to decode until composition.
    bool takeFromCache(int i, const Photo& photo) {
        const size_t u = size_t(i);
        if (!m_cache || !photo.identity) return false;
        std::optional<RegistrationCache::PhotoEntry> cached = m_cache->photo(m_photos.keys[u]);
        if (!cached) return false;
        m_photos.sizes[u] = cached->size;
        m_photos.depths[u] = cached->depth;
        m_photos.coverage[u] = cached->coverage;
        cached->features.img_idx = i;
        m_reg.features[u] = std::move(cached->features);
        m_seamImages[u] = cached->seamImage;
        m_seamCoverage[u] = cached->seamCoverage;
        m_progress.stage(Stage::Reading, double(++m_nRead) / m_n);
        m_progress.stage(Stage::Features, double(++m_nFound) / m_n);
        return true;
    }

    void findFeatures(int i, Photo& photo, bool convert) {
        const size_t u = size_t(i);
        if (photo.pixels.empty()) decode(photo);
        cv::Mat pixels = std::move(photo.pixels);
        const cv::Mat coverage = photo.coverage;
        m_photos.sizes[u] = pixels.size();
        m_photos.depths[u] = pixels.depth();
        m_photos.coverage[u] = coverage;   // empty when the photo is opaque; kept, it is small
        m_progress.stage(Stage::Reading, double(++m_nRead) / m_n);
        m_progress.check();
        if (convert) pixels = convertColours(pixels, photo.profile, m_photos.profile);

        cv::Ptr<cv::Feature2D> detector = makeFeatureDetector();
        {
            const cv::Mat eight = eightBits(pixels);
            m_reg.features[u] = featuresOf(*detector, eight, coverage, m_reg.workScale, i);
            cv::resize(eight, m_seamImages[u], cv::Size(), m_reg.seamScale, m_reg.seamScale, cv::INTER_LINEAR_EXACT);
        }
        if (!coverage.empty()) cv::resize(coverage, m_seamCoverage[u], m_seamImages[u].size(), 0, 0, cv::INTER_NEAREST);
        if (m_cache && photo.identity)
            m_cache->putPhoto(m_photos.keys[u], {pixels.size(), m_reg.features[u], m_seamImages[u], m_seamCoverage[u],
                                                 coverage, pixels.depth()});
        if (m_bKeepAll) m_photos.images[u] = std::move(pixels);
        m_progress.stage(Stage::Features, double(++m_nFound) / m_n);
    }

    // At the photo's own depth: a deep photo is composed in 16 bits.
    static void decode(Photo& photo) {
        decodePhoto(photo, true, PhotoDepth::Native);
        fillUncovered(photo.pixels, photo.coverage);
    }

    const StitchSettings& m_settings;
    PhotoSet& m_photos;
    Registration& m_reg;
    Progress& m_progress;
    RegistrationCache* m_cache;
    const double m_fKeepBytes;
    const int m_n;
    std::vector<std::string> m_notes;
    std::string m_profileNote;   // why the panorama is not in the first photo's profile
    std::vector<cv::Mat> m_seamImages, m_seamCoverage;
    std::mutex m_mutex;
    std::condition_variable m_scalesKnown;
    std::vector<std::optional<PhotoReadError>> m_readErrors;
    int m_nFirstReadable = 0;   // the first photo not known to be unreadable
    bool m_bHaveScales = false;
    bool m_bKeepAll = true;   // set with the scales
    std::atomic<int> m_nRead{0}, m_nFound{0};
};

}  // namespace

void readAndFindFeatures(const std::vector<std::string>& paths, const StitchSettings& settings, PhotoSet& photos,
                         Registration& registration, Progress& progress, RegistrationCache* cache, double keepBytes) {
    FeatureRun run(paths, settings, photos, registration, progress, cache, keepBytes);
    runTasks(int(paths.size()), 0, [&](int i) { run.run(i); });
    run.finish();
}

bool readSmallAndFindFeatures(const std::vector<std::string>& paths, const StitchSettings& settings, double photoPixels,
                              double workPixels, PhotoSet& photos, Registration& registration, Progress& progress,
                              RegistrationCache* cache) {
    const size_t n = paths.size();
    std::vector<Photo> files(n);
    std::vector<bool> readable(n, false);
    int known = 0, read = 0;
    for (size_t i = 0; i < n; ++i) {
        progress.check();
        try {
            files[i] = readPhotoFile(paths[i]);
            readable[i] = true;
            ++read;
            if (cache && files[i].identity && cache->sizeOf(*files[i].identity)) ++known;
        } catch (const PhotoReadError&) {
        }
    }
    if (read < 2 || known == read) return false;

    photos = PhotoSet{};
    registration = Registration{};
    startSet(paths, photos, registration);   // small copies for a look, decoded at 8 bits
    registration.seamImages.assign(n, cv::Mat());
    registration.seamCoverage.assign(n, cv::Mat());

    // The first readable photo sets the work scale and the profile, as in the full registration.
    const size_t first = size_t(std::find(readable.begin(), readable.end(), true) - readable.begin());
    const std::optional<cv::Size> firstSize = probeImageSize(files[first].bytes);
    if (!firstSize || firstSize->area() <= 0) return false;
    registration.workScale = std::min(1.0, std::sqrt(workPixels / double(firstSize->area())));
    registration.seamScale = registration.workScale;
    describePhoto(files[first]);
    photos.profile = panoramaProfileFor(files[first].profile, files[first].path);

    std::atomic<int> done{0};
    runTasks(int(n), 0, [&](int i) {
        const size_t u = size_t(i);
        progress.check();
        struct Done {
            Progress& progress;
            std::atomic<int>& done;
            double n;
            ~Done() { progress.stage(Stage::Reading, double(++done) / n); }
        } reported{progress, done, double(n)};
        if (!readable[u]) {
            photos.unusable[u] = UnusablePhoto{PhotoReadError::Reason::NotAnImage, 0};
            return;
        }
        Photo& photo = files[u];
        try {
            if (u != first) describePhoto(photo);
            const std::optional<cv::Size> size = probeImageSize(photo.bytes);
            cv::Mat coverage;
            cv::Mat pixels = decodeSmall(photo, std::max(photoPixels, workPixels), &coverage);
            // The full size, upright: the header's, turned when the small copy is.
            cv::Size full = size.value_or(pixels.size());
            if ((full.width > full.height) != (pixels.cols > pixels.rows) && pixels.cols != pixels.rows)
                full = cv::Size(full.height, full.width);
            photos.sizes[u] = full;
            photos.profiles[u] = photo.profile;
            fillUncovered(pixels, coverage);
            if (!sameColours(photo.profile, photos.profile)) pixels = convertColours(pixels, photo.profile, photos.profile);
            progress.check();
            cv::Ptr<cv::Feature2D> detector = makeFeatureDetector();
            const double scale = registration.workScale * double(full.width) / pixels.cols;
            registration.features[u] = featuresOf(*detector, pixels, coverage, scale, i);
            if (int(registration.features[u].keypoints.size()) < settings.minFeatures) {
                photos.unusable[u] = UnusablePhoto{std::nullopt, int(registration.features[u].keypoints.size())};
                registration.features[u] = cv::detail::ImageFeatures{};
                registration.features[u].img_idx = i;
            }
            photos.images[u] = pixels;
            photos.coverage[u] = coverage;
            registration.seamImages[u] = pixels;
            registration.seamCoverage[u] = coverage;
        } catch (const PhotoReadError& e) {
            photos.unusable[u] = UnusablePhoto{e.reason(), 0};
        }
    });
    return true;
}

cv::Mat rereadPhoto(const PhotoSet& photos, int index) {
    const size_t u = size_t(index);
    // Its coverage was kept from the first reading; its profile too.
    Photo photo = readPhotoFile(photos.paths[u]);
    decodePhoto(photo, false, PhotoDepth::Native);
    fillUncovered(photo.pixels, photos.coverage[u]);
    if (!sameColours(photos.profiles[u], photos.profile))
        return convertColours(photo.pixels, photos.profiles[u], photos.profile);
    return std::move(photo.pixels);
}
