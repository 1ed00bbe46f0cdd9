#pragma once

#include <QString>

#include <memory>

class QSettings;

// Persistent per-user settings of the application (QSettings underneath).
class UserDefaults {
public:
    static UserDefaults& standard();

    bool boolForKey(const QString& key) const;   // false when missing
    void setBool(bool value, const QString& key);
    qint64 integerForKey(const QString& key) const;   // 0 when missing
    void setInteger(qint64 value, const QString& key);
    // Writes pending changes to disk at once.
    void synchronize();

    // Points the store at another file (tests use a temporary one); an empty
    // path returns to the user's own settings.
    void useFile(const QString& path);

    ~UserDefaults();

private:
    UserDefaults();
    std::unique_ptr<QSettings> m_settings;
};
