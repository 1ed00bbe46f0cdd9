/*
 * Builds the list of image extensions once from the photo format table. From that list it derives
 * the open panel's name filter, which lists each extension in lower and upper case, and a test of
 * how a path ends that ignores case.
 */
#include "platform/imagetypes.h"

#include "imageio/photoformats.h"
#include "platform/localization.h"


QStringList imageFileTypes() {
    static const QStringList types = [] {
        QStringList out;
        for (const std::string_view ext : kPhotoFileExtensions) out << QString::fromLatin1(ext.data(), qsizetype(ext.size()));
        return out;
    }();
    return types;
}

QString imageFileFilter() {
    QStringList patterns;
    for (const QString& t : imageFileTypes()) patterns << QStringLiteral("*.") + t << QStringLiteral("*.") + t.toUpper();
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Images (%1)")).arg(patterns.join(QLatin1Char(' ')));
}

bool hasImageFileType(const QString& path) {
    const QString lower = path.toLower();
    for (const QString& t : imageFileTypes()) {
        if (lower.endsWith(t)) return true;
    }
    return false;
}
