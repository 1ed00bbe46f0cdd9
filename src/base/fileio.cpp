/*
 * Reads files and reports their identity (device, inode, size, modification time), always taken
 * from a single stat result. readRegularFile stats the path before opening and fstats the
 * descriptor afterwards, because the path may be replaced in between. Errors from stat or open
 * become PermissionDenied only for EACCES and EPERM, and NotFound for anything else.
 */
#include "base/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                        int64_t(st.st_mtim.tv_nsec)};
}

ReadFileError errorOf(int err) {
    return err == EACCES || err == EPERM ? ReadFileError::PermissionDenied : ReadFileError::NotFound;
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

ReadFileError readRegularFile(const std::string& path, std::string& bytes, FileIdentity* identity) {
    struct stat st {};
    // stat() first: opening a FIFO, even without blocking, is not ours to do.
    if (::stat(path.c_str(), &st) != 0) return errorOf(errno);
    if (!S_ISREG(st.st_mode)) return ReadFileError::NotAFile;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errorOf(errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadFileError::NotAFile;
    }
    if (identity) *identity = identityOf(st);
    bytes.assign(size_t(st.st_size), '\0');
    size_t done = 0;
    ReadFileError result = ReadFileError::None;
    // Reads up to the size fstat gave. EINTR retries, any other error marks Io, and a zero read
    // (the file shrank) stops early, so the resize below keeps only the bytes actually read.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = ReadFileError::Io;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    bytes.resize(done);
    return result;
}
