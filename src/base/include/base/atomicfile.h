#pragma once

#include "base/fileio.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

// Whether the new content is flushed to the disk before it replaces the old.
enum class Durability {
    Synced,     // file, then folder: a crash right after leaves old or new, never nothing
    Unsynced,   // for scratch files that a crash may lose
};

// What a symbolic link at the target means.
enum class SymbolicLink {
    // The link is replaced by the new file. For files in a private folder of
    // our own, where a planted link must never send the bytes elsewhere.
    Replace,
    // The file the link names gets the new content and the link stays, as a
    // person saving over a link expects (QSaveFile does the same).
    WriteThrough,
};

// Writes a whole file so that readers see either the old content or the new,
// never a half-written file, as QSaveFile does:
// - the bytes go to a new file in the target's folder, are synced, and the
//   new file is then renamed over the target (and the folder synced);
// - a symbolic link is replaced or written through, as `links` says;
// - an existing target keeps its permission bits; a new one gets 0666 less
//   the umask;
// - an existing target that is not a regular file (a device such as
//   /dev/null, a named pipe, a folder) is refused, and nothing is written.
//   QSaveFile in Qt 6.4 replaces a pipe, and as root even /dev/null, with a
//   plain file.
// - an existing target that the writer may not write to (write-protected) is
//   refused too, as QSaveFile refuses it.
// The temporary file is named ".NAME.seamline-PID-XXXXXX"; ones left by a
// process that died before it could rename or remove its own (kill -9, a
// power cut) are removed by the next write into that folder.
// Returns false and fills `error` (when given) on failure, and then leaves
// the target as it was. On success `written` (when given) gets the identity
// of the new file, taken before it went into place, so a file put there by
// someone else afterwards never passes for ours.
// `proceed`, when given, is asked just before the new file goes into place;
// false leaves the target as it was (the error says "cancelled").
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* error = nullptr,
                         FileIdentity* written = nullptr, SymbolicLink links = SymbolicLink::Replace,
                         Durability durability = Durability::Synced, const std::function<bool()>& proceed = {});

// writeFileAtomically for a file written in pieces (an image encoded strip
// by strip): the same rules, the same temporary file, the same checks.
// Nothing shows at the target until commit(); an object destroyed before
// that removes its temporary file and leaves the target as it was.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& path, SymbolicLink links = SymbolicLink::Replace,
                              Durability durability = Durability::Synced);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Checks the target (a device or pipe is refused) and creates the
    // temporary file. False, with `error`, when it cannot be written.
    bool open(std::string* error = nullptr);
    // The temporary file's descriptor (-1 unless open), for positioned
    // writes (pwrite) by writers that fill a file out of order.
    int fd() const { return m_nFd; }
    // Appends at the end of what was appended so far.
    bool write(const void* data, size_t size, std::string* error = nullptr);
    // Syncs the temporary file, asks `proceed` and puts it in place; on
    // failure or refusal the target is left as it was. As for
    // writeFileAtomically, `written` gets the new file's identity.
    bool commit(std::string* error = nullptr, FileIdentity* written = nullptr,
                const std::function<bool()>& proceed = {});
    // Removes the temporary file; the target is left as it was.
    void discard();

private:
    std::string m_path;
    SymbolicLink m_links;
    Durability m_durability;
    std::string m_target;      // the file the rename replaces
    std::string m_temporary;   // empty unless a temporary file exists
    mode_t m_mode = 0;
    int m_nFd = -1;
    int m_nError = 0;          // the first failed write's errno
};

// The file that writing to `path` replaces: `path` with symbolic links
// followed as far as they go (the last one may point to nothing yet).
// Empty, with errno set, when the links loop or cannot be read.
std::string resolveWriteTarget(const std::string& path);

// Whether `name` (a bare file name) is one of writeFileAtomically's
// temporary files, and which process made it.
bool isAtomicWriteTemporary(const std::string& name, long* pid = nullptr);
