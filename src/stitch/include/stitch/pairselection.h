#pragma once

#include <opencv2/stitching/detail/matchers.hpp>

#include <utility>
#include <vector>

// Which pairs of photos are worth matching in full, found without matching
// them all: each photo's strongest features are looked up among every other
// photo's in one search index, and each lookup votes for the photos its
// nearest neighbours belong to. Photos that overlap share many features and
// collect many votes; the rest collect few. The cost grows with the number
// of photos times the log of it, not with the number of pairs.
//
// The photos go into the index in `order` (indices into `features`), the
// index is built from a fixed seed and ties go to the photo earlier in
// `order`: the same photos in the same order always rank the same pairs,
// wherever they stand in the list.
class PairRanking {
public:
    // `featuresPerPhoto`: how many of each photo's strongest features vote.
    PairRanking(const std::vector<cv::detail::ImageFeatures>& features, const std::vector<int>& order,
                int featuresPerPhoto);

    int size() const { return m_nPhotos; }
    // Votes between photos i and j (the same both ways).
    int score(int i, int j) const { return m_scores(i, j); }
    // Every other photo, best first: those with votes by their votes, then the rest.
    const std::vector<int>& ranked(int photo) const { return m_ranked[size_t(photo)]; }

    // Each photo's `perPhoto` best partners, as pairs (i < j) in a fixed order.
    std::vector<std::pair<int, int>> bestPairs(int perPhoto) const;

private:
    int m_nPhotos = 0;
    cv::Mat_<int> m_scores;
    std::vector<std::vector<int>> m_ranked;
};

// The `count` strongest of a photo's features (by detector response), in
// their original order; all of them when there are no more.
cv::detail::ImageFeatures strongestFeatures(const cv::detail::ImageFeatures& features, int count);
