#pragma once

#include <vector>

// What holds a group of photos together: of the pairs that join it (its
// maximum spanning tree over the pairs' match confidence), the pair with the
// lowest confidence. When the cameras of a group cannot be refined and that
// pair is weak, the photos most likely do not belong together at all.
struct WeakestLink {
    int a = -1, b = -1;        // indices into the group; -1 when fewer than two are joined
    double confidence = 0;
};

// `confidence` is an n x n matrix (row-major), confidence[i * n + j] the
// match confidence of photos i and j (either order; the larger counts).
// Pairs below `joins` do not join.
WeakestLink weakestLink(const std::vector<double>& confidence, int n, double joins);
