#include "base/tempdir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_mutex;
std::string g_dir;

// Creates `path` as a directory of ours with mode 0700 if it is missing, and
// accepts it only when it is a real directory that we own and nobody else can
// enter. lstat() so that a planted symbolic link is refused, not followed.
// Fails with errno set.
bool makePrivateDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// Parents may be shared (/tmp) or the user's own (~/.cache); they only need to exist.
bool makeParents(const std::string& path) {
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) {
        const std::string parent = path.substr(0, at);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string chooseDir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string base;
    if (cache && cache[0] == '/') base = cache;
    else if (home && home[0] == '/') base = std::string(home) + "/.cache";

    std::vector<TemporaryDirectoryError::Attempt> attempts;
    if (!base.empty()) {
        const std::string app = base + "/seamline";
        const std::string dir = app + "/tmp";
        if (makeParents(app + "/") && makePrivateDir(app) && makePrivateDir(dir)) return dir + "/";
        attempts.push_back({dir, std::strerror(errno)});
    }

    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = tmp && tmp[0] == '/' ? tmp : "/tmp";
    // One folder per user, the same for every run: runs find each other's
    // socket there, and the next start clears what a crashed run left.
    const std::string own = parent + "/seamline-" + std::to_string(long(::geteuid()));
    if (makePrivateDir(own)) return own + "/";
    // Someone else holds that name: a fresh folder for this run alone.
    std::string pattern = parent + "/seamline-XXXXXX";
    if (::mkdtemp(pattern.data())) return pattern + "/";
    attempts.push_back({parent, std::strerror(errno)});
    throw TemporaryDirectoryError(std::move(attempts));
}

}  // namespace

TemporaryDirectoryError::TemporaryDirectoryError(std::vector<Attempt> attempts)
    : std::runtime_error("no private temporary directory could be created"), m_vAttempts(std::move(attempts)) {}

std::string temporaryDirectory() {
    std::scoped_lock lock(g_mutex);
    // Checked again on every call: the directory may have been removed or
    // replaced since it was chosen.
    if (!g_dir.empty() && makePrivateDir(g_dir.substr(0, g_dir.size() - 1))) return g_dir;
    g_dir = chooseDir();
    return g_dir;
}

void resetTemporaryDirectory() {
    std::scoped_lock lock(g_mutex);
    g_dir.clear();
}

namespace {

constexpr const char* kRunPrefix = "run-";

std::string runDirName(long pid) {
    return kRunPrefix + std::to_string(pid);
}

// Deletes a folder we made and its files; never follows a link out of it.
void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

std::string processTemporaryDirectory() {
    const std::string dir = temporaryDirectory() + runDirName(long(::getpid()));
    if (!makePrivateDir(dir)) throw std::runtime_error("the working folder " + dir + " could not be made");
    return dir + "/";
}

void removeProcessTemporaryDirectory() {
    std::string base;
    {
        std::scoped_lock lock(g_mutex);
        base = g_dir;
    }
    if (!base.empty()) removeTree(base + runDirName(long(::getpid())));
}

void removeStaleProcessDirectories() {
    const std::string base = temporaryDirectory();
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kRunPrefix, 0) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + 4, &end, 10);
        if (pid <= 0 || !end || *end != '\0' || pid == long(::getpid())) continue;
        // Gone for good only when no process has the number (EPERM: someone else's, alive).
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) stale.push_back(base + name);
    }
    ::closedir(dir);
    for (const std::string& path : stale) removeTree(path);
}

namespace {

constexpr const char* kSharedRunPrefix = "seamline-run-";

}  // namespace

std::string makeRunFolder(const std::string& parent) {
    std::string pattern = parent + "/" + kSharedRunPrefix + std::to_string(long(::getpid())) + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a working folder in " + parent + ": " + std::strerror(errno));
    return pattern;
}

void removeDeadRunFolders(const std::string& parent) {
    DIR* dir = ::opendir(parent.c_str());
    if (!dir) return;
    const size_t prefix = std::strlen(kSharedRunPrefix);
    std::vector<std::string> dead;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix, kSharedRunPrefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix, &end, 10);
        if (pid <= 0 || !end || *end != '-' || pid == long(::getpid())) continue;
        // Ours, a real folder (never a link out of the shared folder), its process gone.
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) dead.push_back(parent + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& path : dead) removeTree(path);
}
