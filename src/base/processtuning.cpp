#include "base/processtuning.h"

#include <opencv2/core.hpp>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Marks a buffer that came from mmap and goes back with munmap.
constexpr int kMappedFlag = 0x48504D41;
// OpenCV's "step not given" marker for user-supplied data.
constexpr size_t kAutoStep = 0x7fffffff;

size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// A whole number of huge pages, starting on a huge-page boundary, so that the
// kernel can back all of it with 2 MB pages; nullptr when the mapping fails.
uchar* mapHugeAligned(size_t length) {
    void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = roundUp(start, kHugePage);
    const uintptr_t end = start + length + kHugePage;
    if (aligned > start) ::munmap(p, aligned - start);
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    // Without THP support this fails and the mapping simply uses small pages.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<uchar*>(aligned);
}

// OpenCV's standard allocator, except that large buffers get a huge-page
// mapping of their own. Stateless, so any thread may allocate and free.
class HugePageMatAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; i--) {
            if (step) {
                if (data0 && step[i] != kAutoStep) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= size_t(sizes[i]);
        }
        uchar* data = static_cast<uchar*>(data0);
        bool mapped = false;
        if (!data && total >= kHugePageAllocationThreshold) {
            data = mapHugeAligned(roundUp(total, kHugePage));
            mapped = data != nullptr;
        }
        if (!data) data = static_cast<uchar*>(cv::fastMalloc(total));
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
        if (mapped) u->allocatorFlags_ = kMappedFlag;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        CV_Assert(u->urefcount == 0);
        CV_Assert(u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            if (u->allocatorFlags_ == kMappedFlag) {
                ::munmap(u->origdata, roundUp(u->size, kHugePage));
            } else {
                cv::fastFree(u->origdata);
            }
            u->origdata = nullptr;
        }
        delete u;
    }
};

bool g_active = false;

bool transparentHugePagesOff() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(f, modes);
    // The mode in use is the bracketed one, e.g. "always [madvise] never".
    return modes.find("[never]") != std::string::npos;
}

}  // namespace

cv::MatAllocator* hugePageMatAllocator() {
    // Never destroyed: matrices may outlive main() in static objects.
    static HugePageMatAllocator* allocator = new HugePageMatAllocator;
    return allocator;
}

void tuneProcessForStitching() {
    if (g_active) return;
    const char* off = std::getenv("SEAMLINE_NO_HUGEPAGES");
    if (off && *off && std::strcmp(off, "0") != 0) return;
    if (transparentHugePagesOff()) return;
    cv::Mat::setDefaultAllocator(hugePageMatAllocator());
    g_active = true;
}

bool hugePageAllocatorActive() {
    return g_active;
}

double defaultMemoryLimit() {
    const double physical = double(::sysconf(_SC_PHYS_PAGES)) * double(::sysconf(_SC_PAGESIZE));
    return std::min(physical > 0 ? physical / 2 : 4e9, 8.0 * (1 << 30));
}
