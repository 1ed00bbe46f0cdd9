#include "platform/dialogs.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace {

struct AlertButtons {
    QPushButton* defaultButton = nullptr;
    QPushButton* alternateButton = nullptr;
    QPushButton* otherButton = nullptr;
};

QMessageBox* makeAlert(QWidget* parent, const AlertSpec& spec, AlertButtons& buttons) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::NoIcon);
    box->setText(spec.messageText.isEmpty() ? spec.informativeText : spec.messageText);
    if (!spec.messageText.isEmpty()) box->setInformativeText(spec.informativeText);
    buttons.defaultButton = box->addButton(spec.defaultButton.isEmpty() ? QStringLiteral("OK") : spec.defaultButton,
                                           QMessageBox::AcceptRole);
    if (!spec.alternateButton.isEmpty()) buttons.alternateButton = box->addButton(spec.alternateButton, QMessageBox::RejectRole);
    if (!spec.otherButton.isEmpty()) buttons.otherButton = box->addButton(spec.otherButton, QMessageBox::DestructiveRole);
    box->setDefaultButton(buttons.defaultButton);
    box->setEscapeButton(buttons.alternateButton ? buttons.alternateButton : buttons.defaultButton);
    return box;
}

int resultOf(const QMessageBox* box, const AlertButtons& buttons) {
    const auto* clicked = box->clickedButton();
    if (clicked && clicked == buttons.alternateButton) return kAlertAlternateReturn;
    if (clicked && clicked == buttons.otherButton) return kAlertOtherReturn;
    if (!clicked && buttons.alternateButton) return kAlertAlternateReturn;
    return kAlertDefaultReturn;
}

QString nameFilter(const QStringList& types) {
    QStringList patterns;
    for (const QString& t : types) patterns << QStringLiteral("*.") + t << QStringLiteral("*.") + t.toUpper();
    return QObject::tr("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// Qt's own (non-native) file dialog, so that the format list can rewrite the
// name field and a name of another type gets the allowed extension before the
// dialog checks whether it would replace a file.
class SavePanel final : public QFileDialog {
public:
    explicit SavePanel(QWidget* parent) : QFileDialog(parent) { setOption(QFileDialog::DontUseNativeDialog); }

    QStringList allowedFileTypes;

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

    void accept() override {
        const QString typed = nameFieldText();
        if (!typed.isEmpty() && !QFileInfo(directory().filePath(typed)).isDir()) {
            const QString fixed = withAllowedFileType(typed, allowedFileTypes);
            if (fixed != typed) setNameFieldText(fixed);
        }
        QFileDialog::accept();
    }

private:
    QLineEdit* nameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
};

// Where the next save panel opens: the folder of the last save, at first the
// user's pictures folder.
QString& saveDirectory() {
    static QString dir = [] {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        return QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    }();
    return dir;
}

class QtDialogService final : public DialogService {
public:
    int runAlert(QWidget* parent, const AlertSpec& spec) override {
        AlertButtons buttons;
        QMessageBox* box = makeAlert(parent, spec, buttons);
        box->setWindowModality(Qt::ApplicationModal);
        box->exec();
        const int result = resultOf(box, buttons);
        delete box;
        return result;
    }

    void beginAlertSheet(QWidget* parent, const AlertSpec& spec, std::function<void(int)> done) override {
        auto buttons = std::make_shared<AlertButtons>();
        QMessageBox* box = makeAlert(parent, spec, *buttons);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)](int) {
            if (done) done(resultOf(box, *buttons));
        });
        box->open();
    }

    void beginOpenPanel(QWidget* parent, const OpenPanelSpec& spec,
                        std::function<void(int, const QStringList&)> done) override {
        auto* panel = new QFileDialog(parent);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        panel->setFileMode(spec.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (!spec.allowedFileTypes.isEmpty()) panel->setNameFilter(nameFilter(spec.allowedFileTypes));
        panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done = std::move(done)](int code) {
            if (code == QDialog::Accepted) done(kPanelOK, panel->selectedFiles());
            else done(kPanelCancel, {});
        });
        panel->open();
    }

    void beginSavePanel(QWidget* parent, const SavePanelSpec& spec,
                        std::function<void(int, const QString&)> done) override {
        auto* panel = new SavePanel(parent);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setAcceptMode(QFileDialog::AcceptSave);
        panel->setFileMode(QFileDialog::AnyFile);
        panel->setOption(QFileDialog::ReadOnly, !spec.canCreateDirectories);
        panel->setDirectory(saveDirectory());
        panel->allowedFileTypes = spec.allowedFileTypes;
        panel->setDefaultSuffix(spec.allowedFileTypes.value(0));
        if (!spec.formatTitles.isEmpty()) {
            panel->setNameFilters(spec.formatTitles);
            panel->selectNameFilter(spec.formatTitles.value(spec.selectedFormat));
        }
        panel->setNameFieldText(spec.nameFieldValue);
        if (spec.formatChanged) {
            QObject::connect(panel, &QFileDialog::filterSelected, panel, [panel, changed = spec.formatChanged](const QString& title) {
                const SavePanelFormatChange change = changed(title, panel->nameFieldText());
                panel->allowedFileTypes = change.allowedFileTypes;
                panel->setDefaultSuffix(change.allowedFileTypes.value(0));
                panel->setNameFieldText(change.nameFieldValue);
            });
        }
        panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done = std::move(done)](int code) {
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

std::unique_ptr<DialogService>& installed() {
    static std::unique_ptr<DialogService> service = makeQtDialogService();
    return service;
}

}  // namespace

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
    std::unique_ptr<DialogService> previous = std::move(installed());
    installed() = std::move(service);
    return previous;
}
