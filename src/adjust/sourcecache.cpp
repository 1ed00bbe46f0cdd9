/*
 * Decodes image files into 8-bit BGRA and keeps the two most recent results, keyed by path and
 * file identity, behind one mutex. load() hands back a held image while the file's identity still
 * matches; otherwise it reads, decodes and stores the image. seed() stores an image without
 * decoding it, and store() puts the newest first and drops the oldest beyond two.
 */
#include "adjust/sourcecache.h"

#include "adjust/dither.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

cv::Mat toBgra8(const cv::Mat& decoded) {
    if (decoded.empty()) return {};
    cv::Mat source = decoded;
    // Other depths, such as 32-bit float on 0 ... 1, become 8-bit first: float is scaled by 255,
    // and other types keep their values, saturated to 0 ... 255.
    if (decoded.depth() != CV_8U && decoded.depth() != CV_16U) {
        const double scale = decoded.depth() == CV_32F ? 255.0 : 1.0;
        decoded.convertTo(source, CV_8U, scale);
    }
    cv::Mat bgra;
    switch (source.channels()) {
    case 1: cv::cvtColor(source, bgra, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(source, bgra, cv::COLOR_BGR2BGRA); break;
    case 4: bgra = source; break;
    // A two-channel image gives an empty result, which load() treats as undecodable.
    default: return {};
    }
    // A deep image is shown dithered, so that its smooth skies do not band.
    return ditheredToEightBits(bgra);
}

SourceCache& SourceCache::shared() {
    static SourceCache cache;
    return cache;
}

cv::Mat SourceCache::load(const std::string& path) {
    // Held across the decode: a second caller for the same file waits and
    // then finds it decoded instead of decoding it again.
    std::scoped_lock lock(m_mutex);
    if (const auto id = fileIdentity(path)) {
        for (size_t i = 0; i < m_vEntries.size(); ++i) {
            if (m_vEntries[i].path == path && m_vEntries[i].identity == *id) {
                // Moves entry i to the front and shifts the entries before it back by one, so the
                // most recently used entry stays first.
                std::rotate(m_vEntries.begin(), m_vEntries.begin() + long(i), m_vEntries.begin() + long(i) + 1);
                return m_vEntries.front().image;
            }
        }
    }
    std::string bytes;
    FileIdentity identity;
    if (readRegularFile(path, bytes, &identity) != ReadFileError::None || bytes.empty()) return {};
    cv::Mat image;
    try {
        // Wraps the read bytes without copying them; `bytes` outlives the decode.
        const cv::Mat raw(1, int(bytes.size()), CV_8UC1, bytes.data());
        image = toBgra8(cv::imdecode(raw, cv::IMREAD_UNCHANGED));
    } catch (const cv::Exception&) {
        return {};
    }
    // Counted even when the decode yields nothing usable.
    ++m_nDecodes;
    if (image.empty()) return {};
    store(Entry{path, identity, image});
    return image;
}

void SourceCache::seed(const std::string& path, const FileIdentity& identity, cv::Mat bgra) {
    CV_Assert(bgra.type() == CV_8UC4);
    std::scoped_lock lock(m_mutex);
    store(Entry{path, identity, std::move(bgra)});
}

void SourceCache::store(Entry entry) {
    // Keeps at most one entry per path, so an older version of the same file is replaced rather
    // than kept beside the new one.
    std::erase_if(m_vEntries, [&](const Entry& e) { return e.path == entry.path; });
    m_vEntries.insert(m_vEntries.begin(), std::move(entry));
    if (m_vEntries.size() > kMaxEntries) m_vEntries.resize(kMaxEntries);
}

void SourceCache::clear() {
    std::scoped_lock lock(m_mutex);
    m_vEntries.clear();
}

size_t SourceCache::heldBytes() const {
    std::scoped_lock lock(m_mutex);
    size_t total = 0;
    for (const Entry& e : m_vEntries) total += e.image.total() * e.image.elemSize();
    return total;
}

uint64_t SourceCache::decodeCount() const {
    std::scoped_lock lock(m_mutex);
    return m_nDecodes;
}
