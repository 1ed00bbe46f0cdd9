#pragma once

#include "platform/dialogs.h"

#include <QDir>

#include <deque>
#include <vector>

// A DialogService for tests: records what would have been shown and answers
// from a script at once, so no test ever waits on a modal dialog.
class ScriptedDialogs final : public DialogService {
public:
    struct Shown {
        AlertSpec alert;
        bool sheet = false;
    };

    // What the person does in a save panel: optionally types a name, picks
    // formats (indices into the request's titles) in order, then confirms into
    // `directory` or cancels.
    struct SavePanelAnswer {
        int result = kPanelCancel;
        QString typedName;
        std::vector<int> pickFormats;
        QString directory;
    };
    // A save panel as it was shown, and how its name field and allowed types
    // looked after the script had run.
    struct ShownSavePanel {
        SavePanelSpec request;
        QStringList nameFieldValues;   // the proposal, then the field after each step
        QStringList allowedFileTypes;
    };

    // Answers, used in order; when none is left, alerts take the default
    // button and panels are cancelled.
    std::deque<int> alertAnswers;
    std::deque<std::pair<int, QStringList>> openPanelAnswers;
    std::deque<SavePanelAnswer> savePanelAnswers;
    // How the person leaves each save panel's options (ticked or not, in
    // the options' order), a list per panel, in order.
    std::deque<std::vector<bool>> savePanelOptions;

    // Numbers typed into number dialogs, in order; none left: cancelled.
    std::deque<double> numberAnswers;
    std::vector<NumberSpec> numberDialogs;

    std::vector<Shown> alerts;
    std::vector<OpenPanelSpec> openPanels;
    std::vector<ShownSavePanel> savePanels;

    std::optional<double> askNumber(QWidget*, const NumberSpec& request) override {
        numberDialogs.push_back(request);
        if (numberAnswers.empty()) return std::nullopt;
        const double answer = numberAnswers.front();
        numberAnswers.pop_front();
        return answer;
    }
    int runAlert(QWidget*, const AlertSpec& request) override {
        alerts.push_back({request, false});
        return next();
    }
    void beginAlertSheet(QWidget*, const AlertSpec& request, std::function<void(int)> done) override {
        alerts.push_back({request, true});
        const int answer = next();
        if (done) done(answer);
    }
    void beginOpenPanel(QWidget*, const OpenPanelSpec& request,
                        std::function<void(int, const QStringList&)> done) override {
        openPanels.push_back(request);
        auto answer = openPanelAnswers.empty() ? std::make_pair(kPanelCancel, QStringList()) : openPanelAnswers.front();
        if (!openPanelAnswers.empty()) openPanelAnswers.pop_front();
        done(answer.first, answer.second);
    }
    void beginSavePanel(QWidget*, const SavePanelSpec& request, std::function<void(int, const QString&)> done) override {
        SavePanelAnswer answer;
        if (!savePanelAnswers.empty()) {
            answer = savePanelAnswers.front();
            savePanelAnswers.pop_front();
        }
        ShownSavePanel shown{request, {request.nameFieldValue}, request.allowedFileTypes};
        QString name = request.nameFieldValue;
        if (!answer.typedName.isEmpty()) shown.nameFieldValues << (name = answer.typedName);
        for (int index : answer.pickFormats) {
            const SavePanelFormatChange change = request.formatChanged(request.formatTitles.at(index), name);
            shown.nameFieldValues << (name = change.nameFieldValue);
            shown.allowedFileTypes = change.allowedFileTypes;
        }
        if (!savePanelOptions.empty()) {
            const std::vector<bool> ticks = savePanelOptions.front();
            savePanelOptions.pop_front();
            for (size_t i = 0; i < ticks.size() && i < request.options.size(); ++i) {
                const SavePanelOption& o = request.options[i];
                if (o.toggled && ticks[i] != o.checked) o.toggled(ticks[i]);
            }
        }
        savePanels.push_back(shown);
        if (answer.result == kPanelOK) done(kPanelOK, QDir(answer.directory).filePath(withAllowedFileType(name, shown.allowedFileTypes)));
        else done(kPanelCancel, {});
    }

private:
    int next() {
        if (alertAnswers.empty()) return kAlertDefaultReturn;
        const int a = alertAnswers.front();
        alertAnswers.pop_front();
        return a;
    }
};

// Installs a ScriptedDialogs for the lifetime of the object.
class ScopedScriptedDialogs {
public:
    ScopedScriptedDialogs() {
        auto scripted = std::make_unique<ScriptedDialogs>();
        m_dialogs = scripted.get();
        m_previous = setDialogService(std::move(scripted));
    }
    ~ScopedScriptedDialogs() { setDialogService(std::move(m_previous)); }
    ScriptedDialogs& operator*() { return *m_dialogs; }
    ScriptedDialogs* operator->() { return m_dialogs; }

private:
    ScriptedDialogs* m_dialogs;
    std::unique_ptr<DialogService> m_previous;
};
