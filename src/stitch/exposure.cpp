/*
 * Finds a gain for each block of each warped photo so that overlapping blocks agree in brightness,
 * weighing that against keeping gains near 1, and solves one sparse system over the blocks of all
 * photos together. feed cuts each photo into a grid of blocks placed in canvas coordinates and
 * measures every pair of meeting blocks from meeting photos, in parallel. It then builds and
 * solves the normal equations with an LDLT factorisation and turns each photo's block gains into a
 * small grid, smoothed twice. apply scales an 8-bit photo by its grid stretched to the photo's
 * size. apply reads the grids that feed or setMatGains left, and getMatGains and setMatGains copy
 * the grids out and in.
 */
#include "stitch/exposure.h"

#include "base/taskrunner.h"

#include <Eigen/Sparse>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/util.hpp>

#include <cmath>

namespace {

// OpenCV's weights: how much the gains should agree in overlaps (alpha)
// against how close they should stay to 1 (beta).
constexpr double kAlpha = 0.01;
constexpr double kBeta = 100;

// One cell of a photo's grid, tagged with the photo's index. The blocks of each photo are stored
// contiguously in row-major order, and the gain grids rely on that order.
struct Block {
    int image;
    cv::Rect rect;   // in canvas coordinates
};

// What two overlapping blocks tell about each other: how many pixels both
// cover, and the mean intensity of each over them.
struct Overlap {
    int i, j;            // block indices, i <= j
    int shared;          // pixels both cover
    int count;           // the same, at least 1, as OpenCV counts it
    // The mean length of each block's RGB vector over the shared pixels. Both stay 0 when no pixel
    // is shared.
    double meanI, meanJ;
};

// The blocks a photo is cut into: as many as blocks of the given size need,
// each of the same size but the last in a row or column.
cv::Size blocksPer(cv::Size image, int blockWidth, int blockHeight) {
    // Example: a width of 100 with blocks 32 wide needs 4 columns.
    return {(image.width + blockWidth - 1) / blockWidth, (image.height + blockHeight - 1) / blockHeight};
}

// Counts the pixels of roi where each mask equals exactly its photo's level, and sums each photo's
// RGB vector length there. roi is in canvas coordinates and is shifted into each photo by that
// photo's corner. Both images are read as CV_8UC3.
Overlap measure(int ia, int ib, const cv::Rect& roi, const cv::Mat& imageA, const cv::Mat& imageB,
                const cv::Mat& maskA, const cv::Mat& maskB, cv::Point cornerA, cv::Point cornerB, uchar levelA,
                uchar levelB) {
    const cv::Rect inA = roi - cornerA, inB = roi - cornerB;
    const cv::Mat subA = imageA(inA), subB = imageB(inB), mA = maskA(inA), mB = maskB(inB);
    int count = 0;
    double sumA = 0, sumB = 0;
    for (int y = 0; y < roi.height; ++y) {
        const cv::Point3_<uchar>* r1 = subA.ptr<cv::Point3_<uchar>>(y);
        const cv::Point3_<uchar>* r2 = subB.ptr<cv::Point3_<uchar>>(y);
        const uchar* m1 = mA.ptr<uchar>(y);
        const uchar* m2 = mB.ptr<uchar>(y);
        for (int x = 0; x < roi.width; ++x) {
            if (m1[x] != levelA || m2[x] != levelB) continue;
            ++count;
            sumA += std::sqrt(double(r1[x].x * r1[x].x + r1[x].y * r1[x].y + r1[x].z * r1[x].z));
            sumB += std::sqrt(double(r2[x].x * r2[x].x + r2[x].y * r2[x].y + r2[x].z * r2[x].z));
        }
    }
    // shared keeps the true count for the joined test in feed. count is at least 1, so the means
    // never divide by zero, and such an overlap still weighs as one pixel in the system.
    Overlap o{ia, ib, count, std::max(1, count), 0, 0};
    if (count > 0) {
        o.meanI = sumA / o.count;
        o.meanJ = sumB / o.count;
    }
    return o;
}

}  // namespace

