/*
 * Implements the dialog service with Qt widgets, and keeps the one installed service in a
 * function-local static that setDialogService swaps. makeAlert records the buttons it adds in an
 * AlertButtons, and resultOf later compares the clicked button with those pointers, so the box
 * must still exist when resultOf is called. runAlert blocks in exec and deletes the box itself.
 * The sheet and panel variants open without blocking, delete themselves on close and report
 * through a handler on the finished signal. Save panels remember their folder in a shared static
 * and give the typed name an allowed extension before Qt's own accept runs.
 */
#include "platform/dialogs.h"

#include "platform/localization.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// Pointers to the buttons makeAlert added, owned by the box; a button that was not asked for stays
// null and so can never equal the clicked one.
struct AlertButtons {
    QPushButton* defaultButton = nullptr;
    QPushButton* alternateButton = nullptr;
    QPushButton* otherButton = nullptr;
};

// QMessageBox turns Esc and closing the window into a click on its escape
// button, which would make a dismissal read as the second button's answer
// ("No, thanks" for good). Here both just end the alert without a button.
class AlertBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    // True only when Esc or a window close ended the alert without a button; resultOf checks this
    // before it looks at the clicked button.
    bool wasDismissed() const { return m_bDismissed; }

protected:
    // The platform's Cancel key sequence ends the alert here and never reaches QMessageBox, which
    // would click its escape button; other keys keep their usual handling.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            dismiss();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    // The event goes to QMessageBox when the box is hidden, already has a result or a button was
    // clicked, that is, when the close belongs to finishing normally; only a close of a
    // still-open, unanswered alert counts as a dismissal.
    void closeEvent(QCloseEvent* event) override {
        if (!isVisible() || result() != 0 || clickedButton()) {
            QMessageBox::closeEvent(event);
            return;
        }
        event->accept();
        dismiss();
    }

private:
    // Ends the dialog through QDialog::done and skips QMessageBox's button handling, so no button
    // is recorded as clicked while the finished signal still fires with Rejected.
    void dismiss() {
        m_bDismissed = true;
        QDialog::done(QDialog::Rejected);
    }
    bool m_bDismissed = false;
};

// Builds an alert that shows every text as plain text and fills `buttons`. With no messageText the
// informative text becomes the main text, so no empty bold line is shown. The first button falls
// back to "OK" and has the accept role; the second and third are added only when named, with the
// reject and destructive roles.
AlertBox* makeAlert(QWidget* parent, const AlertSpec& request, AlertButtons& buttons) {
    auto* box = new AlertBox(parent);
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::PlainText);
    box->setText(request.messageText.isEmpty() ? request.informativeText : request.messageText);
    if (!request.messageText.isEmpty()) box->setInformativeText(request.informativeText);
    // The informative text has a label of its own, which does not follow
    // setTextFormat. A name or an address in it can be selected and copied.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    buttons.defaultButton = box->addButton(request.defaultButton.isEmpty() ? QStringLiteral("OK") : request.defaultButton,
                                           QMessageBox::AcceptRole);
    if (!request.alternateButton.isEmpty()) buttons.alternateButton = box->addButton(request.alternateButton, QMessageBox::RejectRole);
    if (!request.otherButton.isEmpty()) buttons.otherButton = box->addButton(request.otherButton, QMessageBox::DestructiveRole);
    // Enter presses the first button, whatever roles the others have.
    box->setDefaultButton(buttons.defaultButton);
    return box;
}

// A dismissal or a missing clicked button gives kAlertCancelledReturn; a click on the second or
// third button gives that button's code; any other click, which can only be the first button,
// gives kAlertDefaultReturn.
int resultOf(const AlertBox* box, const AlertButtons& buttons) {
    const auto* clicked = box->clickedButton();
    if (box->wasDismissed() || !clicked) return kAlertCancelledReturn;
    if (clicked == buttons.alternateButton) return kAlertAlternateReturn;
    if (clicked == buttons.otherButton) return kAlertOtherReturn;
    return kAlertDefaultReturn;
}

QString nameFilter(const QStringList& types) {
    QStringList patterns;
    for (const QString& t : types) patterns << QStringLiteral("*.") + t << QStringLiteral("*.") + t.toUpper();
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Images (%1)")).arg(patterns.join(QLatin1Char(' ')));
}

