/*
 * Writes fixture files for photo-list tests: solid-colour images, text files and a moved
 * modification time. It also converts a path to QString.
 */
#include "photolist/photofixtures.h"

#include <QImage>

#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace photofixtures {

void writePhoto(const std::string& path, QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    if (!image.save(QString::fromStdString(path))) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const char* text) {
    std::ofstream(path) << text;
}

void touchLater(const std::string& path) {
    // UTIME_OMIT leaves the access time alone, and the modification time becomes 4,000,000,000
    // seconds after the epoch.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {4'000'000'000, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot touch " + path);
}

QString q(const std::string& path) {
    return QString::fromStdString(path);
}

}  // namespace photofixtures
