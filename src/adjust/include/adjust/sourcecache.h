#pragma once

#include "base/fileio.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Decoded images of files, kept while the file stays the same, so that
// re-running the adjustment chain after every slider move does not decode the
// PNG each time while still starting from the file's current content.
// Thread-safe. Images are 8-bit BGRA and shared: never write into them.
class SourceCache {
public:
    // The one cache that the app's views and the stitch job share.
    static SourceCache& shared();

    // The file's pixels as 8-bit BGRA (alpha 255 where the file has none),
    // decoded only when the file's identity changed since the last call.
    // Empty when the file is missing or cannot be decoded. Running out of
    // memory (std::bad_alloc, or std::length_error for a file too large to
    // hold) is the caller's to report and reaches it as such.
    cv::Mat load(const std::string& path);

    // Hands the cache an image already decoded (or just written) for the file
    // at `path` in the version `identity`, so that the next load() needs no decode.
    void seed(const std::string& path, const FileIdentity& identity, cv::Mat bgra);

    // Forgets every image (a new stitch wants the memory).
    void clear();
    // Bytes of the images the cache holds.
    size_t heldBytes() const;

    // How many times a file was actually decoded; for tests and benchmarks.
    uint64_t decodeCount() const;

private:
    struct Entry {
        std::string path;
        FileIdentity identity;
        cv::Mat image;
    };
    void store(Entry entry);

    // Two entries: the current result and one more, e.g. a file being replaced.
    static constexpr size_t kMaxEntries = 2;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_vEntries;   // most recently used first
    uint64_t m_nDecodes = 0;
};

// 8-bit BGRA from any image OpenCV decodes (grey, BGR, BGRA, 16-bit; a
// 16-bit one dithered: ditheredToEightBits).
cv::Mat toBgra8(const cv::Mat& decoded);
