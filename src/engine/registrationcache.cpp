/*
 * Keeps features and pair matches from earlier stitches in one byte-bounded list ordered from most
 * to least recently used, guarded by one mutex. Lookups scan the list, move a hit to the front and
 * return a deep copy. Stores deep-copy their input, replace any entry with the same key, then
 * evict from the back until the total fits the cap. Sizes are estimates from element counts, and
 * hits and misses are counted for reporting.
 */
#include "engine/registrationcache.h"

namespace {

size_t sizeOf(const cv::detail::ImageFeatures& f) {
    // Approximate footprint: the struct plus its keypoints and descriptor bytes. For example, 1000
    // keypoints with 1000×64 float descriptors add 1000×sizeof(KeyPoint) plus 256000 bytes.
    return sizeof(f) + f.keypoints.size() * sizeof(cv::KeyPoint) + f.descriptors.total() * f.descriptors.elemSize();
}

size_t sizeOf(const cv::detail::MatchesInfo& m) {
    return sizeof(m) + m.matches.size() * sizeof(cv::DMatch) + m.inliers_mask.size() + m.H.total() * m.H.elemSize();
}

// Copies that share nothing with the stitch that made or takes them.
cv::detail::ImageFeatures deepCopy(const cv::detail::ImageFeatures& f) {
    cv::detail::ImageFeatures c;
    c.img_idx = f.img_idx;
    c.img_size = f.img_size;
    c.keypoints = f.keypoints;
    // copyTo gives the descriptors a buffer of their own, where assignment would share the
    // caller's.
    f.descriptors.copyTo(c.descriptors);
    return c;
}

cv::detail::MatchesInfo deepCopy(const cv::detail::MatchesInfo& m) {
    cv::detail::MatchesInfo c(m);   // MatchesInfo's copy clones H
    return c;
}

}  // namespace

RegistrationCache::RegistrationCache(size_t capBytes) : m_nCapBytes(capBytes) {}

std::optional<cv::detail::ImageFeatures> RegistrationCache::features(const FeatureKey& key) {
    std::scoped_lock lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->featureKey && *it->featureKey == key) {
            // splice relinks the node to the front without copying its contents.
            m_entries.splice(m_entries.begin(), m_entries, it);
            ++m_counts.featureHits;
            return deepCopy(m_entries.front().features);
        }
    }
    ++m_counts.featureMisses;
    return std::nullopt;
}

void RegistrationCache::putFeatures(const FeatureKey& key, const cv::detail::ImageFeatures& features) {
    Entry e;
    e.featureKey = key;
    e.features = deepCopy(features);
    e.bytes = sizeOf(e.features);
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
    e.bytes = sizeOf(e.matches);
    std::scoped_lock lock(m_mutex);
    insert(std::move(e));
}

void RegistrationCache::insert(Entry entry) {
    // A newer version of the same entry replaces the old one.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        const bool same = (entry.featureKey && it->featureKey && *it->featureKey == *entry.featureKey) ||
                          (entry.pairKey && it->pairKey && *it->pairKey == *entry.pairKey);
        if (same) {
            // The old entry's bytes come off the total before the new entry is weighed.
            m_nBytes -= it->bytes;
            m_entries.erase(it);
            break;
        }
    }
    // An entry bigger than the whole cap is not stored, and any older entry with its key is
    // already gone by this point.
    if (entry.bytes > m_nCapBytes) return;
    m_nBytes += entry.bytes;
    m_entries.push_front(std::move(entry));
    // Evicting from the back drops the least recently used entries first. The new front entry
    // always survives, since it fits the cap on its own.
    while (m_nBytes > m_nCapBytes && !m_entries.empty()) {
        m_nBytes -= m_entries.back().bytes;
        m_entries.pop_back();
    }
}

void RegistrationCache::clear() {
    // Entries are swapped out under the lock and freed after the lock is released, when `gone`
    // goes out of scope.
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
