/*
 * Decides whether a path may join the photo list and turns refusals into localised alert text.
 * admissionOf combines the file system's kind for the path with the photo-type check on its name.
 * admissionReason gives the English reason, which refusalLine translates and puts after the
 * displayed name. alertRefusedFiles gathers such lines into one sheet and shortens a long list.
 */
#include "photolist/fileadmission.h"

#include "platform/dialogs.h"
#include "platform/filepath.h"
#include "platform/imagetypes.h"
#include "platform/localization.h"

Admission admissionOf(const QString& path) {
    // For every kind except Missing, PermissionDenied and InvalidName, a name of no photo type
    // gives NotImage before any kind-specific reason. A folder named "trip" is NotImage, while one
    // named "trip.jpg" is Folder.
    switch (filepath::kindOf(path)) {
    case filepath::Kind::Missing: return Admission::Missing;
    case filepath::Kind::PermissionDenied: return Admission::PermissionDenied;
    case filepath::Kind::Folder: return hasImageFileType(path) ? Admission::Folder : Admission::NotImage;
    case filepath::Kind::Special: return hasImageFileType(path) ? Admission::NotAFile : Admission::NotImage;
    case filepath::Kind::Regular: return hasImageFileType(path) ? Admission::Accepted : Admission::NotImage;
    case filepath::Kind::BrokenLink: return hasImageFileType(path) ? Admission::BrokenLink : Admission::NotImage;
    case filepath::Kind::InvalidName: return Admission::InvalidName;
    }
    // Reached only by a value outside the enumerators.
    return Admission::Missing;
}

QString admissionReason(Admission admission) {
    switch (admission) {
    case Admission::Accepted: return {};
    case Admission::Missing: return QStringLiteral("no such file");
    case Admission::PermissionDenied: return QStringLiteral("permission denied");
    case Admission::Folder: return QStringLiteral("a folder, not a photo");
    case Admission::NotAFile: return QStringLiteral("not a regular file");
    case Admission::NotImage: return QStringLiteral("not a photo type the app reads");
    case Admission::BrokenLink: return QStringLiteral("a link to a file that is not there");
    case Admission::InvalidName: return QStringLiteral("a name no file can have (it holds a NUL byte)");
    }
    return {};
}

// Listed here so that the translation tools find them.
[[maybe_unused]] static constexpr const char* kReasons[] = {
    QT_TRANSLATE_NOOP("Seamline", "no such file"),
    QT_TRANSLATE_NOOP("Seamline", "a folder, not a photo"),
    QT_TRANSLATE_NOOP("Seamline", "not a photo type the app reads"),
    QT_TRANSLATE_NOOP("Seamline", "a link to a file that is not there"),
    QT_TRANSLATE_NOOP("Seamline", "a name no file can have (it holds a NUL byte)"),
};

QString refusalLine(const QString& path, Admission admission) {
    // %1 is the name as displayed and %2 the reason. The English reason is looked up in the
    // translations when shown.
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "\"%1\": %2"))
        .arg(filepath::displayName(path), l10n::localized(admissionReason(admission)));
}

void alertRefusedFiles(QWidget* window, const QStringList& lines) {
    if (lines.isEmpty()) return;
    AlertSpec alert;
    alert.messageText = l10n::localized(lines.size() == 1 ? QT_TRANSLATE_NOOP("Seamline", "This file can't be added:")
                                                          : QT_TRANSLATE_NOOP("Seamline", "These files can't be added:"));
    // A long list would make an alert taller than the screen, its button out of reach.
    QStringList shown = lines;
    // Shortening starts only above kMaxRefusalLines + 1 lines: with 8, nine lines are shown in
    // full, where "and 1 more" would take the same room. Ten lines show 8 plus "and 2 more".
    if (lines.size() > kMaxRefusalLines + 1) {
        shown = lines.mid(0, kMaxRefusalLines);
        shown << l10n::localized(QT_TRANSLATE_NOOP("Seamline", "and %1 more")).arg(lines.size() - kMaxRefusalLines);
    }
    alert.informativeText = shown.join(QLatin1Char('\n'));
    alert.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
    // The alert opens as a sheet on window, with no completion callback.
    dialogService().beginAlertSheet(window, alert, nullptr);
}
