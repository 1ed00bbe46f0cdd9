/*
 * Asks the user to rate the app through an alert sheet, at most until an answer is recorded for
 * the current application name and version. "Rate it now" and "No, thanks" store true under a key
 * that includes the version, so a new version asks again. "Remind me later" stores nothing. The
 * sheet's callback checks a weak pointer before touching the prompt.
 */
#include "shell/ratingprompt.h"

#include "platform/dialogs.h"
#include "platform/localization.h"
#include "platform/urlopener.h"
#include "platform/userdefaults.h"
#include "shell/buildinfo.h"

#include <QCoreApplication>

RatingPrompt::RatingPrompt(QWidget* window) : m_window(window) {}

QString RatingPrompt::ratingKey(const QString& applicationName, const QString& buildVersion) {
    // The key is "Rate" followed by the name and the version. Example: name "Foo", version "1.2"
    // gives "RateFoo1.2".
    return QStringLiteral("Rate%1%2").arg(applicationName, buildVersion);
}

QString RatingPrompt::ratingKey() {
    return ratingKey(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
}

bool RatingPrompt::isAnswered() const {
    return UserDefaults::standard().boolForKey(ratingKey());
}

void RatingPrompt::alertRate() {
    // Once any answer has been stored for this name and version, no sheet is shown.
    if (isAnswered()) return;
    AlertSpec request;
    request.messageText = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Rate the app please"));
    request.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Rate it now"));
    request.alternateButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "No, thanks"));
    request.otherButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Remind me later"));
    request.informativeText = l10n::localized(QT_TRANSLATE_NOOP(
        "Seamline",
        "If you enjoy using the app, could I ask you a favour to leave some reviews? It will help us to "
        "continuously improve the app and give you the best upgrade support and services. Your support is "
        "highly appreciated!"));
    // The weak_ptr from m_alive expires if this prompt is destroyed before the sheet closes; the
    // callback then does nothing instead of calling into a dead object.
    dialogService().beginAlertSheet(m_window, request, [this, alive = std::weak_ptr<int>(m_alive)](int returnCode) {
        if (alive.lock()) alertDidEnd(returnCode);
    });
}

void RatingPrompt::alertDidEnd(int returnCode) {
    // Default opens the store page, alternate only records the decline. Any other code records
    // nothing, so the prompt can appear again.
    if (returnCode == kAlertDefaultReturn) {
        recordAnswer();
        urlOpener().openUrl(buildinfo::storeUrl());
    } else if (returnCode == kAlertAlternateReturn) {
        recordAnswer();
    }
}

void RatingPrompt::recordAnswer() {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBool(true, ratingKey());
    // The answer is flushed right away rather than waiting for the next save of the defaults.
    defaults.synchronize();
}
