/*
 * Finds the weakest pair a maximum-confidence spanning forest over n photos needs, from an n by n
 * row-major confidence table.
 */
#include "stitch/weakestlink.h"

#include <algorithm>
#include <numeric>
#include <tuple>

WeakestLink weakestLink(const std::vector<double>& confidence, int n, double joins) {
    // Kruskal from the strongest pair down: the last pair that joins two
    // parts is the weakest of the tree.
    std::vector<std::tuple<double, int, int>> pairs;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            // Either direction's confidence counts; pairs below joins never link.
            const double c = std::max(confidence[size_t(i * n + j)], confidence[size_t(j * n + i)]);
            if (c >= joins) pairs.emplace_back(c, i, j);
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return std::get<0>(x) > std::get<0>(y); });
    std::vector<int> part(static_cast<size_t>(n));
    std::iota(part.begin(), part.end(), 0);
    auto root = [&](int i) {
        while (part[size_t(i)] != i) i = part[size_t(i)] = part[size_t(part[size_t(i)])];
        return i;
    };
    WeakestLink weakest;
    for (const auto& [c, i, j] : pairs) {
        const int ri = root(i), rj = root(j);
        if (ri == rj) continue;
        part[size_t(ri)] = rj;
        // With 0.9 for (0,1), 0.5 for (1,2) and 0.4 for (0,2), the 0.4 pair finds both already
        // joined, so {1, 2, 0.5} is returned; with no joining pair the default WeakestLink is
        // returned.
        weakest = {i, j, c};
    }
    return weakest;
}