// Qt's own (non-native) file dialog, so that the format list can rewrite the
// name field and a name of another type gets the allowed extension before the
// dialog checks whether it would replace a file.
class SavePanel final : public QFileDialog {
public:
    explicit SavePanel(QWidget* parent) : QFileDialog(parent) { setOption(QFileDialog::DontUseNativeDialog); }

    // Extensions the typed name must end in when the panel is accepted; an empty list lets any
    // name through. The format-change handler replaces it.
    QStringList allowedFileTypes;

    // Reads Qt's name field; when it is not found, falls back to the file name of the first
    // selected file, or to an empty string when nothing is selected.
    QString nameFieldText() const {
        if (const auto* edit = nameField()) return edit->text();
        const QStringList files = selectedFiles();
        return files.isEmpty() ? QString() : QFileInfo(files.first()).fileName();
    }

    void setNameFieldText(const QString& name) {
        // A file picked in the list would win over the typed name.
        for (auto* view : findChildren<QAbstractItemView*>()) view->clearSelection();
        if (auto* edit = nameField()) edit->setText(name);
        else selectFile(name);
    }

    // Before Qt checks the name, a typed name that is not an existing folder gets an allowed
    // extension, e.g. "pano" with {"png"} becomes "pano.png". Folder names are left alone so that
    // Qt's accept handles them as folders.
    void accept() override {
        const QString typed = nameFieldText();
        if (!typed.isEmpty() && !QFileInfo(directory().filePath(typed)).isDir()) {
            const QString fixed = withAllowedFileType(typed, allowedFileTypes);
            if (fixed != typed) setNameFieldText(fixed);
        }
        QFileDialog::accept();
    }

private:
    // Looks up Qt's own name field by its object name; it is null when no such child exists, and
    // callers then use the selection.
    QLineEdit* nameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
};

// Where the next save panel opens: the folder of the last save, at first the
// user's pictures folder.
QString& saveDirectory() {
    // Computed once on first use: the writable pictures folder when it is a directory, else the
    // home folder. Each accepted save overwrites it through the returned reference.
    static QString dir = [] {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        return QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    }();
    return dir;
}

class QtDialogService final : public DialogService {
public:
    // Nothing is returned when the person cancels; otherwise the value comes from QInputDialog,
    // which keeps it between minimum and maximum.
    std::optional<double> askNumber(QWidget* parent, const NumberSpec& request) override {
        bool ok = false;
        const double value = QInputDialog::getDouble(parent, request.title, request.label, request.value,
                                                     request.minimum, request.maximum, request.decimals, &ok);
        if (!ok) return std::nullopt;
        return value;
    }
    // Blocks in exec until the alert ends, reads the result while the box and its buttons still
    // exist, then deletes the box.
    int runAlert(QWidget* parent, const AlertSpec& request) override {
        AlertButtons buttons;
        AlertBox* box = makeAlert(parent, request, buttons);
        box->setWindowModality(Qt::ApplicationModal);
        box->exec();
        const int result = resultOf(box, buttons);
        delete box;
        return result;
    }

