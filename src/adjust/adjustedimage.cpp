#include "adjust/adjustedimage.h"

#include "adjust/filterchain.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sys/mman.h>

namespace {

// Buffers of the pool come in 2 MiB pages where the kernel allows it: a fresh
// 100 MB image then costs some fifty page faults instead of twenty-five
// thousand, which on a virtual machine is the difference between a few
// milliseconds and a few hundred on the first slider move.
std::atomic<size_t> g_nLiveBytes{0};

class HugePageAllocator final : public cv::MatAllocator {
public:
    static constexpr size_t kHugePage = size_t(2) << 20;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        CV_Assert(!data0);
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) step[i] = total;
            total *= size_t(sizes[i]);
        }
        const size_t rounded = (total + kHugePage - 1) / kHugePage * kHugePage;
        void* data = std::aligned_alloc(kHugePage, std::max(rounded, kHugePage));
        if (!data) throw std::bad_alloc();
        ::madvise(data, rounded, MADV_HUGEPAGE);   // advice only: ignored where unsupported
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(data);
        u->size = total;
        g_nLiveBytes += total;
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        g_nLiveBytes -= u->size;
        std::free(u->origdata);
        delete u;
    }
};

cv::MatAllocator* hugePageAllocator() {
    static HugePageAllocator allocator;
    return &allocator;
}

}  // namespace

cv::Mat MatPool::acquire(cv::Size size, int type) {
    for (cv::Mat& m : m_vMats) {
        if (m.size() == size && m.type() == type && isFree(m)) return m;
    }
    cv::Mat fresh;
    fresh.allocator = hugePageAllocator();
    fresh.create(size, type);
    if (m_vMats.size() >= kMaxBuffers) {
        const auto spare = std::find_if(m_vMats.begin(), m_vMats.end(), isFree);
        if (spare != m_vMats.end()) m_vMats.erase(spare);
    }
    if (m_vMats.size() < kMaxBuffers) m_vMats.push_back(fresh);
    return fresh;
}

void MatPool::releaseFree() {
    std::erase_if(m_vMats, isFree);
}

size_t MatPool::bytes() const {
    size_t total = 0;
    for (const cv::Mat& m : m_vMats) total += m.total() * m.elemSize();
    return total;
}

size_t pooledImageBytes() {
    return g_nLiveBytes.load();
}

bool MatPool::isFree(const cv::Mat& m) {
    // A reference count of 1: only the pool holds the buffer.
    return m.u && m.u->refcount == 1;
}

std::vector<cv::Mat> buildReductions(const cv::Mat& full, MatPool* pool) {
    std::vector<cv::Mat> levels;
    cv::Mat previous = full;
    while (std::max(previous.cols, previous.rows) / 2 >= kMinReducedSide && std::min(previous.cols, previous.rows) >= 2) {
        // An even-sized source keeps the exact 2:1 fast path; the odd last
        // row or column is dropped, which no one sees at half size.
        const cv::Size half(previous.cols / 2, previous.rows / 2);
        cv::Mat next = pool ? pool->acquire(half, previous.type()) : cv::Mat(half, previous.type());
        cv::resize(previous(cv::Rect(0, 0, half.width * 2, half.height * 2)), next, half, 0, 0, cv::INTER_AREA);
        levels.push_back(next);
        previous = next;
    }
    return levels;
}

AdjustedImage adjustForDisplay(const cv::Mat& source, const AdjustmentParams& params, MatPool* pool) {
    AdjustedImage image;
    if (source.empty()) return image;
    const bool reduce = std::max(source.cols, source.rows) / 2 >= kMinReducedSide && std::min(source.cols, source.rows) >= 2;
    if (isNeutral(params) || !reduce) {
        image.full = applyAdjustments(source, params, pool && !isNeutral(params) ? pool->acquire(source.size(), source.type()) : cv::Mat());
        image.reduced = buildReductions(image.full, pool);
        return image;
    }
    // The first halving rides along with the chain, while the rows are in the cache.
    cv::Mat half = pool ? pool->acquire({source.cols / 2, source.rows / 2}, source.type()) : cv::Mat();
    image.full = applyAdjustmentsAndHalve(source, params, pool ? pool->acquire(source.size(), source.type()) : cv::Mat(), half);
    image.reduced = buildReductions(half, pool);
    image.reduced.insert(image.reduced.begin(), half);
    return image;
}
