#include "stitch/stripcomposition.h"

#include "stitch/blending.h"
#include "stitch/bordercrop.h"
#include "stitch/filledges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr double kBlendBytesPerPixel = 14.0;     // the strip's pyramid (BandBlender), rounded up
constexpr double kFeedBytesPerPixel = 28.0;      // a feed: bordered 16-bit photo, its pyramids, weights
constexpr double kWarpBytesPerPixel = 16.0;      // warping one photo: warped image, mask, gains, seam mask
constexpr double kWholeBytesPerPixel = 24.0;     // the whole canvas: pyramid, then result, crop and copy
constexpr double kBudgetShare = 0.8;             // what is planned of the budget; the rest is slack
// What a deep canvas adds per pixel: the pyramid's 32-bit sums, the feed's
// 16-bit photo, the warped photo's 16-bit samples, and the result, its BGRA
// copy and crop at 16 bits.
constexpr double kDeepBlendExtra = 8.0;
constexpr double kDeepFeedExtra = 4.0;
constexpr double kDeepWarpExtra = 3.0;
constexpr double kDeepWholeExtra = 18.0;

// A folder that goes with everything in it, however the composition ends.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& parent) {
        std::string pattern = parent + "/strips-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw TiledImageError("cannot make a working folder in " + parent);
        m_path = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// One warped photo on disk: its rows of blue, green, red and mask samples,
// of 8 bits, or of 16 for a deep photo (its mask widened with them).
class SpilledPhoto {
public:
    SpilledPhoto(const std::string& path, cv::Rect roi, int depth) : m_path(path), m_roi(roi), m_nDepth(depth) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_fd < 0) throw TiledImageError("cannot create " + path + ": " + std::strerror(errno));
    }
    ~SpilledPhoto() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SpilledPhoto(const SpilledPhoto&) = delete;
    SpilledPhoto& operator=(const SpilledPhoto&) = delete;

    cv::Rect roi() const { return m_roi; }

    void write(const WarpedPhoto& photo) {
        constexpr int kRows = 256;
        cv::Mat band;
        cv::Mat mask;
        for (int y = 0; y < m_roi.height; y += kRows) {
            const int y1 = std::min(m_roi.height, y + kRows);
            photo.mask.rowRange(y, y1).convertTo(mask, m_nDepth);
            cv::merge(std::vector<cv::Mat>{photo.image.rowRange(y, y1), mask}, band);
            transfer(true, band.data, size_t(y) * rowBytes(), size_t(y1 - y) * rowBytes());
        }
    }
    // Rows [y0, y1) of the warped photo: its image and its mask.
    void read(int y0, int y1, cv::Mat& image, cv::Mat& mask) const {
        cv::Mat band(y1 - y0, m_roi.width, CV_MAKETYPE(m_nDepth, 4));
        const_cast<SpilledPhoto*>(this)->transfer(false, band.data, size_t(y0) * rowBytes(), band.total() * band.elemSize());
        image.create(band.size(), CV_MAKETYPE(m_nDepth, 3));
        cv::Mat wideMask(band.size(), m_nDepth);
        cv::Mat out[] = {image, wideMask};
        const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
        cv::mixChannels(&band, 1, out, 2, pairs, 4);
        wideMask.convertTo(mask, CV_8U);
    }

private:
    size_t rowBytes() const { return size_t(m_roi.width) * 4 * CV_ELEM_SIZE1(m_nDepth); }
    void transfer(bool out, uint8_t* data, size_t offset, size_t size) {
        while (size > 0) {
            const ssize_t n = out ? ::pwrite(m_fd, data, size, off_t(offset)) : ::pread(m_fd, data, size, off_t(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                throw TiledImageError((out ? "cannot write " : "cannot read ") + m_path + ": " + std::strerror(err));
            }
            data += n;
            offset += size_t(n);
            size -= size_t(n);
        }
    }

    std::string m_path;
    cv::Rect m_roi;
    int m_nDepth = CV_8U;
    int m_fd = -1;
};

int roundDownTo(int value, int step) {
    return value / step * step;
}

}  // namespace

int stripMargin(int bands) {
    // Three pyramid cells were found to be enough on every set tried; one
    // more is kept in hand.
    return 4 << bands;
}

