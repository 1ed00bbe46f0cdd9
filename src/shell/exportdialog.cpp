/*
 * Implements the export flow and its remembered settings. The two check-box preferences are stored
 * inverted in the user defaults. exportImage checks the source, builds a SavePanelSpec and, on OK,
 * calls dealSaveImage after kSaveDelay. dealSaveImage hands the path to the source's saveImage,
 * whose callback reaches dealSaveEnded; that shows an alert on failure, or schedules the rating
 * callback after kRatingDelay on success. QPointer guards let every deferred step stop quietly
 * once the dialog object is gone.
 */
#include "shell/exportdialog.h"

#include "platform/localization.h"
#include "platform/mainthread.h"
#include "platform/userdefaults.h"

#include <QDir>
#include <QLocale>

ExportDialog::ExportDialog(QWidget* window, QObject* parent) : QObject(parent), m_window(window) {}

void ExportDialog::setSource(ExportSource source) {
    m_source = std::move(source);
}

void ExportDialog::setAlertRate(std::function<void()> alertRate) {
    m_fnAlertRate = std::move(alertRate);
}

bool ExportDialog::keepsPhotoMetadata() {
    // Stored the other way round so that a missing entry (false) keeps them.
    return !UserDefaults::standard().boolForKey(QString::fromLatin1(kStripMetadataKey));
}

void ExportDialog::setKeepsPhotoMetadata(bool keep) {
    UserDefaults::standard().setBool(!keep, QString::fromLatin1(kStripMetadataKey));
}

bool ExportDialog::exportsSixteenBits() {
    // Stored the other way round so that a missing entry keeps 16 bits.
    return !UserDefaults::standard().boolForKey(QString::fromLatin1(kEightBitsKey));
}

void ExportDialog::setExportsSixteenBits(bool sixteen) {
    UserDefaults::standard().setBool(!sixteen, QString::fromLatin1(kEightBitsKey));
}

// An 8-bit panorama gets 0, meaning its own depth. A deep one with no stored entry gets 16,
// because the inverted key reads false.
int ExportDialog::exportDepth(bool deep) {
    if (!deep) return 0;
    return exportsSixteenBits() ? 16 : 8;
}

const QStringList& ExportDialog::formatTitles() {
    static const QStringList titles{
        QStringLiteral("PNG (*.png)"), QStringLiteral("JPEG (*.jpg)"), QStringLiteral("JPEG 2000 (*.jpf)"),
        QStringLiteral("BMP (*.bmp)"), QStringLiteral("TIFF (*.tif)"), QStringLiteral("GIF (*.gif)"),
    };
    return titles;
}

// With "JPEG (*.jpg)", lower is "jpeg (*.jpg)", open is 5 and close is 11, so mid(8, 3) gives
// "jpg".
QString ExportDialog::extensionFromTitle(const QString& title) {
    const QString lower = title.toLower();
    const qsizetype open = lower.indexOf(QLatin1Char('('));
    const qsizetype close = lower.indexOf(QLatin1Char(')'));
    // Skips "(", "*" and ".".
    if (open < 0 || close < open + 3) return {};
    return lower.mid(open + 3, close - open - 3);
}

QString ExportDialog::replacingExtension(const QString& name, const QString& extension) {
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden file's name, not an extension.
    const QString base = dot > slash + 1 ? name.left(dot) : name;
    return QStringLiteral("%1.%2").arg(base, extension);
}

SavePanelFormatChange ExportDialog::changeFileFormat(const QString& formatTitle, const QString& nameField) {
    const QString extension = extensionFromTitle(formatTitle);
    // The allowed types shrink to the one picked extension, so the panel stays in step with the
    // name field.
    return {replacingExtension(nameField, extension), {extension}};
}

void ExportDialog::exportImage() {
    // Exporting without a connected source or a shown panorama does nothing and shows no alert.
    if (!m_source.isConnected() || !m_source.hasProcessedImage()) return;
    // The panorama is asked for once more: the worker may have dropped it meanwhile.
    if (!m_source.isEndThreadStatus() || !m_source.hasProcessedImage()) {
        AlertSpec busy;
        busy.informativeText =
            l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Image is in processing. Please wait a moment."));
        busy.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
        dialogService().beginAlertSheet(m_window, busy, nullptr);
        return;
    }
    SavePanelSpec request;
    request.canCreateDirectories = true;
    // PNG here matches selectedFormat 0, the first title, and the default name's extension.
    request.allowedFileTypes = {QStringLiteral("png")};
    request.formatTitles = formatTitles();
    request.selectedFormat = 0;
    request.nameFieldValue = QString::fromLatin1(kDefaultName);
    request.formatChanged = &ExportDialog::changeFileFormat;
    request.options.push_back({l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Keep camera, date, place and rights from the photos")),
                               keepsPhotoMetadata(), &ExportDialog::setKeepsPhotoMetadata});
    // isDeep may be an empty function, so it is tested before it is called; without it, no depth
    // box is offered.
    if (m_source.isDeep && m_source.isDeep()) {
        //: In the export panel, for a panorama made from 16-bit photos; other formats always get 8 bits.
        request.options.push_back({l10n::localized(QT_TRANSLATE_NOOP("Seamline", "16 bits per channel in PNG and TIFF files")),
                                   exportsSixteenBits(), &ExportDialog::setExportsSixteenBits});
    }
    if (m_source.panoramaSize) {
        const QSizeF size = m_source.panoramaSize();
        const QLocale locale;
        //: In the export panel: the size of the file about to be written.
        request.summary = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Panorama: %1 \u00d7 %2 pixels (%3 MP)"))
                              .arg(locale.toString(qint64(size.width())), locale.toString(qint64(size.height())),
                                   locale.toString(size.width() * size.height() / 1e6, 'f', 1));
    }
    QPointer<ExportDialog> self(this);
    // The panel's callback may come after this object is destroyed, so it holds only a QPointer
    // and tests it first.
    dialogService().beginSavePanel(m_window, request, [self](int result, const QString& path) {
        if (!self || result != kPanelOK) return;
        mainthread::runAfterDelay(kSaveDelay, self, [self, path] {
            // The test is repeated because the object can go during the delay.
            if (self) self->dealSaveImage(path);
        });
    });
}

void ExportDialog::dealSaveImage(const QString& path) {
    // The source is checked again, since the panorama may be gone by the time the delayed save
    // runs.
    if (!m_source.isConnected() || !m_source.hasProcessedImage()) return;
    QPointer<ExportDialog> self(this);
    m_source.saveImage(path, [self, path](bool saved, const QString& error) {
        if (self) self->dealSaveEnded(path, saved, error);
    });
}

void ExportDialog::dealSaveEnded(const QString& path, bool saved, const QString& error) {
    if (!saved) {
        // Reported, and no rating prompt after a save that did not happen.
        AlertSpec failed;
        failed.messageText = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "The panorama could not be saved."));
        // Without an error text from the source, the alert at least names the file, with native
        // separators.
        failed.informativeText = error.isEmpty() ? QDir::toNativeSeparators(path) : error;
        failed.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
        dialogService().beginAlertSheet(m_window, failed, nullptr);
        return;
    }
    // Nothing is scheduled when no rating callback was set.
    if (m_fnAlertRate) mainthread::runAfterDelay(kRatingDelay, this, m_fnAlertRate);
}
