#pragma once

#include "platform/dialogs.h"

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

    // Answers, used in order; when none is left, alerts take the default
    // button and panels are cancelled.
    std::deque<int> alertAnswers;
    std::deque<std::pair<int, QStringList>> openPanelAnswers;

    std::vector<Shown> alerts;
    std::vector<OpenPanelSpec> openPanels;

    int runAlert(QWidget*, const AlertSpec& spec) override {
        alerts.push_back({spec, false});
        return next();
    }
    void beginAlertSheet(QWidget*, const AlertSpec& spec, std::function<void(int)> done) override {
        alerts.push_back({spec, true});
        const int answer = next();
        if (done) done(answer);
    }
    void beginOpenPanel(QWidget*, const OpenPanelSpec& spec,
                        std::function<void(int, const QStringList&)> done) override {
        openPanels.push_back(spec);
        auto answer = openPanelAnswers.empty() ? std::make_pair(kPanelCancel, QStringList()) : openPanelAnswers.front();
        if (!openPanelAnswers.empty()) openPanelAnswers.pop_front();
        done(answer.first, answer.second);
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
