#include "stitch/registration.h"

#include "base/taskrunner.h"
#include "stitch/bundleadjustment.h"
#include "stitch/camerarefinement.h"
#include "stitch/pairselection.h"
#include "stitch/registrationcache.h"
#include "stitch/weakestlink.h"

#include <opencv2/stitching/detail/autocalib.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/util.hpp>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <set>

namespace {

// The matcher's search trees are seeded from the caller's random state plus
// the pair's place in the list of pairs; a fresh thread's state is this one.
constexpr uint64_t kMatcherSeed = 0xffffffffULL;

struct PairToMatch {
    int from, to;        // the matcher's query and train photo
    uint64_t seed;
    int position;        // in the list of every pair
};

// Matches the pairs on every core into `graph` (both ways), counting them
// into the Matching stage's `done` of `planned`.
void matchPairs(const std::vector<PairToMatch>& pairs, const PhotoSet& photos, const StitchSettings& settings,
                const std::vector<cv::detail::ImageFeatures>& features, MatchGraph& graph, Progress& progress,
                RegistrationCache* cache, std::atomic<int>& done, int planned) {
    const int n = graph.photos;
    cv::detail::BestOf2NearestMatcher matcher(false, settings.matchConfidence, settings.numMatchesThresh1,
                                              settings.numMatchesThresh2);
    runTasks(int(pairs.size()), 0, [&](int k) {
        progress.check();
        const PairToMatch& p = pairs[size_t(k)];
        const size_t pairIndex = size_t(p.from * n + p.to), dualIndex = size_t(p.to * n + p.from);
        const bool cacheable = cache && photos.identities[size_t(p.from)] && photos.identities[size_t(p.to)];
        const RegistrationCache::PairKey key{photos.keys[size_t(p.from)], photos.keys[size_t(p.to)], p.position};
        std::optional<cv::detail::MatchesInfo> cached;
        if (cacheable) cached = cache->matches(key);
        if (cached) {
            graph.matches[pairIndex] = std::move(*cached);
        } else {
            cv::theRNG() = cv::RNG(p.seed);
            matcher(features[size_t(p.from)], features[size_t(p.to)], graph.matches[pairIndex]);
            if (cacheable) cache->putMatches(key, graph.matches[pairIndex]);
        }
        cv::detail::MatchesInfo& m = graph.matches[pairIndex];
        m.src_img_idx = p.from;
        m.dst_img_idx = p.to;
        cv::detail::MatchesInfo& dual = graph.matches[dualIndex];
        dual = m;
        dual.src_img_idx = p.to;
        dual.dst_img_idx = p.from;
        if (!m.H.empty()) dual.H = m.H.inv();
        for (cv::DMatch& d : dual.matches) std::swap(d.queryIdx, d.trainIdx);
        progress.stage(Stage::Matching, double(++done) / std::max(planned, 1));
    });
    graph.pairsMatched += int(pairs.size());
}

// Union-find over the matches at the threshold (a match at the threshold
// joins two photos, as in the stitcher).
std::vector<int> componentsOf(const MatchGraph& graph, double threshold) {
    const int n = graph.photos;
    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](int i) {
        while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        return i;
    };
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (graph.confidence(i, j) >= threshold || graph.confidence(j, i) >= threshold)
                parent[size_t(root(i))] = root(j);
    std::vector<int> component(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) component[size_t(i)] = root(i);
    return component;
}

std::vector<std::vector<int>> groupsOf(const std::vector<int>& component) {
    std::vector<std::vector<int>> groups;
    std::vector<int> groupOfRoot(component.size(), -1);
    for (size_t i = 0; i < component.size(); ++i) {
        int& g = groupOfRoot[size_t(component[i])];
        if (g < 0) {
            g = int(groups.size());
            groups.emplace_back();
        }
        groups[size_t(g)].push_back(int(i));
    }
    std::erase_if(groups, [](const std::vector<int>& g) { return g.size() < 2; });
    return groups;
}

bool hasFeatures(const std::vector<cv::detail::ImageFeatures>& features, int i) {
    return !features[size_t(i)].keypoints.empty();
}

