#include "platform/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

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
};

std::unique_ptr<DialogService>& installed() {
    static std::unique_ptr<DialogService> service = makeQtDialogService();
    return service;
}

}  // namespace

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
