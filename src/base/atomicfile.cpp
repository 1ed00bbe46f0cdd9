#include "base/atomicfile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kTemporaryMarker = ".seamline-";
// Leaves room for the marker, the process id and the random part in NAME_MAX.
constexpr size_t kMaxNameInTemporary = 200;
constexpr int kMaxLinkHops = 40;

// umask() can only be read by changing it, which races with other threads.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

bool failErrno(std::string* error, int err) {
    return fail(error, std::strerror(err));
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes temporary files of ours in `folder` whose writer has died: its
// process is gone and nobody holds the lock it took while writing. A process
// that still runs (or a process id in use again) keeps its file.
void removeStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const long self = long(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        long pid = 0;
        if (!isAtomicWriteTemporary(entry->d_name, &pid) || pid == self) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

bool writeAll(int fd, const void* data, size_t size, int* err) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

// Makes the rename itself durable. Some file systems refuse to sync a
// folder; the file is in place by then either way, so that is no failure.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool isAtomicWriteTemporary(const std::string& name, long* pid) {
    // ".NAME.seamline-PID-XXXXXX"
    if (name.size() < 2 || name[0] != '.') return false;
    const size_t marker = name.rfind(kTemporaryMarker);
    if (marker == std::string::npos || marker == 0) return false;
    const size_t digits = marker + std::strlen(kTemporaryMarker);
    const size_t dash = name.find('-', digits);
    if (dash == std::string::npos || dash == digits || name.size() - dash - 1 != 6) return false;
    for (size_t i = dash + 1; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    long value = 0;
    for (size_t i = digits; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || dash - digits > 9) return false;
        value = value * 10 + (name[i] - '0');
    }
    if (pid) *pid = value;
    return true;
}

std::string resolveWriteTarget(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(size_t(PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return {};
        target.resize(size_t(n));
        // A relative link is relative to the folder that holds it.
        current = target.front() == '/' ? target : folderOf(current) + "/" + target;
    }
    errno = ELOOP;
    return {};
}

AtomicFileWriter::AtomicFileWriter(const std::string& path, SymbolicLink links, Durability durability)
    : m_path(path), m_links(links), m_durability(durability) {}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

bool AtomicFileWriter::open(std::string* error) {
    if (!m_temporary.empty()) return true;
    if (m_path.empty()) return failErrno(error, ENOENT);
    m_target = m_links == SymbolicLink::WriteThrough ? resolveWriteTarget(m_path) : m_path;
    if (m_target.empty()) return failErrno(error, errno);

    m_mode = 0666 & ~currentUmask();
    struct stat existing {};
    const int looked = m_links == SymbolicLink::WriteThrough ? ::stat(m_target.c_str(), &existing)
                                                             : ::lstat(m_target.c_str(), &existing);
    if (looked == 0 && S_ISLNK(existing.st_mode)) {
        // Replaced like any file; what it points to is none of our business.
    } else if (looked == 0) {
        // Renaming over a device or a pipe would replace it with a plain file.
        if (!S_ISREG(existing.st_mode)) return fail(error, "not a regular file; it was left as it is");
        // A file its owner made read-only is not replaced behind their back,
        // as QSaveFile refuses it too. The effective rights decide, so root
        // still may, as with any write.
        if (::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
            return fail(error, "write-protected; it was left as it is");
        m_mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failErrno(error, errno);
    }

    const std::string folder = folderOf(m_target);
    removeStaleTemporaries(folder);
    std::string tmp = folder + "/." + nameOf(m_target).substr(0, kMaxNameInTemporary) + kTemporaryMarker +
                      std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return failErrno(error, errno);
    // Held while writing: a later cleaner never takes a file being written.
    ::flock(fd, LOCK_EX | LOCK_NB);
    m_nFd = fd;
    m_temporary = tmp;
    m_nError = 0;
    return true;
}

bool AtomicFileWriter::write(const void* data, size_t size, std::string* error) {
    if (m_nFd < 0) return failErrno(error, EBADF);
    if (!m_nError) writeAll(m_nFd, data, size, &m_nError);
    return m_nError ? failErrno(error, m_nError) : true;
}

bool AtomicFileWriter::commit(std::string* error, FileIdentity* written, const std::function<bool()>& proceed) {
    if (m_nFd < 0) return failErrno(error, EBADF);
    int err = m_nError;
    if (!err && ::fchmod(m_nFd, m_mode) != 0) err = errno;
    if (!err && m_durability == Durability::Synced && ::fsync(m_nFd) != 0) err = errno;
    struct stat opened {};
    if (written && !err && ::fstat(m_nFd, &opened) != 0) err = errno;
    if (::close(m_nFd) != 0 && !err) err = errno;
    m_nFd = -1;
    // Taken after close (a network file system may set the time only then) and
    // before the rename, which keeps inode and modification time.
    std::optional<FileIdentity> closed;
    if (written && !err && !(closed = fileIdentity(m_temporary))) err = errno;
    if (written && !err && (closed->inode != uint64_t(opened.st_ino) || closed->device != uint64_t(opened.st_dev)))
        err = EAGAIN;
    if (!err && proceed && !proceed()) {
        discard();
        return fail(error, "cancelled");
    }
    if (!err && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) err = errno;
    if (err) {
        discard();
        return failErrno(error, err);
    }
    m_temporary.clear();
    if (m_durability == Durability::Synced) syncFolder(folderOf(m_target));
    if (written) *written = *closed;
    return true;
}

void AtomicFileWriter::discard() {
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* error,
                         FileIdentity* written, SymbolicLink links, Durability durability,
                         const std::function<bool()>& proceed) {
    AtomicFileWriter file(path, links, durability);
    return file.open(error) && file.write(data, size, error) && file.commit(error, written, proceed);
}
