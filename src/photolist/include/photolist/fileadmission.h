#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Whether a file handed to the app (a drop, the command line, the desktop's
// "Open with") can join the photo list, and if not, why.
enum class Admission {
    Accepted,
    Missing,            // nothing there
    PermissionDenied,   // a folder on the way cannot be entered
    Folder,             // a folder, even one named like a photo
    NotAFile,           // a named pipe, a device, a socket
    NotImage,           // its name ends in none of the photo types
    BrokenLink,         // a symbolic link to nothing, or links in a loop
    InvalidName,        // a NUL byte in the name (a "%00" in a dropped URL)
};

// Looks at the path (symbolic links followed, the name's raw bytes used).
Admission admissionOf(const QString& path);

// The reason in plain English (translated when shown); empty when accepted.
QString admissionReason(Admission admission);

// "\"NAME\": reason" for an alert, localised, the name shown as the person
// would read it (bytes that are not UTF-8 as U+FFFD).
QString refusalLine(const QString& path, Admission admission);

// One alert that names the refused files with their reasons, as plain text:
// the first kMaxRefusalLines of a long list, then "and N more"; nothing when
// the list is empty. Returns at once.
inline constexpr int kMaxRefusalLines = 8;
void alertRefusedFiles(QWidget* window, const QStringList& lines);
