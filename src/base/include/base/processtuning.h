#pragma once

#include <cstddef>

namespace cv {
class MatAllocator;
}

// Process-wide memory set-up for stitching at full resolution.
//
// Composition allocates and frees many image buffers of tens to hundreds of
// megabytes. glibc maps each one fresh and the kernel faults it in 4 KB at a
// time, which costs about a third of the stitch in kernel time. Large
// matrices are therefore mapped on 2 MB boundaries and marked for transparent
// huge pages, so each is faulted in 2 MB at a time. Pixels are unchanged: the
// memory is fresh and zeroed either way.
//
// Call first thing in main(), before any OpenCV matrix exists, in every
// program that stitches (seamline-cli, the app). Setting SEAMLINE_NO_HUGEPAGES=1
// in the environment leaves the standard allocator in place.
void tuneProcessForStitching();

// Whether tuneProcessForStitching() put the huge-page allocator in place (not
// when disabled, or when the kernel has transparent huge pages switched off).
bool hugePageAllocatorActive();

// The allocator itself, for code that wants huge pages for a large buffer of
// its own whether or not the process was tuned.
cv::MatAllocator* hugePageMatAllocator();

// Matrices of at least this many bytes get their own 2 MB-aligned mapping.
// Smaller ones stay with malloc, whose heap reuses them without new faults:
// with 8 MB, mid-sized panoramas (a few megapixels) spent a third more time in
// the kernel mapping and zeroing fresh pages than without huge pages at all.
inline constexpr size_t kHugePageAllocationThreshold = size_t(32) << 20;

// The memory a stitch or an export may use unless told otherwise: half the
// physical memory, at most 8 GB.
double defaultMemoryLimit();
