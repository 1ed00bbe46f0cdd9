/*
 * Supplies the app's name, version, id, store link, feedback address and release year. All except
 * the name come from compile-time macros. installApplicationInfo copies the name and version into
 * the running application object, and sets the desktop file name only when that object is a
 * QGuiApplication.
 */
#include "shell/buildinfo.h"

#include <QGuiApplication>

namespace buildinfo {

QString applicationName() {
    return QStringLiteral("Seamline");
}

QString buildVersion() {
    return QStringLiteral(SEAMLINE_BUILD_VERSION);
}

QString applicationId() {
    return QStringLiteral(SEAMLINE_APP_ID);
}

QUrl storeUrl() {
    return QUrl(QStringLiteral(SEAMLINE_STORE_URL));
}

QString feedbackAddress() {
    return QStringLiteral(SEAMLINE_FEEDBACK_ADDRESS);
}

QString copyrightYear() {
    return QStringLiteral(SEAMLINE_RELEASE_YEAR);
}

void installApplicationInfo(QCoreApplication& app) {
    app.setApplicationName(applicationName());
    app.setApplicationVersion(buildVersion());
    // Wayland's app id and the taskbar's link to the desktop file.
    if (qobject_cast<QGuiApplication*>(&app)) QGuiApplication::setDesktopFileName(applicationId());
}

}  // namespace buildinfo