// Natural order: runs of digits compare by value, so "photo_2" comes before
// "photo_10"; ties keep their order in the list.
bool namedBefore(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // By value without overflow: leading zeros dropped, then length, then digits.
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            if (const int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// Where each pair stands in the list of pairs that cv::Stitcher matches
// (every pair of photos with features, row by row, in the processing
// order): the matcher's seed, and which photo is the query. Both paths seed
// a pair alike, so a pair matched by either gives the same matches.
class PairPositions {
public:
    PairPositions(const std::vector<cv::detail::ImageFeatures>& features, const std::vector<int>& order)
        : m_rank(order.size()) {
        const int n = int(order.size());
        for (int r = 0; r < n; ++r) m_rank[size_t(order[size_t(r)])] = r;
        m_before.assign(size_t(n) + 1, 0);
        for (int r = 0; r < n; ++r)
            m_before[size_t(r) + 1] = m_before[size_t(r)] + (hasFeatures(features, order[size_t(r)]) ? 1 : 0);
        m_rowStart.assign(size_t(n), 0);
        int running = 0;
        for (int r = 0; r < n; ++r) {
            m_rowStart[size_t(r)] = running;
            if (hasFeatures(features, order[size_t(r)])) running += m_before[size_t(n)] - m_before[size_t(r) + 1];
        }
    }
    // Photos a and b, both with features.
    PairToMatch operator()(int a, int b) const {
        if (m_rank[size_t(a)] > m_rank[size_t(b)]) std::swap(a, b);
        const int i = m_rank[size_t(a)], j = m_rank[size_t(b)];
        const int k = m_rowStart[size_t(i)] + m_before[size_t(j)] - m_before[size_t(i) + 1];
        return {a, b, kMatcherSeed + uint64_t(k), k};
    }

private:
    std::vector<int> m_rank;       // each photo's place in the processing order
    std::vector<int> m_before;     // photos with features before each place
    std::vector<int> m_rowStart;
};

void matchExhaustively(const PhotoSet& photos, const StitchSettings& settings, const Registration& reg,
                       MatchGraph& graph, Progress& progress, RegistrationCache* cache) {
    const int n = graph.photos;
    const PairPositions positions(reg.features, graph.order);
    std::vector<PairToMatch> pairs;
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (hasFeatures(reg.features, i) && hasFeatures(reg.features, j)) pairs.push_back(positions(i, j));
    std::atomic<int> done{0};
    matchPairs(pairs, photos, settings, reg.features, graph, progress, cache, done, int(pairs.size()));
}

// Where the photos of one group look, guessed from their matches alone (the
// first guess of the cameras), to tell which photos a photo outside the group
// would overlap: placed by its best match with a photo of the group (below
// the threshold, but with a homography), it overlaps the photos its corners
// and middle fall into. `group` in the processing order, so that the order of
// the list changes nothing.
class GroupPlacement {
public:
    GroupPlacement(const MatchGraph& graph, const std::vector<cv::detail::ImageFeatures>& features,
                   const std::vector<int>& group)
        : m_graph(graph), m_features(features), m_group(group), m_place(size_t(graph.photos), -1) {
        const int n = graph.photos, m = int(group.size());
        std::vector<cv::detail::ImageFeatures> groupFeatures;
        std::vector<cv::detail::MatchesInfo> matches(size_t(m) * size_t(m));
        for (int a = 0; a < m; ++a) {
            m_place[size_t(group[size_t(a)])] = a;
            groupFeatures.push_back(features[size_t(group[size_t(a)])]);
            for (int b = 0; b < m; ++b) {
                // What the guess reads of a match: its homography, inliers and confidence.
                const cv::detail::MatchesInfo& from = graph.matches[size_t(group[size_t(a)] * n + group[size_t(b)])];
                cv::detail::MatchesInfo& to = matches[size_t(a * m + b)];
                to.src_img_idx = a;
                to.dst_img_idx = b;
                to.H = from.H;
                to.num_inliers = from.num_inliers;
                to.confidence = from.confidence;
            }
        }
        m_bValid = m >= 2 && cv::detail::HomographyBasedEstimator()(groupFeatures, matches, m_cameras);
    }

    // The photos of the group that photo `i` (outside it) would overlap by
    // at least a tenth of its area, most first.
    std::vector<int> overlapping(int i) const {
        if (!m_bValid) return {};
        const int n = m_graph.photos;
        int anchor = -1;
        for (int j : m_group)
            if (!m_graph.matches[size_t(j * n + i)].H.empty() &&
                (anchor < 0 || m_graph.confidence(i, j) > m_graph.confidence(i, anchor)))
                anchor = j;
        if (anchor < 0) return {};
        // Ri = Rj Kj^-1 Hji^-1 Ki, as the guess chains its cameras, with
        // photo i given its anchor's focal length.
        const cv::detail::CameraParams& c = m_cameras[size_t(m_place[size_t(anchor)])];
        const cv::Matx33d k(c.focal, 0, 0, 0, c.focal * c.aspect, 0, 0, 0, 1);
        cv::Mat h;
        m_graph.matches[size_t(anchor * n + i)].H.convertTo(h, CV_64F);
        cv::Mat r;
        c.R.convertTo(r, CV_64F);
        const cv::Matx33d ri = nearestRotation(cv::Matx33d(r) * k.inv() * cv::Matx33d(h).inv() * k);

        constexpr int kGrid = 8;
        const cv::Size si = m_features[size_t(i)].img_size;
        std::vector<std::pair<int, int>> hits;   // (grid points inside, photo)
        for (int j : m_group) {
            const cv::detail::CameraParams& cj = m_cameras[size_t(m_place[size_t(j)])];
            cv::Mat rj;
            cj.R.convertTo(rj, CV_64F);
            const cv::Matx33d kj(cj.focal, 0, 0, 0, cj.focal * cj.aspect, 0, 0, 0, 1);
            const cv::Matx33d toJ = kj * cv::Matx33d(rj).t() * ri * k.inv();
            const cv::Size sj = m_features[size_t(j)].img_size;
            int inside = 0;
            for (int gy = 0; gy < kGrid; ++gy) {
                for (int gx = 0; gx < kGrid; ++gx) {
                    const cv::Vec3d q = toJ * cv::Vec3d(((gx + 0.5) / kGrid - 0.5) * si.width,
                                                        ((gy + 0.5) / kGrid - 0.5) * si.height, 1);
                    if (q[2] > 0 && std::abs(q[0] / q[2]) < sj.width * 0.5 && std::abs(q[1] / q[2]) < sj.height * 0.5)
                        ++inside;
                }
            }
            if (inside * 10 >= kGrid * kGrid) hits.emplace_back(inside, j);
        }
        std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<int> out;
        for (const auto& hit : hits) out.push_back(hit.second);
        return out;
    }

private:
    static cv::Matx33d nearestRotation(const cv::Matx33d& m) {
        cv::Mat w, u, vt;
        cv::SVD::compute(cv::Mat(m), w, u, vt);
        cv::Mat r = u * vt;
        if (cv::determinant(r) < 0) r = -r;
        return cv::Matx33d(r);
    }

    const MatchGraph& m_graph;
    const std::vector<cv::detail::ImageFeatures>& m_features;
    std::vector<int> m_group;
    std::vector<int> m_place;   // each photo's index in the group, -1 outside it
    std::vector<cv::detail::CameraParams> m_cameras;
    bool m_bValid = false;
};

// The pairs of `group` (indices into the set, in the processing order) that
// the camera step's robust adjustment contradicts.
std::vector<std::pair<int, int>> contradictedPairs(const MatchGraph& graph,
                                                   const std::vector<cv::detail::ImageFeatures>& features,
                                                   const std::vector<int>& group, const StitchSettings& settings,
                                                   const Progress& progress) {
    const int n = graph.photos, m = int(group.size());
    if (m < 3) return {};
    Registration reg;
    reg.kept = group;
    for (int a = 0; a < m; ++a) {
        reg.features.push_back(features[size_t(group[size_t(a)])]);
        for (int b = 0; b < m; ++b) {
            reg.matches.push_back(graph.matches[size_t(group[size_t(a)] * n + group[size_t(b)])]);
            reg.matches.back().src_img_idx = a;
            reg.matches.back().dst_img_idx = b;
        }
    }
    if (!guessCameras(reg)) return {};
    std::vector<std::pair<int, int>> forgotten;
    QuietProgress quiet(progress);
    adjustRobustly(settings, reg, quiet, &forgotten, 0, 1);
    return forgotten;
}

// A pair's matches forgotten, both ways: as if never matched.
void forget(MatchGraph& graph, int a, int b) {
    const int n = graph.photos;
    for (const auto& [i, j] : {std::pair{a, b}, std::pair{b, a}}) {
        cv::detail::MatchesInfo& info = graph.matches[size_t(i * n + j)];
        info = cv::detail::MatchesInfo();
        info.src_img_idx = i;
        info.dst_img_idx = j;
    }
}

void matchCandidates(const PhotoSet& photos, const StitchSettings& settings, const Registration& reg,
                     MatchGraph& graph, Progress& progress, RegistrationCache* cache) {
    const int n = graph.photos;
    const PairRanking ranking(reg.features, graph.order, settings.candidateFeatures);
    const PairPositions positions(reg.features, graph.order);
    progress.check();

    std::set<std::pair<int, int>> matched;
    std::vector<PairToMatch> batch;
    auto add = [&](int a, int b) {
        if (a == b || !hasFeatures(reg.features, a) || !hasFeatures(reg.features, b)) return false;
        if (!matched.insert({std::min(a, b), std::max(a, b)}).second) return false;
        batch.push_back(positions(a, b));
        return true;
    };
    for (const auto& [a, b] : ranking.bestPairs(settings.candidatePartners)) add(a, b);

    std::atomic<int> done{0};
    int planned = int(batch.size());
    std::vector<int> placedTried(static_cast<size_t>(n), 0);
    // A group's photos in the processing order.
    auto groupOf = [&](const std::vector<int>& component, int which) {
        std::vector<int> group;
        for (int i : graph.order)
            if (component[size_t(i)] == which) group.push_back(i);
        return group;
    };
    // Photos outside the largest group try, a few at a time, the photos of
    // the group that their best match with it places them over (look-alike
    // parts of a scene may have been ranked above those), then their
    // next-ranked partners, until they join the group or run out of partners
    // worth a try.
    auto tryMore = [&](const std::vector<int>& component, int largest) {
        const std::vector<int> group = groupOf(component, largest);
        if (int(group.size()) == n) return;
        const GroupPlacement placement(graph, reg.features, group);
        for (int i : graph.order) {
            if (component[size_t(i)] == largest || !hasFeatures(reg.features, i)) continue;
            int added = 0;
            for (int k : placement.overlapping(i)) {
                if (added == settings.candidatePartners || placedTried[size_t(i)] == settings.candidateReach) break;
                if (add(i, k)) {
                    ++added;
                    ++placedTried[size_t(i)];
                }
            }
            const std::vector<int>& ranked = ranking.ranked(i);
            for (size_t r = 0; r < ranked.size() && r < size_t(settings.candidateReach) &&
                               added < settings.candidatePartners;
                 ++r)
                if (add(i, ranked[r])) ++added;
        }
        planned += int(batch.size());
    };
    auto largestOf = [&](const std::vector<int>& component) {
        std::vector<int> size(static_cast<size_t>(n), 0);
        for (int c : component) ++size[size_t(c)];
        return int(std::max_element(size.begin(), size.end()) - size.begin());
    };
    // The largest group's pairs are checked as the camera step checks them;
    // those its robust cameras contradict are forgotten (never matched
    // again), and the photos that held to the group only by them look for
    // their true partners.
    for (int check = 0;; ++check) {
        while (!batch.empty()) {
            matchPairs(batch, photos, settings, reg.features, graph, progress, cache, done, planned);
            batch.clear();
            const std::vector<int> component = componentsOf(graph, settings.panoConfidenceThresh);
            tryMore(component, largestOf(component));
        }
        if (check == settings.refinementRounds) break;
        const std::vector<int> component = componentsOf(graph, settings.panoConfidenceThresh);
        const std::vector<std::pair<int, int>> contradicted =
            contradictedPairs(graph, reg.features, groupOf(component, largestOf(component)), settings, progress);
        if (contradicted.empty()) break;
        for (const auto& [a, b] : contradicted) forget(graph, a, b);
        const std::vector<int> after = componentsOf(graph, settings.panoConfidenceThresh);
        tryMore(after, largestOf(after));
    }
}

}  // namespace

MatchGraph matchPhotos(const PhotoSet& photos, const StitchSettings& settings, RegistrationMode mode,
                       const Registration& reg, Progress& progress, RegistrationCache* cache) {
    MatchGraph graph;
    graph.mode = mode;
    graph.photos = int(reg.features.size());
    graph.order.resize(size_t(graph.photos));
    std::iota(graph.order.begin(), graph.order.end(), 0);
    // The scalable path takes the photos in the order of their names, so the
    // order of the list changes nothing; photos named in shooting order are
    // then matched exactly as the exhaustive path matches them.
    if (mode == RegistrationMode::Scalable)
        std::stable_sort(graph.order.begin(), graph.order.end(),
                         [&](int a, int b) { return namedBefore(photos.paths[size_t(a)], photos.paths[size_t(b)]); });
    graph.matches.assign(size_t(graph.photos) * size_t(graph.photos), cv::detail::MatchesInfo());
    if (mode == RegistrationMode::Exhaustive) matchExhaustively(photos, settings, reg, graph, progress, cache);
    else matchCandidates(photos, settings, reg, graph, progress, cache);
    progress.stage(Stage::Matching, 1.0);
    graph.groups = groupsOf(componentsOf(graph, settings.panoConfidenceThresh));
    return graph;
}

std::vector<int> largestGroup(const MatchGraph& graph, double threshold) {
    // leaveBiggestComponent's own steps, so that equal groups are decided as it decides them.
    const int n = graph.photos;
    cv::detail::DisjointSets sets(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (graph.confidence(i, j) >= threshold) {
                const int a = sets.findSetByElem(i), b = sets.findSetByElem(j);
                if (a != b) sets.mergeSets(a, b);
            }
    const int largest = int(std::max_element(sets.size.begin(), sets.size.end()) - sets.size.begin());
    std::vector<int> group;
    for (int i = 0; i < n; ++i)
        if (sets.findSetByElem(i) == largest) group.push_back(i);
    if (group.size() < 2) group.clear();
    return group;
}

ClosestPair closestPair(const MatchGraph& graph) {
    ClosestPair closest;
    for (int i = 0; i < graph.photos; ++i) {
        for (int j = i + 1; j < graph.photos; ++j) {
            if (graph.confidence(i, j) > closest.confidence) closest = {i, j, graph.confidence(i, j)};
        }
    }
    return closest;
}

std::optional<ClosestPair> weakJoin(const Registration& reg, const StitchSettings& settings) {
    std::vector<double> confidence(reg.matches.size());
    for (size_t k = 0; k < confidence.size(); ++k) confidence[k] = reg.matches[k].confidence;
    const WeakestLink link = weakestLink(confidence, int(reg.kept.size()), settings.panoConfidenceThresh);
    if (link.a < 0 || link.confidence >= settings.weakMatchConfidence) return std::nullopt;
    const int a = reg.kept[size_t(link.a)], b = reg.kept[size_t(link.b)];
    return ClosestPair{std::min(a, b), std::max(a, b), link.confidence};
}

void keepGroup(const MatchGraph& graph, std::vector<int> group, const StitchSettings& settings, Registration& reg) {
    const int n = graph.photos;
    reg.mode = graph.mode;
    // The stages after matching take the photos in the processing order too.
    std::vector<int> place(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) place[size_t(graph.order[size_t(r)])] = r;
    std::sort(group.begin(), group.end(), [&](int a, int b) { return place[size_t(a)] < place[size_t(b)]; });
    const std::vector<int> component = componentsOf(graph, settings.panoConfidenceThresh);
    const ClosestPair closest = closestPair(graph);
    reg.closestPair = {closest.first, closest.second};
    reg.closestConfidence = closest.confidence;
    reg.kept = group;
    reg.leftOut.clear();
    auto isKept = [&](int i) { return std::find(group.begin(), group.end(), i) != group.end(); };
    for (int i = 0; i < n; ++i) {
        if (isKept(i)) continue;
        LeftOutPhoto l{.index = i};
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            if (isKept(j)) l.bestConfidence = std::max(l.bestConfidence, graph.confidence(i, j));
            else if (component[size_t(j)] == component[size_t(i)]) l.groupMates.push_back(j);
        }
        reg.leftOut.push_back(l);
    }

    // The kept photos' features and matches, renumbered, as leaveBiggestComponent leaves them.
    const int m = int(group.size());
    std::vector<cv::detail::ImageFeatures> features;
    std::vector<cv::detail::MatchesInfo> matches;
    matches.reserve(size_t(m) * size_t(m));
    for (int a = 0; a < m; ++a) {
        features.push_back(reg.features[size_t(group[size_t(a)])]);
        for (int b = 0; b < m; ++b) {
            matches.push_back(graph.matches[size_t(group[size_t(a)] * n + group[size_t(b)])]);
            matches.back().src_img_idx = a;
            matches.back().dst_img_idx = b;
        }
    }
    reg.features = std::move(features);
    reg.matches = std::move(matches);
    std::vector<cv::Mat> seamKept, seamCoverageKept;
    for (int i : group) {
        seamKept.push_back(reg.seamImages[size_t(i)]);
        seamCoverageKept.push_back(reg.seamCoverage.empty() ? cv::Mat() : reg.seamCoverage[size_t(i)]);
    }
    reg.seamImages = std::move(seamKept);
    reg.seamCoverage = std::move(seamCoverageKept);
}

RegistrationFailure estimateCameras(const StitchSettings& settings, RegistrationMode mode, Registration& reg,
                                    Progress& progress) {
    using Kind = RegistrationFailure::Kind;
    if (reg.kept.size() < 2) return {Kind::NeedMorePhotos};
    progress.check();

    if (!guessCameras(reg)) return {Kind::CameraEstimation};
    progress.stage(Stage::Cameras, 0.2);
    progress.check();

    if (mode == RegistrationMode::Exhaustive) {
        cv::detail::BundleAdjusterRay adjuster;
        adjuster.setConfThresh(settings.panoConfidenceThresh);
        if (!adjuster(reg.features, reg.matches, reg.cameras)) return {Kind::BundleAdjustment};
    } else if (const RegistrationFailure failure = refineCameras(settings, reg, progress); failure.kind != Kind::None) {
        return failure;
    }
    progress.check();

    std::vector<double> focals;
    for (const cv::detail::CameraParams& c : reg.cameras) focals.push_back(c.focal);
    std::sort(focals.begin(), focals.end());
    const size_t m = focals.size();
    reg.warpedImageScale = m % 2 == 1 ? float(focals[m / 2]) : float(focals[m / 2 - 1] + focals[m / 2]) * 0.5f;

    if (settings.waveCorrection) {
        std::vector<cv::Mat> rmats;
        for (const cv::detail::CameraParams& c : reg.cameras) rmats.push_back(c.R.clone());
        cv::detail::waveCorrect(rmats, settings.waveCorrectKind);
        for (size_t i = 0; i < reg.cameras.size(); ++i) reg.cameras[i].R = rmats[i];
    }
    progress.stage(Stage::Cameras, 1.0);
    return {};
}

RegistrationFailure registerPhotos(const PhotoSet& photos, const StitchSettings& settings, RegistrationMode mode,
                                   Registration& reg, Progress& progress, RegistrationCache* cache) {
    const int n = int(reg.features.size());
    reg.mode = mode;
    if (n < 2) return {RegistrationFailure::Kind::NeedMorePhotos};
    if (mode == RegistrationMode::Scalable && settings.matchFeatures > 0)
        for (cv::detail::ImageFeatures& f : reg.features) f = strongestFeatures(f, settings.matchFeatures);
    const MatchGraph graph = matchPhotos(photos, settings, mode, reg, progress, cache);

    std::vector<int> biggest = largestGroup(graph, settings.panoConfidenceThresh);
    // No two photos joined: the first photo stands alone, as the stitcher keeps it.
    if (biggest.empty()) biggest = {0};
    keepGroup(graph, biggest, settings, reg);
    reg.pairsMatched = graph.pairsMatched;
    return estimateCameras(settings, mode, reg, progress);
}
