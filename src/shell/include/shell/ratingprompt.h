#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

// After an export, asks once per build whether the person would rate the app
// in the software centre. The answer is kept in the user defaults under a key
// made of the application's name and build version, so a new build asks again.
class RatingPrompt {
public:
    // `window` carries the sheet; it may go away before the prompt runs.
    explicit RatingPrompt(QWidget* window);

    // Shows the prompt unless this build has been answered.
    void alertRate();
    // The prompt's answer: kAlertDefaultReturn rates (records, opens the store
    // page), kAlertAlternateReturn declines for good, anything else (Remind me
    // later, Esc, the sheet closed) asks again later.
    void alertDidEnd(int returnCode);

    // "Rate" + application name + build version (QCoreApplication's name and
    // version, which the app sets from its build settings), no separators.
    static QString ratingKey();
    static QString ratingKey(const QString& applicationName, const QString& buildVersion);
    bool isAnswered() const;

private:
    void recordAnswer();

    QPointer<QWidget> m_window;
    // The sheet's answer may come after this object is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};
