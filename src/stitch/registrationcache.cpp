/*
 * Caches per-photo registration data and per-pair match results in one least-recently-used list,
 * bounded by an estimated byte total. A lookup moves a hit to the front and returns a deep copy. A
 * put deep-copies its input, replaces any entry with the same key, and evicts from the back until
 * the total fits the cap. Every public method locks m_mutex, and insert relies on its callers
 * holding it.
 */
#include "stitch/registrationcache.h"

namespace {

// Counts only the pixel buffer, not the Mat header.
size_t sizeOf(const cv::Mat& m) {
    return m.total() * m.elemSize();
}

// An estimate of the struct plus the heap data of its keypoints, descriptors and three images;
// eviction works from this number.
size_t sizeOf(const RegistrationCache::PhotoEntry& p) {
    return sizeof(p) + p.features.keypoints.size() * sizeof(cv::KeyPoint) +
           p.features.descriptors.total() * p.features.descriptors.elemSize() + sizeOf(p.seamImage) +
           sizeOf(p.seamCoverage) + sizeOf(p.coverage);
}

size_t sizeOf(const cv::detail::MatchesInfo& m) {
    // inliers_mask holds one byte per match, so its size() is already in bytes.
    return sizeof(m) + m.matches.size() * sizeof(cv::DMatch) + m.inliers_mask.size() + m.H.total() * m.H.elemSize();
}

// Copies that share nothing with the stitch that made or takes them.
RegistrationCache::PhotoEntry deepCopy(const RegistrationCache::PhotoEntry& p) {
    // Mats are copied with copyTo and clone because plain assignment would share pixel buffers
    // with the caller.
    RegistrationCache::PhotoEntry c;
    c.size = p.size;
    c.features.img_idx = p.features.img_idx;
    c.features.img_size = p.features.img_size;
    c.features.keypoints = p.features.keypoints;
    p.features.descriptors.copyTo(c.features.descriptors);
    c.seamImage = p.seamImage.clone();
    c.seamCoverage = p.seamCoverage.clone();
    c.coverage = p.coverage.clone();
    c.depth = p.depth;
    return c;
}

cv::detail::MatchesInfo deepCopy(const cv::detail::MatchesInfo& m) {
    cv::detail::MatchesInfo c(m);   // MatchesInfo's copy clones H
    return c;
}

}  // namespace

RegistrationCache::RegistrationCache(size_t capBytes) : m_nCapBytes(capBytes) {}

// Matches on the file alone, whatever the rest of the key holds, and takes the first such entry in
// recency order; it changes neither the order nor the counts.
std::optional<cv::Size> RegistrationCache::sizeOf(const FileIdentity& file) {
    std::scoped_lock lock(m_mutex);
    for (const Entry& e : m_entries)
        if (e.photoKey && e.photoKey->file == file) return e.photo.size;
    return std::nullopt;
}

std::optional<RegistrationCache::PhotoEntry> RegistrationCache::photo(const PhotoKey& key) {
    std::scoped_lock lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->photoKey && *it->photoKey == key) {
            // splice relinks the node without copying it, so the hit becomes front() and the least
            // recently used entries drift to the back.
            m_entries.splice(m_entries.begin(), m_entries, it);
            ++m_counts.photoHits;
            // The copy lets the caller change the result without changing the cached entry.
            return deepCopy(m_entries.front().photo);
        }
    }
    ++m_counts.photoMisses;
    return std::nullopt;
}

void RegistrationCache::putPhoto(const PhotoKey& key, const PhotoEntry& entry) {
    Entry e;
    e.photoKey = key;
    // The copy and its size are made before locking, which keeps the clone out of the critical
    // section.
    e.photo = deepCopy(entry);
    e.bytes = ::sizeOf(e.photo);
    std::scoped_lock lock(m_mutex);
    insert(std::move(e));
}

std::optional<cv::detail::MatchesInfo> RegistrationCache::matches(const PairKey& key) {
    std::scoped_lock lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->pairKey && *it->pairKey == key) {
            m_entries.splice(m_entries.begin(), m_entries, it);
            ++m_counts.matchHits;
            return deepCopy(m_entries.front().matches);
        }
    }
    ++m_counts.matchMisses;
    return std::nullopt;
}

void RegistrationCache::putMatches(const PairKey& key, const cv::detail::MatchesInfo& matches) {
    Entry e;
    e.pairKey = key;
    e.matches = deepCopy(matches);
    e.bytes = ::sizeOf(e.matches);
    std::scoped_lock lock(m_mutex);
    insert(std::move(e));
}

// The caller must hold m_mutex.
void RegistrationCache::insert(Entry entry) {
    // A newer version of the same entry replaces the old one.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        const bool same = (entry.photoKey && it->photoKey && *it->photoKey == *entry.photoKey) ||
                          (entry.pairKey && it->pairKey && *it->pairKey == *entry.pairKey);
        if (same) {
            m_nBytes -= it->bytes;
            m_entries.erase(it);
            break;
        }
    }
    // An entry larger than the whole cap is dropped, after any older version was already removed,
    // so the key ends up absent. For example, with a cap of 100 bytes, a 150-byte entry is never
    // stored.
    if (entry.bytes > m_nCapBytes) return;
    m_nBytes += entry.bytes;
    m_entries.push_front(std::move(entry));
    // The new entry sits at the front and fits the cap, so eviction from the back stops before
    // reaching it.
    while (m_nBytes > m_nCapBytes && !m_entries.empty()) {
        m_nBytes -= m_entries.back().bytes;
        m_entries.pop_back();
    }
}

void RegistrationCache::clear() {
    // The entries are swapped out under the lock and freed when gone leaves scope after unlocking,
    // so large images are not released while the mutex is held; counts are kept.
    std::list<Entry> gone;
    {
        std::scoped_lock lock(m_mutex);
        gone.swap(m_entries);
        m_nBytes = 0;
    }
}

size_t RegistrationCache::bytes() const {
    std::scoped_lock lock(m_mutex);
    return m_nBytes;
}

RegistrationCache::Counts RegistrationCache::counts() const {
    std::scoped_lock lock(m_mutex);
    return m_counts;
}
