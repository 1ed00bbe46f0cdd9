/*
 * Reads and writes bool and integer settings through a single QSettings owned by a process-wide
 * instance. useFile() switches the store: an empty path picks the platform's native per-user
 * store, and any other path an INI file. The old store is synced before it is replaced, so pending
 * writes are not lost.
 */
#include "platform/userdefaults.h"

#include <QSettings>

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults() {
    useFile({});
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::useFile(const QString& path) {
    if (m_settings) m_settings->sync();
    m_settings = path.isEmpty() ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                              QStringLiteral("seamline"), QStringLiteral("seamline"))
                                : std::make_unique<QSettings>(path, QSettings::IniFormat);
}

bool UserDefaults::boolForKey(const QString& key) const {
    // A key that was never written reads as false here, and as 0 in integerForKey().
    return m_settings->value(key, false).toBool();
}

void UserDefaults::setBool(bool value, const QString& key) {
    m_settings->setValue(key, value);
}

qint64 UserDefaults::integerForKey(const QString& key) const {
    return m_settings->value(key, 0).toLongLong();
}

void UserDefaults::setInteger(qint64 value, const QString& key) {
    m_settings->setValue(key, value);
}

void UserDefaults::synchronize() {
    m_settings->sync();
}
