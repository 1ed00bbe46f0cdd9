#pragma once

#include "base/fileio.h"

#include <opencv2/stitching/detail/matchers.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

// What registration found about photos stitched before, kept in memory so
// that stitching the same photos again skips the work: each photo's features
// and its small copies for seams (so it need not even be decoded before the
// cameras are known), and the matches of each pair. Bounded: the entries
// used longest ago go first once the cap is passed. Safe to use from
// several threads.
//
// A photo's entry belongs to one version of one file at one registration and
// seam scale, brought into one colour profile. A pair's matches also depend
// on where the pair stands in the list of pairs (the matcher seeds its search
// trees from that position), so they are found again whenever that position
// changes: the output is always what a cold run gives.
class RegistrationCache {
public:
    struct PhotoKey {
        FileIdentity file;
        double workScale = 0;
        double seamScale = 0;
        size_t colourConversion = 0;   // 0, or a hash of the profile the photo was brought into
        bool operator==(const PhotoKey&) const = default;
    };
    struct PhotoEntry {
        cv::Size size;                          // full resolution, upright
        cv::detail::ImageFeatures features;
        cv::Mat seamImage;                      // at seam scale
        cv::Mat seamCoverage;                   // at seam scale; empty for opaque photos
        cv::Mat coverage;                       // full size; empty for opaque photos
        int depth = CV_8U;                      // as decoded for composing (CV_16U: a deep photo)
    };
    struct PairKey {
        PhotoKey first, second;
        int position = 0;   // the pair's place in the list of pairs matched
        bool operator==(const PairKey&) const = default;
    };

    explicit RegistrationCache(size_t capBytes = size_t(256) << 20);

    // The upright size of a photo seen before, for the scales, without decoding it.
    std::optional<cv::Size> sizeOf(const FileIdentity& file);

    std::optional<PhotoEntry> photo(const PhotoKey& key);
    void putPhoto(const PhotoKey& key, const PhotoEntry& entry);

    std::optional<cv::detail::MatchesInfo> matches(const PairKey& key);
    void putMatches(const PairKey& key, const cv::detail::MatchesInfo& matches);

    void clear();
    size_t bytes() const;
    struct Counts {
        int photoHits = 0, photoMisses = 0, matchHits = 0, matchMisses = 0;
    };
    // Hits and misses since the cache was made (for tests and benchmarks).
    Counts counts() const;

private:
    struct Entry {
        std::optional<PhotoKey> photoKey;
        std::optional<PairKey> pairKey;
        PhotoEntry photo;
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
