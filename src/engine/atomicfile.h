#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Tells one version of a file from another: an atomic replace gives a new
// inode, a rewrite in place a new size or modification time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (symbolic links followed), or nothing
// when it cannot be looked at.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// Writes a whole file so that readers see either the old content or the new,
// never a half-written file: the bytes go to a new file in the same folder,
// which then replaces the target. A symbolic link at the target is replaced,
// not followed. Returns false and fills `error` (when given) on failure, and
// then leaves the target as it was. On success `written` (when given) gets the
// identity of the new file, taken before it went into place, so a file put
// there by someone else afterwards never passes for ours.
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* error = nullptr,
                         FileIdentity* written = nullptr);
