#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// No private temporary directory could be made: the places tried, each with
// why it failed, so the person can be told where the app wanted to write.
class TemporaryDirectoryError : public std::runtime_error {
public:
    struct Attempt {
        std::string folder;
        std::string reason;   // strerror text, e.g. "Permission denied"
    };
    explicit TemporaryDirectoryError(std::vector<Attempt> attempts);
    const std::vector<Attempt>& attempts() const { return m_vAttempts; }

private:
    std::vector<Attempt> m_vAttempts;
};

// The per-user temporary directory, ending with '/'. It is private to the user
// (mode 0700, owned by them, not a symbolic link): by default
// $XDG_CACHE_HOME/seamline/tmp/ (~/.cache/seamline/tmp/). When that cannot be
// made safe, $TMPDIR/seamline-UID/ (or /tmp/...), the same for every run of
// the user; when that name is taken by someone else, a fresh private
// directory there for this run alone. Throws TemporaryDirectoryError when
// none works.
std::string temporaryDirectory();

// Forgets the directory chosen so far, so the next call decides anew
// (tests change XDG_CACHE_HOME between cases).
void resetTemporaryDirectory();

// This process's own folder inside the temporary directory ("run-PID/", mode
// 0700), so that two running copies of the app never share a working file.
// Made on first use. Throws std::runtime_error when it cannot be made.
std::string processTemporaryDirectory();

// Removes this process's folder and what is in it (a normal exit).
void removeProcessTemporaryDirectory();

// Removes the folders of earlier runs whose process is gone (a crash or a
// kill leaves them behind). Folders of running processes stay.
void removeStaleProcessDirectories();

// A folder of this process's own for working files in a shared folder such
// as $TMPDIR ("seamline-run-PID-XXXXXX", mode 0700): the command-line
// stitcher's strips. Throws std::runtime_error when it cannot be made.
std::string makeRunFolder(const std::string& parent);

// Removes, from `parent`, the run folders of this user whose process is gone
// (killed before it could remove its own). Others' folders and those of
// running processes stay.
void removeDeadRunFolders(const std::string& parent);
