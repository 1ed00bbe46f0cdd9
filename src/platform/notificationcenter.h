#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// What a post carries: the name, an object and a user-info dictionary.
struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// The application's default notification centre. Observers register per name,
// with no sender filter. A post reaches every observer synchronously, on the
// posting thread, before it returns. Registration and removal work from any
// thread, and an observer may post or change registrations while being called.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // `observer` identifies the registration for removal; it is never dereferenced.
    void addObserver(const void* observer, const QString& name, Handler handler);
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const QString& name);

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

private:
    struct Entry {
        const void* observer;
        Handler handler;
        // Cleared on removal so that a post already under way skips it.
        std::shared_ptr<std::atomic<bool>> active;
    };

    std::mutex m_mutex;
    std::map<QString, std::vector<Entry>> m_mapObservers;
};
