#include "stitch/pairselection.h"

#include "base/taskrunner.h"

#include <opencv2/flann.hpp>

#include <algorithm>
#include <numeric>
#include <set>

namespace {

// Neighbours looked at per feature, and how far behind the nearest one a
// neighbour may be (in squared distance) and still vote: a feature seen by
// three overlapping photos has two true partners of about the same distance.
constexpr int kNeighbours = 8;
constexpr float kVoteRatio = 0.64f;
constexpr unsigned kIndexSeed = 20261217u;

// The `count` strongest features of one photo, strongest first (ties by place).
std::vector<int> strongest(const cv::detail::ImageFeatures& f, int count) {
    std::vector<int> order(f.keypoints.size());
    std::iota(order.begin(), order.end(), 0);
    auto stronger = [&](int a, int b) {
        const cv::KeyPoint &p = f.keypoints[size_t(a)], &q = f.keypoints[size_t(b)];
        if (p.response != q.response) return p.response > q.response;
        if (p.pt.y != q.pt.y) return p.pt.y < q.pt.y;
        return p.pt.x < q.pt.x;
    };
    const size_t keep = std::min(order.size(), size_t(std::max(count, 0)));
    std::partial_sort(order.begin(), order.begin() + long(keep), order.end(), stronger);
    order.resize(keep);
    return order;
}

}  // namespace

cv::detail::ImageFeatures strongestFeatures(const cv::detail::ImageFeatures& features, int count) {
    if (int(features.keypoints.size()) <= count) return features;
    std::vector<int> keep = strongest(features, count);
    std::sort(keep.begin(), keep.end());
    cv::detail::ImageFeatures out;
    out.img_idx = features.img_idx;
    out.img_size = features.img_size;
    const cv::Mat descriptors = features.descriptors.getMat(cv::ACCESS_READ);
    cv::Mat rows(int(keep.size()), descriptors.cols, descriptors.type());
    for (size_t k = 0; k < keep.size(); ++k) {
        out.keypoints.push_back(features.keypoints[size_t(keep[k])]);
        descriptors.row(keep[k]).copyTo(rows.row(int(k)));
    }
    rows.copyTo(out.descriptors);
    return out;
}

PairRanking::PairRanking(const std::vector<cv::detail::ImageFeatures>& features, const std::vector<int>& order,
                         int featuresPerPhoto)
    : m_nPhotos(int(features.size())), m_scores(cv::Mat_<int>::zeros(int(features.size()), int(features.size()))),
      m_ranked(features.size()) {
    const int n = m_nPhotos;

    // Every photo's strongest features in one table.
    cv::Mat table;
    std::vector<int> owner;
    for (int photo : order) {
        const cv::detail::ImageFeatures& f = features[size_t(photo)];
        const cv::Mat descriptors = f.descriptors.getMat(cv::ACCESS_READ);
        if (descriptors.empty()) continue;
        cv::Mat rows;
        for (int k : strongest(f, featuresPerPhoto)) rows.push_back(descriptors.row(k));
        rows.convertTo(rows, CV_32F);
        table.push_back(rows);
        owner.insert(owner.end(), size_t(rows.rows), photo);
    }
    if (table.rows > 1) {
        // The index's random choices (tree splits, shuffles) come from
        // OpenCV's random state: from a fixed seed, the same photos always
        // give the same index.
        cv::theRNG() = cv::RNG(kIndexSeed);
        const cv::flann::Index index(table, cv::flann::KDTreeIndexParams(4));
        const int k = std::min(kNeighbours + 1, table.rows);

        // Votes from each feature's neighbours, searched in chunks on every core.
        const int chunk = 2048, chunks = (table.rows + chunk - 1) / chunk;
        std::vector<cv::Mat_<int>> votes(static_cast<size_t>(chunks));
        runTasks(chunks, 0, [&](int c) {
            const int begin = c * chunk, end = std::min(table.rows, begin + chunk);
            cv::Mat indices, distances;
            const_cast<cv::flann::Index&>(index).knnSearch(table.rowRange(begin, end), indices, distances, k,
                                                           cv::flann::SearchParams(64));
            cv::Mat_<int>& v = votes[size_t(c)];
            v = cv::Mat_<int>::zeros(n, n);
            for (int r = 0; r < end - begin; ++r) {
                // The nearest feature of another photo votes for its photo
                // when it is clearly nearer than any feature of a third photo.
                const int self = owner[size_t(begin + r)];
                int first = -1;
                float nearest = 0;
                for (int j = 0; j < k; ++j) {
                    const int at = indices.at<int>(r, j);
                    if (at < 0) break;
                    const int other = owner[size_t(at)];
                    if (other == self) continue;
                    const float d = distances.at<float>(r, j);
                    if (first < 0) {
                        first = other;
                        nearest = d;
                    } else if (other != first) {
                        if (nearest < kVoteRatio * d) ++v(self, first);
                        first = -2;
                        break;
                    }
                }
                if (first >= 0) ++v(self, first);   // no third photo among the neighbours
            }
        });
        for (const cv::Mat_<int>& v : votes) m_scores += v;
        m_scores += cv::Mat_<int>(m_scores.t());
    }

    for (int i = 0; i < n; ++i) {
        std::vector<int>& ranked = m_ranked[size_t(i)];
        for (int j : order)
            if (j != i) ranked.push_back(j);
        std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) { return m_scores(i, a) > m_scores(i, b); });
    }
}

std::vector<std::pair<int, int>> PairRanking::bestPairs(int perPhoto) const {
    std::set<std::pair<int, int>> pairs;
    for (int i = 0; i < m_nPhotos; ++i) {
        const std::vector<int>& r = m_ranked[size_t(i)];
        for (size_t k = 0; k < r.size() && k < size_t(perPhoto); ++k)
            pairs.insert({std::min(i, r[k]), std::max(i, r[k])});
    }
    return {pairs.begin(), pairs.end()};
}
