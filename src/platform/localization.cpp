#include "platform/localization.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace l10n {

QString localized(const char* english) {
    return QCoreApplication::translate(kContext, english);
}

QString localized(const QString& english) {
    return QCoreApplication::translate(kContext, english.toUtf8().constData());
}

namespace {

bool install(QCoreApplication& app, const QString& name, const QString& folder) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), name, QStringLiteral("_"), folder)) {
        app.installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

}  // namespace

bool installTranslations(QCoreApplication& app) {
    // Qt's own texts first (standard buttons, file dialogs, the help of the
    // command line), then ours, which are looked up before them.
    const bool qt = install(app, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    install(app, QStringLiteral("seamline"), QStringLiteral(":/i18n"));
    return qt;
}

QString applicationName() {
    const QString name = QCoreApplication::applicationName();
    return localized(name.isEmpty() ? QStringLiteral("Seamline") : name);
}

}  // namespace l10n