double wholeCanvasBytes(const Canvas& canvas) {
    double largest = 0;
    for (const cv::Size& s : canvas.sizes) largest = std::max(largest, double(s.width) * double(s.height));
    return (kWholeBytesPerPixel + (canvas.deep ? kDeepWholeExtra : 0)) * canvas.pixels() +
           2 * (kWarpBytesPerPixel + (canvas.deep ? kDeepWarpExtra : 0)) * largest;
}

CompositionPlan planComposition(const Canvas& canvas, int bands, double budgetBytes, double heldBytes) {
    CompositionPlan plan;
    double largest = 0, warpedPixels = 0;
    int widest = 0;
    for (const cv::Size& s : canvas.sizes) {
        largest = std::max(largest, double(s.width) * double(s.height));
        warpedPixels += double(s.width) * double(s.height);
        widest = std::max(widest, s.width);
    }
    plan.peakBytes = heldBytes + wholeCanvasBytes(canvas);
    if (plan.peakBytes <= budgetBytes) return plan;

    plan.inStrips = true;
    plan.marginRows = stripMargin(bands);
    const double width = canvas.roi.width + (1 << bands);
    const double coverage = canvas.pixels() * 1.25;   // the crop's mask, then its half
    const double deepExtra = canvas.deep ? 1 : 0;
    const double warpPeak = (kWarpBytesPerPixel + deepExtra * kDeepWarpExtra) * largest;
    // Per row of a strip (margins included): the pyramid, a photo's feed, the
    // next photo read ahead, and the rows converted for the file.
    const double perRow = (kBlendBytesPerPixel + deepExtra * kDeepBlendExtra) * width +
                          2 * (kFeedBytesPerPixel + deepExtra * kDeepFeedExtra) * widest / 2 +
                          (4.0 + deepExtra * 4.0) * width;
    const double available = kBudgetShare * budgetBytes - heldBytes - coverage;
    const int rows = int(std::max(0.0, available / perRow)) - 2 * plan.marginRows;
    plan.stripRows = std::max(kTileSize, roundDownTo(rows, kTileSize));
    plan.stripRows = std::min(plan.stripRows, std::max(kTileSize, roundDownTo(canvas.roi.height + kTileSize - 1, kTileSize)));
    const double stripPeak = perRow * (plan.stripRows + 2 * plan.marginRows);
    plan.peakBytes = heldBytes + coverage + std::max(warpPeak, stripPeak);
    const double sample = canvas.deep ? 2.0 : 1.0;   // bytes
    plan.diskBytes = sample * (4.0 * warpedPixels + 3.0 * canvas.pixels());
    return plan;
}

namespace {

constexpr double kSpillShare = 0.25;   // of the composing stage

using Spilled = std::vector<std::unique_ptr<SpilledPhoto>>;

// 1. Every photo warped once, as for the whole canvas, and spilled; the next
// photo is warped while the current one is written.
Spilled spillPhotos(const Canvas& canvas, const Registration& reg, const SeamPlan& seams, const PhotoAtScale& photoAt,
                    const WorkFolder& work, Progress& progress) {
    const int n = int(reg.kept.size());
    std::vector<cv::Mat> gains;
    seams.compensator->getMatGains(gains);
    Spilled spilled;
    auto warpAsync = [&](int i) {
        return std::async(std::launch::async, [&, i] { return warpPhoto(canvas, reg, seams, gains, i, photoAt, progress); });
    };
    std::future<WarpedPhoto> next = warpAsync(0);
    for (int i = 0; i < n; ++i) {
        WarpedPhoto current = next.get();
        if (i + 1 < n) next = warpAsync(i + 1);
        progress.check();
        spilled.push_back(std::make_unique<SpilledPhoto>(work.path() + "/photo-" + std::to_string(i) + ".raw",
                                                         cv::Rect(current.corner, current.image.size()),
                                                         canvas.depth()));
        spilled.back()->write(current);
        progress.stage(Stage::Composing, kSpillShare * (i + 1) / n);
    }
    return spilled;
}

// A new file for the panorama in `folder`, its name starting with `prefix`.
std::string newPanoramaFile(const std::string& folder, const std::string& prefix = "panorama") {
    std::string path = folder + "/" + prefix + "-XXXXXX.tif";
    const int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) throw TiledImageError("cannot create a panorama file in " + folder);
    ::close(fd);
    return path;
}

