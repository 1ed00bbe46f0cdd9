#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

// Alerts and file panels. Everything that asks the person something goes
// through the installed DialogService, so tests can install a scripted one
// and never block on a modal dialog.

// Results of an alert, by the button that closed it.
inline constexpr int kAlertDefaultReturn = 1;     // first button
inline constexpr int kAlertAlternateReturn = 0;   // second button
inline constexpr int kAlertOtherReturn = -1;      // third button
// Results of a panel.
inline constexpr int kPanelOK = 1;
inline constexpr int kPanelCancel = 0;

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

class DialogService {
public:
    virtual ~DialogService() = default;

    // Application-modal alert; returns kAlert...Return.
    virtual int runAlert(QWidget* parent, const AlertSpec& spec) = 0;
    // Window-modal alert that returns at once; `done` gets kAlert...Return.
    virtual void beginAlertSheet(QWidget* parent, const AlertSpec& spec, std::function<void(int)> done) = 0;
    // Window-modal open panel; `done` gets kPanelOK with the chosen paths in the
    // panel's order, or kPanelCancel with none.
    virtual void beginOpenPanel(QWidget* parent, const OpenPanelSpec& spec,
                                std::function<void(int result, const QStringList& paths)> done) = 0;
};

DialogService& dialogService();
// Installs `service` and returns the one it replaces (tests put it back).
std::unique_ptr<DialogService> setDialogService(std::unique_ptr<DialogService> service);

// The Qt widgets implementation, installed by default.
std::unique_ptr<DialogService> makeQtDialogService();
