#pragma once

#include <QByteArray>
#include <QString>

// File names are bytes to the system and need not be UTF-8 (a Latin-1 name
// copied from an old disk, a name cut inside a character). QString holds
// UTF-16, and Qt's own decoding turns such bytes into U+FFFD for good, so
// the file could never be opened again. These keep every byte: a byte that
// is not part of valid UTF-8 becomes the lone surrogate U+DC80 + (byte - 0x80),
// which no valid name contains, and turns back into the same byte.
namespace filepath {

QString fromBytes(const QByteArray& bytes);
QByteArray toBytes(const QString& path);

// For showing a name to the person: kept bytes appear as U+FFFD.
QString displayName(const QString& path);

// `path` made absolute against the working folder (taken as bytes too),
// without touching the file system otherwise.
QString absolute(const QString& path);

// What is at a path, symbolic links followed.
enum class Kind {
    Missing,
    PermissionDenied,
    Regular,
    Folder,
    Special,       // a named pipe, a device, a socket
    BrokenLink,    // a symbolic link to nothing, or links that loop
    InvalidName,   // holds a NUL byte, which no file name can
};
Kind kindOf(const QString& path);

}  // namespace filepath