// Which strip, of how many, and the rows it blends (its own and its margins).
struct Strip {
    int index = 0, count = 0;
    int top = 0, bottom = 0;         // the strip's own rows, in the canvas
    int roiTop = 0, roiBottom = 0;   // with the margins

    Strip(int s, const cv::Size& size, const CompositionPlan& plan)
        : index(s), count((size.height + plan.stripRows - 1) / plan.stripRows), top(s * plan.stripRows),
          bottom(std::min(size.height, top + plan.stripRows)), roiTop(std::max(0, top - plan.marginRows)),
          roiBottom(std::min(size.height, bottom + plan.marginRows)) {}
};

// 2. One strip: the rows of each photo that reach it (the rows of the photo
// after one read while it is blended), blended on the strip's own pyramid,
// its own rows kept. BGR at the canvas's depth; `covered`, when given, gets
// the same rows of the blended mask (0 where no photo reaches).
cv::Mat blendStrip(const Canvas& canvas, const Spilled& spilled, const Strip& strip, int bands, Progress& progress,
                   cv::Mat* covered = nullptr) {
    const cv::Size size = canvas.roi.size();
    BandBlender blender;
    blender.prepare(cv::Rect(canvas.roi.x, canvas.roi.y + strip.roiTop, size.width, strip.roiBottom - strip.roiTop), bands,
                    canvas.deep);

    std::vector<int> reaching;
    for (int i = 0; i < int(spilled.size()); ++i) {
        const cv::Rect r = spilled[size_t(i)]->roi();
        // A photo wholly outside a framing's field was spilled empty.
        if (!r.empty() && r.y < canvas.roi.y + strip.roiBottom && r.br().y > canvas.roi.y + strip.roiTop)
            reaching.push_back(i);
    }
    struct Rows {
        cv::Mat image, mask;
        cv::Point corner;
    };
    auto readAsync = [&](int i) {
        return std::async(std::launch::async, [&, i] {
            const cv::Rect r = spilled[size_t(i)]->roi();
            const int y0 = std::max(r.y, canvas.roi.y + strip.roiTop) - r.y;
            const int y1 = std::min(r.br().y, canvas.roi.y + strip.roiBottom) - r.y;
            Rows rows;
            spilled[size_t(i)]->read(y0, y1, rows.image, rows.mask);
            rows.corner = cv::Point(r.x, r.y + y0);
            return rows;
        });
    };
    const double stripFrom = kSpillShare + (1 - kSpillShare) * strip.index / strip.count;
    const double stripShare = (1 - kSpillShare) / strip.count;
    std::future<Rows> next;
    if (!reaching.empty()) next = readAsync(reaching[0]);
    for (size_t k = 0; k < reaching.size(); ++k) {
        Rows rows = next.get();
        if (k + 1 < reaching.size()) next = readAsync(reaching[k + 1]);
        const double from = stripFrom + stripShare * 0.9 * k / reaching.size();
        const double to = stripFrom + stripShare * 0.9 * (k + 1) / reaching.size();
        blender.feed(rows.image, rows.mask, rows.corner, &progress, Stage::Composing, from, to);
    }
    progress.check();
    cv::Mat blended, blendedMask;
    blender.blend(blended, blendedMask);
    cv::Mat out;
    BandBlender::toPhotoDepth(blended.rowRange(strip.top - strip.roiTop, strip.bottom - strip.roiTop), out, canvas.deep);
    if (covered) *covered = blendedMask.rowRange(strip.top - strip.roiTop, strip.bottom - strip.roiTop).clone();
    return out;
}

// BGRA of `bgr` with `covered` as alpha and `background` (given in 8 bits)
// under the uncovered pixels (for formats that drop the alpha), at the
// depth of `bgr`.
cv::Mat withAlpha(const cv::Mat& bgr, const cv::Mat& covered, cv::Scalar background) {
    const double toDepth = bgr.depth() == CV_16U ? 257.0 : 1.0;
    cv::Mat channels[4];
    cv::split(bgr, channels);
    const cv::Mat uncovered = covered == 0;
    for (int c = 0; c < 3; ++c) channels[c].setTo(background[c] * toDepth, uncovered);
    covered.convertTo(channels[3], bgr.depth(), toDepth);
    cv::Mat bgra;
    cv::merge(channels, 4, bgra);
    return bgra;
}

}  // namespace

