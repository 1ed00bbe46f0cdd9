#include "platform/imagetypes.h"

#include "platform/localization.h"

#include <QImageReader>

QStringList imageFileTypes() {
    // GIF is left out on purpose: Qt reads it but OpenCV cannot, so a GIF would
    // show a thumbnail and then fail to stitch.
    static const QStringList types = [] {
        const QList<QByteArray> qtFormats = QImageReader::supportedImageFormats();
        QStringList out;
        for (const char* ext : {"jpg", "jpeg", "png", "bmp", "tif", "tiff", "webp"}) {
            if (qtFormats.contains(QByteArray(ext))) out << QString::fromLatin1(ext);
        }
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
