#pragma once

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

enum class ReadFileError { None, NotFound, PermissionDenied, NotAFile, Io };

// Reads the whole regular file at `path` (raw bytes, any encoding) through one
// descriptor, so that `identity` belongs to exactly the bytes read. Anything
// but a regular file is refused before reading: a named pipe cannot block.
ReadFileError readRegularFile(const std::string& path, std::string& bytes, FileIdentity* identity = nullptr);