DiskPanorama composeInStrips(const Canvas& canvas, const Registration& reg, const SeamPlan& seams,
                             const StitchSettings& settings, const PhotoAtScale& photoAt, const CompositionPlan& plan,
                             const std::string& folder, Progress& progress) {
    const cv::Size size = canvas.roi.size();
    WorkFolder work(folder);
    Spilled spilled = spillPhotos(canvas, reg, seams, photoAt, work, progress);

    // 2. The strips, top to bottom, into the tiled file and the crop's coverage.
    const std::string tiffPath = newPanoramaFile(folder);
    bordercrop::CoverageCrop coverage(size);
    try {
        TiledImageWriter writer(tiffPath, size, plan.alpha ? 4 : 3, canvas.depth());
        const int bands = BandBlender::bandsFor(canvas.roi, settings.blendBands);
        for (Strip strip(0, size, plan); strip.index < strip.count; strip = Strip(strip.index + 1, size, plan)) {
            cv::Mat covered;
            const cv::Mat rows = blendStrip(canvas, spilled, strip, bands, progress, plan.alpha ? &covered : nullptr);
            coverage.addRows(rows);
            writer.append(plan.alpha ? withAlpha(rows, covered, plan.background) : rows);
            progress.stage(Stage::Composing, kSpillShare + (1 - kSpillShare) * (strip.index + 1) / strip.count);
        }
        writer.finish();
    } catch (...) {
        std::remove(tiffPath.c_str());
        throw;
    }
    spilled.clear();
    progress.stage(Stage::Composing, 1.0);

    // 3. The crop, from the coverage alone.
    cv::Rect crop(0, 0, size.width, size.height);
    if (const auto rect = coverage.cropRect())
        crop = *rect - cv::Point(bordercrop::kBorder, bordercrop::kBorder);
    progress.stage(Stage::Cropping, 1.0);
    return DiskPanorama(tiffPath, crop);
}

DiskPanorama fillInStrips(const DiskPanorama& panorama, const std::string& folder, Progress& progress,
                          std::vector<std::vector<cv::Point>>* invented, double coarsePixels) {
    CV_Assert(panorama.channels() == 4);
    const cv::Size size = panorama.size();
    // 1. The whole, filled at reduced scale.
    const double scale = std::min(1.0, std::sqrt(coarsePixels / (double(size.width) * double(size.height))));
    const cv::Size small(std::max(1, int(std::lround(size.width * scale))), std::max(1, int(std::lround(size.height * scale))));
    cv::Mat coarse, smallAlpha;
    {
        const cv::Mat reduced = panorama.reduced(small);
        cv::cvtColor(reduced, coarse, cv::COLOR_BGRA2BGR);
        cv::extractChannel(reduced, smallAlpha, 3);
    }
    // A reduced pixel with any uncovered part in it counts as a hole.
    const double opaque = panorama.depth() == CV_16U ? 65535 : 255;
    const cv::Mat smallHole = smallAlpha < opaque;
    inventUncovered(coarse, smallHole);
    if (invented) {
        *invented = inventedOutline(smallAlpha < (opaque + 1) / 2);
        for (auto& contour : *invented)
            for (cv::Point& p : contour) p = cv::Point(int(std::lround(p.x / scale)), int(std::lround(p.y / scale)));
    }
    progress.check();

    // 2. Each strip from the coarse fill, its rim finished with what lies round it.
    const std::string path = newPanoramaFile(folder, "filled");
    try {
        TiledImageWriter writer(path, size, 3, panorama.depth());
        constexpr int kRows = 2 * kTileSize, kMargin = 64;
        for (int y0 = 0; y0 < size.height; y0 += kRows) {
            progress.check();
            const int y1 = std::min(size.height, y0 + kRows);
            const int a = std::max(0, y0 - kMargin), b = std::min(size.height, y1 + kMargin);
            const cv::Mat bgra = panorama.rows(a, b);
            cv::Mat bgr, alpha;
            cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
            cv::extractChannel(bgra, alpha, 3);
            inventUncoveredFromCoarse(bgr, alpha == 0, coarse, cv::Point(0, a), scale);
            writer.append(bgr.rowRange(y0 - a, y1 - a));
            progress.stage(Stage::Cropping, double(y1) / size.height);
        }
        writer.finish();
    } catch (...) {
        std::remove(path.c_str());
        throw;
    }
    return DiskPanorama(path, cv::Rect(cv::Point(), size));
}
