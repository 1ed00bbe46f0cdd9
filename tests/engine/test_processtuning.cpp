/*
 * Checks what tuneProcessForStitching does to OpenCV's matrix allocation by reading the kernel's
 * reports under /proc. The fixture tunes the process before each test and skips the test when
 * hugePageAllocatorActive is false. The tests cover aligned huge-page mappings for large matrices,
 * freed mappings going back to the system, pixels equal to the standard allocator's, and writes
 * reaching memory the caller owns.
 */
#include "base/processtuning.h"
#include "support/testsupport.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VmFlags line of the mapping in /proc/self/smaps that holds `p`.
std::string vmFlagsOf(const void* p) {
    // Each smaps block opens with a hex 'lo-hi' header, and `inside` stays set until the next
    // header. An empty string comes back when no block holding the address has a VmFlags line.
    const auto addr = reinterpret_cast<uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        // The dash test stops keys that begin with hex letters, such as 'AnonHugePages:' (read as
        // 0xA, then 'n'), from passing as headers.
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = addr >= lo && addr < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

long vmSizeKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the spaces after 'VmSize:' and stops at ' kB'.
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
    }
    return -1;
}

class ProcessTuningTest : public ::testing::Test {
protected:
    void SetUp() override {
        tuneProcessForStitching();
        if (!hugePageAllocatorActive()) GTEST_SKIP() << "huge pages are switched off here";
    }
};

TEST_F(ProcessTuningTest, LargeMatricesGetAlignedHugePageMappings) {
    cv::Mat large(4000, 3000, CV_8UC3);   // 36 MB
    // 2 << 20 is a 2 MiB boundary (2,097,152 bytes).
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large.data) % (2 << 20), 0u);
    EXPECT_NE(vmFlagsOf(large.data).find(" hg"), std::string::npos) << vmFlagsOf(large.data);

    cv::Mat small(100, 100, CV_8UC3);
    EXPECT_EQ(vmFlagsOf(small.data).find(" hg"), std::string::npos) << "small matrices stay with malloc";
}

TEST_F(ProcessTuningTest, FreedMappingsGoBackToTheSystem) {
    const long before = vmSizeKb();
    for (int i = 0; i < 200; ++i) {
        // The view shares m's buffer, so each 64,000,000-byte block is released only when both are
        // destroyed.
        cv::Mat m(8000, 8000, CV_8UC1);   // 64 MB, never touched
        cv::Mat alias = m(cv::Rect(10, 10, 100, 100));
        ASSERT_FALSE(alias.empty());
    }
    // 200 leaked mappings would add 12.5 GB.
    EXPECT_LT(vmSizeKb() - before, 256 * 1024);
}

TEST_F(ProcessTuningTest, ResultsMatchTheStandardAllocator) {
    cv::Mat source(3000, 4000, CV_8UC3);   // 36 MB, 72 MB as 16-bit: over the threshold
    cv::randu(source, 0, 256);

    auto work = [&] {
        cv::Mat blurred, wide, grey;
        cv::GaussianBlur(source, blurred, cv::Size(5, 5), 1.5);
        blurred.convertTo(wide, CV_16S);
        cv::UMat through = wide.getUMat(cv::ACCESS_READ);   // the stitcher's path
        cv::UMat doubled;
        cv::add(through, through, doubled);
        cv::cvtColor(blurred, grey, cv::COLOR_BGR2GRAY);
        return std::make_pair(doubled.getMat(cv::ACCESS_READ).clone(), grey);
    };
    const auto tuned = work();
    // The tuned default is restored afterwards so later tests still allocate through it.
    cv::MatAllocator* const tuning = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(cv::Mat::getStdAllocator());
    const auto standard = work();
    cv::Mat::setDefaultAllocator(tuning);

    EXPECT_EQ(cv::norm(tuned.first, standard.first, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(tuned.second, standard.second, cv::NORM_INF), 0);
}

TEST_F(ProcessTuningTest, MatricesOverCallerMemoryAreLeftToTheCaller) {
    std::vector<uint8_t> bytes(size_t(16) << 20, 7);
    {
        // 16 << 20 bytes is exactly 4096 x 4096 pixels, and the UMat's writes reach `bytes` once
        // it is destroyed at the brace.
        cv::Mat view(4096, 4096, CV_8UC1, bytes.data());
        cv::UMat u = view.getUMat(cv::ACCESS_RW);
        u.setTo(9);
    }
    EXPECT_EQ(bytes.front(), 9);
    EXPECT_EQ(bytes.back(), 9);
}

}  // namespace
