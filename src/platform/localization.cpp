#include "platform/localization.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace l10n {

QString localized(const char* english) {
    return QCoreApplication::translate(kContext, english);
}

QString localized(const QString& english) {
    return QCoreApplication::translate(kContext, english.toUtf8().constData());
}

void installTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("seamline"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        app.installTranslator(translator);
    else
        delete translator;
}

QString applicationName() {
    const QString name = QCoreApplication::applicationName();
    return localized(name.isEmpty() ? QStringLiteral("Seamline") : name);
}

}  // namespace l10n
