#pragma once

#include <QString>

class QCoreApplication;

// Every text the user sees is looked up with its English wording as the key;
// a missing translation gives the English text.
namespace l10n {

// Context under which all of the application's texts are translated.
inline constexpr const char* kContext = "Seamline";

QString localized(const char* english);
QString localized(const QString& english);

// Loads the translations for the user's language, when there are any: Qt's
// own (qtbase_<lang>.qm from Qt's translations folder) and the app's, from its
// resources (":/i18n/seamline_<lang>.qm"). True when Qt's own were found.
bool installTranslations(QCoreApplication& app);

// The application's name, looked up like any other text.
QString applicationName();

}  // namespace l10n
