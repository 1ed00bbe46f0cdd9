/*
 * Puts the stitcher's Wording through Qt: translated text, numbers in the default QLocale, and
 * paths decoded from their bytes with QFile::decodeName.
 */
#include "resultview/localizedwording.h"

#include "platform/localization.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

std::string LocalizedWording::translate(const char* english) const {
    return l10n::localized(english).toStdString();
}

std::string LocalizedWording::number(double value, int decimals) const {
    // 'f' gives fixed notation, so decimals is the count of digits after the separator.
    return QLocale().toString(value, 'f', decimals).toStdString();
}

std::string LocalizedWording::fileName(const std::string& path) const {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName().toStdString();
}

std::string LocalizedWording::path(const std::string& path) const {
    return QFile::decodeName(QByteArray::fromStdString(path)).toStdString();
}
