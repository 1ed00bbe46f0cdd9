#pragma once

#include "engine/fileio.h"

#include <opencv2/stitching/detail/matchers.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

// Features and pairwise matches of photos stitched before, kept in memory so
// that stitching the same photos again skips the work. Bounded: the entries
// used longest ago go first once the cap is passed. Safe to use from several
// threads.
//
// Features belong to one version of one file at one registration scale.
// A pair's matches also depend on where the pair stands in the list of pairs
// (the matcher seeds its search trees from that position), so they are found
// again whenever that position changes: the output is always what a cold run
// gives.
class RegistrationCache {
public:
    struct FeatureKey {
        FileIdentity file;
        double workScale = 0;
        bool masked = false;
        size_t colourConversion = 0;   // 0, or a hash of the profile the photo was brought into
        bool operator==(const FeatureKey&) const = default;
    };
    struct PairKey {
        FeatureKey first, second;
        int position = 0;   // the pair's place in the list of pairs matched
        bool operator==(const PairKey&) const = default;
    };

    explicit RegistrationCache(size_t capBytes = size_t(256) << 20);

    std::optional<cv::detail::ImageFeatures> features(const FeatureKey& key);
    void putFeatures(const FeatureKey& key, const cv::detail::ImageFeatures& features);

    std::optional<cv::detail::MatchesInfo> matches(const PairKey& key);
    void putMatches(const PairKey& key, const cv::detail::MatchesInfo& matches);

    void clear();
    size_t bytes() const;
    struct Counts {
        int featureHits = 0, featureMisses = 0, matchHits = 0, matchMisses = 0;
    };
    // Hits and misses since the cache was made (for tests and benchmarks).
    Counts counts() const;

private:
    struct Entry {
        std::optional<FeatureKey> featureKey;
        std::optional<PairKey> pairKey;
        cv::detail::ImageFeatures features;
        cv::detail::MatchesInfo matches;
        size_t bytes = 0;
    };
    void insert(Entry entry);   // under the lock

    size_t m_nCapBytes;
    size_t m_nBytes = 0;
    std::list<Entry> m_entries;   // most recently used first
    Counts m_counts;
    mutable std::mutex m_mutex;
};