void SparseBlocksGainCompensator::feed(const std::vector<cv::Point>& corners, const std::vector<cv::UMat>& images,
                                       const std::vector<std::pair<cv::UMat, uchar>>& masks) {
    CV_Assert(corners.size() == images.size() && images.size() == masks.size());
    const int n = int(images.size());
    std::vector<cv::Mat> image(static_cast<size_t>(n)), mask(static_cast<size_t>(n));
    std::vector<cv::Size> perImage(static_cast<size_t>(n));
    std::vector<int> firstBlock(size_t(n) + 1, 0);
    std::vector<Block> blocks;
    for (int k = 0; k < n; ++k) {
        image[size_t(k)] = images[size_t(k)].getMat(cv::ACCESS_READ);
        mask[size_t(k)] = masks[size_t(k)].first.getMat(cv::ACCESS_READ);
        CV_Assert(image[size_t(k)].type() == CV_8UC3);
        const cv::Size size = image[size_t(k)].size();
        const cv::Size per = blocksPer(size, m_blockWidth, m_blockHeight);
        perImage[size_t(k)] = per;
        // The real block size spreads the photo evenly: 100 pixels in 4 columns gives blocks 25
        // wide rather than 32, so only the last block in a row or column can be smaller.
        const int bw = (size.width + per.width - 1) / per.width, bh = (size.height + per.height - 1) / per.height;
        firstBlock[size_t(k)] = int(blocks.size());
        for (int by = 0; by < per.height; ++by)
            for (int bx = 0; bx < per.width; ++bx) {
                const cv::Point tl(bx * bw, by * bh);
                const cv::Point br(std::min(tl.x + bw, size.width), std::min(tl.y + bh, size.height));
                // Blocks are stored in canvas coordinates so blocks of different photos can be
                // intersected directly.
                blocks.push_back({k, cv::Rect(tl, br) + corners[size_t(k)]});
            }
    }
    // This sentinel lets firstBlock[k] to firstBlock[k + 1] bound photo k's blocks, including the
    // last photo's.
    firstBlock[size_t(n)] = int(blocks.size());

    // Pairs of photos whose rectangles meet (a photo with itself included),
    // then the blocks of each that meet, on every core.
    std::vector<std::pair<int, int>> photoPairs;
    for (int a = 0; a < n; ++a)
        for (int b = a; b < n; ++b) {
            cv::Rect roi;
            if (cv::detail::overlapRoi(corners[size_t(a)], corners[size_t(b)], image[size_t(a)].size(),
                                       image[size_t(b)].size(), roi))
                photoPairs.emplace_back(a, b);
        }
    std::vector<std::vector<Overlap>> found(photoPairs.size());
    runTasks(int(photoPairs.size()), 0, [&](int p) {
        const auto [a, b] = photoPairs[size_t(p)];
        for (int i = firstBlock[size_t(a)]; i < firstBlock[size_t(a) + 1]; ++i) {
            // For a photo with itself, only each block against itself is measured, which gives the
            // block's own covered pixels. For two photos, every block of a meets every block of b,
            // and since a < b, i < j holds.
            const int jFrom = a == b ? i : firstBlock[size_t(b)];
            const int jTo = a == b ? i + 1 : firstBlock[size_t(b) + 1];
            for (int j = jFrom; j < jTo; ++j) {
                const cv::Rect roi = blocks[size_t(i)].rect & blocks[size_t(j)].rect;
                if (roi.empty()) continue;
                found[size_t(p)].push_back(measure(i, j, roi, image[size_t(a)],
                                                   image[size_t(b)], mask[size_t(a)], mask[size_t(b)],
                                                   corners[size_t(a)], corners[size_t(b)], masks[size_t(a)].second,
                                                   masks[size_t(b)].second));
            }
        }
    });

    // A block that shares pixels with no other block keeps gain 1 and stays
    // out of the system, as in OpenCV.
    const int nBlocks = int(blocks.size());
    std::vector<char> joined(static_cast<size_t>(nBlocks), 0);
    for (const std::vector<Overlap>& list : found)
        for (const Overlap& o : list)
            if (o.i != o.j && o.shared > 0) joined[size_t(o.i)] = joined[size_t(o.j)] = 1;
    // Only joined blocks get a column in the system, numbered in block order.
    std::vector<int> unknown(static_cast<size_t>(nBlocks), -1);
    int nUnknowns = 0;
    for (int i = 0; i < nBlocks; ++i)
        if (joined[size_t(i)]) unknown[size_t(i)] = nUnknowns++;

    std::vector<Eigen::Triplet<double>> terms;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(nUnknowns);
    auto add = [&](int row, int col, double v) { terms.emplace_back(row, col, v); };
    for (const std::vector<Overlap>& list : found) {
        for (const Overlap& o : list) {
            const int ui = unknown[size_t(o.i)], uj = unknown[size_t(o.j)];
            if (o.i == o.j) {
                if (ui < 0) continue;
                // A block's own term pulls its gain towards 1, weighted by kBeta times its covered
                // pixels.
                rhs(ui) += kBeta * o.count;
                add(ui, ui, kBeta * o.count);
                continue;
            }
            // Both directions of the pair, as OpenCV sums row i over every j.
            if (ui >= 0 && uj >= 0) {
                rhs(ui) += kBeta * o.count;
                rhs(uj) += kBeta * o.count;
                // The alpha terms pull the pair towards gi * meanI equal to gj * meanJ, weighted
                // by the overlap. The kBeta terms pull each gain towards 1; both rows of the pair
                // get their share.
                add(ui, ui, kBeta * o.count + 2 * kAlpha * o.meanI * o.meanI * o.count);
                add(uj, uj, kBeta * o.count + 2 * kAlpha * o.meanJ * o.meanJ * o.count);
                add(ui, uj, -2 * kAlpha * o.meanI * o.meanJ * o.count);
                add(uj, ui, -2 * kAlpha * o.meanJ * o.meanI * o.count);
            } else if (ui >= 0) {
                rhs(ui) += kBeta * o.count;
                add(ui, ui, kBeta * o.count + 2 * kAlpha * o.meanI * o.meanI * o.count);
            } else if (uj >= 0) {
                rhs(uj) += kBeta * o.count;
                add(uj, uj, kBeta * o.count + 2 * kAlpha * o.meanJ * o.meanJ * o.count);
            }
        }
    }
    std::vector<double> gains(static_cast<size_t>(nBlocks), 1.0);
    if (nUnknowns > 0) {
        Eigen::SparseMatrix<double> A(nUnknowns, nUnknowns);
        A.setFromTriplets(terms.begin(), terms.end());
        const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
        // If factorisation fails, every gain stays 1. A non-finite entry in the solution leaves
        // that block's gain at 1.
        if (solver.info() == Eigen::Success) {
            const Eigen::VectorXd x = solver.solve(rhs);
            for (int i = 0; i < nBlocks; ++i)
                if (unknown[size_t(i)] >= 0 && std::isfinite(x(unknown[size_t(i)]))) gains[size_t(i)] = x(unknown[size_t(i)]);
        }
    }

    // Gain maps a value per block, smoothed twice, as OpenCV's.
    m_gainMaps.assign(static_cast<size_t>(n), cv::Mat());
    const cv::Mat_<float> kernel = (cv::Mat_<float>(1, 3) << 0.25f, 0.5f, 0.25f);
    for (int k = 0; k < n; ++k) {
        // The grid's row-major order matches the order blocks were created in, so b walks photo
        // k's gains in place.
        cv::Mat_<float> map(perImage[size_t(k)]);
        int b = firstBlock[size_t(k)];
        for (int y = 0; y < map.rows; ++y)
            for (int x = 0; x < map.cols; ++x) map(y, x) = float(gains[size_t(b++)]);
        // The separable 0.25, 0.5, 0.25 kernel is applied in place twice along both axes, with
        // OpenCV's default border.
        for (int pass = 0; pass < 2; ++pass) cv::sepFilter2D(map, map, CV_32F, kernel, kernel);
        m_gainMaps[size_t(k)] = map;
    }
}

