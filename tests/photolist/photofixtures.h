#pragma once

#include <QColor>
#include <QSize>
#include <QString>

#include <ostream>
#include <string>

// Small photo files made by the tests themselves.
namespace photofixtures {

// Writes a JPEG (or whatever the suffix says) of `size` filled with `color`.
void writePhoto(const std::string& path, QSize size, QColor color = QColor(90, 140, 200));

// Writes `text` to `path` (a file that is not an image).
void writeText(const std::string& path, const char* text);

// Gives `path` a modification time far in the future, so that it is
// certainly newer than anything seen before.
void touchLater(const std::string& path);

QString q(const std::string& path);

}  // namespace photofixtures

// Readable failure messages for paths and path lists.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
