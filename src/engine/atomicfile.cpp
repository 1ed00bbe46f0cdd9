/*
 * Writes a buffer to a uniquely named temporary file beside the target, gives it the mode a fresh
 * file would get under the process umask, and optionally records its identity. It then asks
 * `proceed` and renames the temporary file over the target. Every failure removes the temporary
 * file, and `fail` turns errno into the error text.
 */
#include "engine/atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// umask() can only be read by changing it, which races with other threads.
mode_t currentUmask() {
    // Reads the octal "Umask:" field, e.g. "Umask:\t0027" gives 027, so the file becomes 0640.
    // With no such line it falls back to 022.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

bool fail(std::string* error, int err) {
    if (error) *error = std::strerror(err);
    return false;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* error,
                         FileIdentity* written, const std::function<bool()>& proceed) {
    // mkostemp overwrites the XXXXXX in place, so `tmp` then holds the real name. Keeping it in
    // the target's folder lets rename stay within one file system.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, errno);

    const char* p = static_cast<const char*>(data);
    size_t left = size;
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as EIO, so the loop cannot spin forever.
        if (n <= 0) { err = n < 0 ? errno : EIO; break; }
        p += n;
        left -= size_t(n);
    }
    if (!err && ::fchmod(fd, 0666 & ~currentUmask()) != 0) err = errno;
    struct stat opened {};
    if (written && !err && ::fstat(fd, &opened) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // Taken after close (a network file system may set the time only then) and
    // before the rename, which keeps inode and modification time.
    std::optional<FileIdentity> closed;
    if (written && !err && !(closed = fileIdentity(tmp))) err = errno;
    // If the name no longer leads to the file that was written, EAGAIN is reported rather than
    // recording another file's identity.
    if (written && !err && (closed->inode != uint64_t(opened.st_ino) || closed->device != uint64_t(opened.st_dev)))
        err = EAGAIN;
    // Cancelling reports "cancelled" rather than an errno text.
    if (!err && proceed && !proceed()) {
        ::unlink(tmp.c_str());
        if (error) *error = "cancelled";
        return false;
    }
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return fail(error, err);
    }
    if (written) *written = *closed;
    return true;
}