void SparseBlocksGainCompensator::apply(int index, cv::Point, cv::InputOutputArray imageArray, cv::InputArray) {
    CV_Assert(imageArray.type() == CV_8UC3);
    cv::Mat gain;
    const cv::Mat& map = m_gainMaps[size_t(index)];
    // The grid is stretched bilinearly to the photo's size. Each channel is then multiplied by its
    // pixel's gain and clamped to 0..255.
    if (map.size() == imageArray.size()) gain = map;
    else cv::resize(map, gain, imageArray.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat image = imageArray.getMat();
    for (int y = 0; y < image.rows; ++y) {
        const float* g = gain.ptr<float>(y);
        cv::Point3_<uchar>* row = image.ptr<cv::Point3_<uchar>>(y);
        for (int x = 0; x < image.cols; ++x) {
            row[x].x = cv::saturate_cast<uchar>(row[x].x * g[x]);
            row[x].y = cv::saturate_cast<uchar>(row[x].y * g[x]);
            row[x].z = cv::saturate_cast<uchar>(row[x].z * g[x]);
        }
    }
}

void SparseBlocksGainCompensator::getMatGains(std::vector<cv::Mat>& gains) {
    gains.clear();
    // These are deep copies, so changing the returned grids leaves the compensator's grids
    // untouched.
    for (const cv::Mat& m : m_gainMaps) gains.push_back(m.clone());
}

void SparseBlocksGainCompensator::setMatGains(std::vector<cv::Mat>& gains) {
    m_gainMaps.clear();
    // These are deep copies, so the caller's matrices can change later without affecting the
    // gains.
    for (const cv::Mat& m : gains) m_gainMaps.push_back(m.clone());
}