    // The button pointers live in a shared_ptr so that the finished handler, which runs after this
    // method has returned, can still compare against them. The box deletes itself on close, and
    // `done` may be empty.
    void beginAlertSheet(QWidget* parent, const AlertSpec& request, std::function<void(int)> done) override {
        auto buttons = std::make_shared<AlertButtons>();
        AlertBox* box = makeAlert(parent, request, *buttons);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Without a parent there is no window to be modal to, so the alert blocks the whole
        // application.
        box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)](int) {
            if (done) done(resultOf(box, *buttons));
        });
        box->open();
    }

    // Opens a self-deleting file dialog that reports every selected file with kPanelOK, or an
    // empty list with kPanelCancel. A name filter is set only when file types are given.
    void beginOpenPanel(QWidget* parent, const OpenPanelSpec& request,
                        std::function<void(int, const QStringList&)> done) override {
        auto* panel = new QFileDialog(parent);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        panel->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (!request.allowedFileTypes.isEmpty()) panel->setNameFilter(nameFilter(request.allowedFileTypes));
        panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done = std::move(done)](int code) {
            if (code == QDialog::Accepted) done(kPanelOK, panel->selectedFiles());
            else done(kPanelCancel, {});
        });
        panel->open();
    }

    // Sets up a SavePanel in the remembered folder, with the first allowed type as its default
    // suffix, the requested format chooser and proposed name, then an optional summary row and one
    // check-box row for each option.
    void beginSavePanel(QWidget* parent, const SavePanelSpec& request,
                        std::function<void(int, const QString&)> done) override {
        auto* panel = new SavePanel(parent);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setAcceptMode(QFileDialog::AcceptSave);
        panel->setFileMode(QFileDialog::AnyFile);
        // A read-only file model keeps the dialog from creating folders when the request forbids
        // it.
        panel->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
        panel->setDirectory(saveDirectory());
        panel->allowedFileTypes = request.allowedFileTypes;
        // value(0) gives an empty suffix when no types are required, so Qt appends none.
        panel->setDefaultSuffix(request.allowedFileTypes.value(0));
        if (!request.formatTitles.isEmpty()) {
            panel->setNameFilters(request.formatTitles);
            // value() returns an empty title for an out-of-range selectedFormat instead of
            // failing.
            panel->selectNameFilter(request.formatTitles.value(request.selectedFormat));
        }
        panel->setNameFieldText(request.nameFieldValue);
        // Qt's own dialog lays itself out in a grid; the summary and each option take a row.
        if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()); grid && !request.summary.isEmpty()) {
            auto* summary = new QLabel(request.summary, panel);
            summary->setObjectName(QStringLiteral("saveSummary"));
            summary->setTextFormat(Qt::PlainText);
            // Appends at the next free row, spanning all columns. If the panel's layout is not a
            // grid, the summary and the options are left out.
            grid->addWidget(summary, grid->rowCount(), 0, 1, grid->columnCount());
        }
        if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
            for (const SavePanelOption& o : request.options) {
                auto* option = new QCheckBox(o.title, panel);
                option->setChecked(o.checked);
                grid->addWidget(option, grid->rowCount(), 0, 1, grid->columnCount());
                // The panel is the connection's context, so the option's callback stops when the
                // panel is deleted.
                if (o.toggled) QObject::connect(option, &QCheckBox::toggled, panel, o.toggled);
            }
        }
        if (request.formatChanged) {
            // On each format pick, the caller gets the chosen title and the current name and
            // returns a new name and allowed types; the panel adopts both and sets its default
            // suffix to the first of the new types.
            QObject::connect(panel, &QFileDialog::filterSelected, panel, [panel, changed = request.formatChanged](const QString& title) {
                const SavePanelFormatChange change = changed(title, panel->nameFieldText());
                panel->allowedFileTypes = change.allowedFileTypes;
                panel->setDefaultSuffix(change.allowedFileTypes.value(0));
                panel->setNameFieldText(change.nameFieldValue);
            });
        }
        panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done = std::move(done)](int code) {
            // value(0) gives an empty path when nothing is selected, which counts as a cancel.
            // Only an accepted save moves the remembered folder, to the folder of the chosen file.
            const QString path = panel->selectedFiles().value(0);
            if (code == QDialog::Accepted && !path.isEmpty()) {
                saveDirectory() = QFileInfo(path).absolutePath();
                done(kPanelOK, path);
            } else {
                done(kPanelCancel, {});
            }
        });
        panel->open();
    }
};

// The service slot, filled with the Qt implementation on first use; dialogService and
// setDialogService both go through it.
std::unique_ptr<DialogService>& installed() {
    static std::unique_ptr<DialogService> service = makeQtDialogService();
    return service;
}

}  // namespace

// Only the part after the last slash is searched for a dot, so a dot in a folder name does not
// count, and the extension is lower-cased before it is compared. E.g. with {"png"}, "out/Pano.PNG"
// stays as it is, "out.v2/pano" becomes "out.v2/pano.png" and "photo.jpeg" becomes
// "photo.jpeg.png".
QString withAllowedFileType(const QString& name, const QStringList& allowedFileTypes) {
    if (allowedFileTypes.isEmpty()) return name;
    const QString fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && allowedFileTypes.contains(fileName.mid(dot + 1).toLower())) return name;
    return name + QLatin1Char('.') + allowedFileTypes.first();
}

std::unique_ptr<DialogService> makeQtDialogService() {
    return std::make_unique<QtDialogService>();
}

DialogService& dialogService() {
    return *installed();
}

std::unique_ptr<DialogService> setDialogService(std::unique_ptr<DialogService> service) {
    // The current service is moved out before the new one goes in; the caller owns the returned
    // service and may reinstall it.
    std::unique_ptr<DialogService> previous = std::move(installed());
    installed() = std::move(service);
    return previous;
}
