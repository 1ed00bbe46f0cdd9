#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

// Alerts and file panels. Everything that asks the person something goes
// through the installed DialogService, so tests can install a scripted one
// and never block on a modal dialog.

// Results of an alert, by the button that closed it.
inline constexpr int kAlertDefaultReturn = 1;     // first button
inline constexpr int kAlertAlternateReturn = 0;   // second button
inline constexpr int kAlertOtherReturn = -1;      // third button
// Dismissed without a button: Esc, or its window closed. Never taken for an
// answer: a prompt dismissed this way asks again later.
inline constexpr int kAlertCancelledReturn = -1000;
// Results of a panel.
inline constexpr int kPanelOK = 1;
inline constexpr int kPanelCancel = 0;

// Texts are shown as plain text: a file name with "<b>" in it is shown as
// written, not in bold.
struct AlertSpec {
    QString messageText;       // bold first line; may be empty
    QString informativeText;   // the explanation
    QString defaultButton;     // e.g. "OK"; already localised
    QString alternateButton;   // empty: none
    QString otherButton;       // empty: none
};

struct OpenPanelSpec {
    bool allowsMultipleSelection = true;
    QStringList allowedFileTypes;   // lower-case extensions without the dot
};

// What picking another format in a save panel leaves in it.
struct SavePanelFormatChange {
    QString nameFieldValue;
    QStringList allowedFileTypes;
};

// A check box under a save panel's fields.
struct SavePanelOption {
    QString title;
    bool checked = false;
    // Runs whenever the person ticks or clears it.
    std::function<void(bool checked)> toggled;
};

struct SavePanelSpec {
    bool canCreateDirectories = true;
    // Lower-case extensions without the dot. At OK a name that ends in none of
    // them gets the first one appended; empty: any name goes.
    QStringList allowedFileTypes;
    QString nameFieldValue;     // the file name proposed in the name field
    QStringList formatTitles;   // the format chooser's items, e.g. "PNG (*.png)"; empty: no chooser
    int selectedFormat = 0;     // index into formatTitles
    // Runs whenever the person picks a format, with its title and the name
    // field's text at that moment; the panel takes the answer over.
    std::function<SavePanelFormatChange(const QString& formatTitle, const QString& nameField)> formatChanged;
    // A line of information under the panel's fields (what is being saved); none when empty.
    QString summary;
    // Check boxes under the panel's fields, in order.
    std::vector<SavePanelOption> options;
};

// A number asked for in a small modal dialog.
struct NumberSpec {
    QString title;
    QString label;   // what the number means; plain text
    double value = 0, minimum = 0, maximum = 0;
    int decimals = 0;
};

class DialogService {
public:
    virtual ~DialogService() = default;

    // Application-modal alert; returns kAlert...Return (kAlertCancelledReturn
    // when dismissed without a button).
    virtual int runAlert(QWidget* parent, const AlertSpec& request) = 0;
    // Window-modal alert that returns at once; `done` gets kAlert...Return.
    virtual void beginAlertSheet(QWidget* parent, const AlertSpec& request, std::function<void(int)> done) = 0;
    // Window-modal open panel; `done` gets kPanelOK with the chosen paths in the
    // panel's order, or kPanelCancel with none.
    virtual void beginOpenPanel(QWidget* parent, const OpenPanelSpec& request,
                                std::function<void(int result, const QStringList& paths)> done) = 0;
    // Window-modal save panel; `done` gets kPanelOK with the chosen path, or
    // kPanelCancel with an empty one. Asking before a file is replaced is the
    // panel's own affair.
    virtual void beginSavePanel(QWidget* parent, const SavePanelSpec& request,
                                std::function<void(int result, const QString& path)> done) = 0;
    // Application-modal number input; nothing when cancelled.
    virtual std::optional<double> askNumber(QWidget* parent, const NumberSpec& request) = 0;
};

// The name a save panel settles on at OK: `name` itself when it ends in one
// of `allowedFileTypes` (case ignored) or none is required, else `name` with
// "." and the first allowed type appended ("my.pano" -> "my.pano.png").
QString withAllowedFileType(const QString& name, const QStringList& allowedFileTypes);

DialogService& dialogService();
// Installs `service` and returns the one it replaces (tests put it back).
std::unique_ptr<DialogService> setDialogService(std::unique_ptr<DialogService> service);

// The Qt widgets implementation, installed by default.
std::unique_ptr<DialogService> makeQtDialogService();
