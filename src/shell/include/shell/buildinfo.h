#pragma once

#include <QString>
#include <QUrl>

class QCoreApplication;

// Values fixed when the app is built (CMake cache variables SEAMLINE_APP_ID,
// SEAMLINE_BUILD_VERSION, SEAMLINE_STORE_URL, SEAMLINE_FEEDBACK_ADDRESS, and
// SEAMLINE_RELEASE_DATE).
namespace buildinfo {

QString applicationName();   // "Seamline", not localised
QString buildVersion();      // e.g. "1.0.0"; a new build version asks for a rating again
QString applicationId();     // reverse-DNS id of the desktop file and the store page
QUrl storeUrl();             // the app's page in the software centre
QString feedbackAddress();   // where Help > Feedback writes to
QString copyrightYear();     // the year of this version's release

// Names the application after the values above (name, version, desktop file),
// so that settings, the rating key and the window system see the same.
void installApplicationInfo(QCoreApplication& app);

}  // namespace buildinfo
