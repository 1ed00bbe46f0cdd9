/*
 * Keeps recently decoded images in a short list, newest first, so an unchanged file asked for
 * again is not decoded twice. load matches path and stat identity; on a miss it reads the file
 * through one descriptor, decodes it, converts it to 8-bit BGRA and stores it at the front, while
 * seed stores an image the caller already has. One mutex guards the list and the decode count.
 */
#include "resultview/sourcecache.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileIdentity identityOf(const struct stat& st) {
    // Modification time in nanoseconds, so two writes in the same second differ where the file
    // system records finer times.
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                        int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Reads the whole regular file through one descriptor, so that the identity
// returned belongs to exactly the bytes returned.
bool readFile(const std::string& path, std::vector<uchar>& bytes, FileIdentity& identity) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG check then refuses anything
    // but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        identity = identityOf(st);
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        // Reads go on after a short read and retry on EINTR; an error or an early end, as for a
        // file shortened after fstat, leaves ok false.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identityOf(st);
}

cv::Mat toBgra8(const cv::Mat& decoded) {
    if (decoded.empty()) return {};
    cv::Mat eight = decoded;
    if (decoded.depth() != CV_8U) {
        // 16-bit values scale by 1/257, so 65535 becomes 255; floats are taken as 0 to 1 and scale
        // by 255; other depths convert unscaled.
        const double scale = decoded.depth() == CV_16U ? 1.0 / 257.0 : (decoded.depth() == CV_32F ? 255.0 : 1.0);
        decoded.convertTo(eight, CV_8U, scale);
    }
    cv::Mat bgra;
    switch (eight.channels()) {
    case 1: cv::cvtColor(eight, bgra, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(eight, bgra, cv::COLOR_BGR2BGRA); break;
    case 4: bgra = eight; break;
    default: return {};
    }
    return bgra;
}

SourceCache& SourceCache::shared() {
    static SourceCache cache;
    return cache;
}

cv::Mat SourceCache::load(const std::string& path) {
    // Held across the decode: a second caller for the same file waits and
    // then finds it decoded instead of decoding it again.
    std::scoped_lock lock(m_mutex);
    if (const auto id = fileIdentity(path)) {
        for (size_t i = 0; i < m_vEntries.size(); ++i) {
            if (m_vEntries[i].path == path && m_vEntries[i].identity == *id) {
                // Moves the hit to the front and keeps the others' order: [A, B, C] with a hit on
                // C becomes [C, A, B].
                std::rotate(m_vEntries.begin(), m_vEntries.begin() + long(i), m_vEntries.begin() + long(i) + 1);
                return m_vEntries.front().image;
            }
        }
    }
    std::vector<uchar> bytes;
    FileIdentity identity;
    if (!readFile(path, bytes, identity) || bytes.empty()) return {};
    cv::Mat image;
    try {
        image = toBgra8(cv::imdecode(bytes, cv::IMREAD_UNCHANGED));
    } catch (const cv::Exception&) {
        return {};
    }
    // Counted after each decode that did not throw, including one that gives no usable image.
    ++m_nDecodes;
    if (image.empty()) return {};
    store(Entry{path, identity, image});
    return image;
}

void SourceCache::seed(const std::string& path, const FileIdentity& identity, cv::Mat bgra) {
    CV_Assert(bgra.type() == CV_8UC4);
    std::scoped_lock lock(m_mutex);
    store(Entry{path, identity, std::move(bgra)});
}

void SourceCache::store(Entry entry) {
    // One entry per path: a new identity replaces the old entry, and the oldest beyond kMaxEntries
    // fall off the back.
    std::erase_if(m_vEntries, [&](const Entry& e) { return e.path == entry.path; });
    m_vEntries.insert(m_vEntries.begin(), std::move(entry));
    if (m_vEntries.size() > kMaxEntries) m_vEntries.resize(kMaxEntries);
}

void SourceCache::clear() {
    std::scoped_lock lock(m_mutex);
    m_vEntries.clear();
}

uint64_t SourceCache::decodeCount() const {
    std::scoped_lock lock(m_mutex);
    return m_nDecodes;
}
