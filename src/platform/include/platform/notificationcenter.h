#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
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
//
// Once removeObserver returns, the removed handlers run no more: a delivery
// already under way on another thread is waited for (on the main thread while
// serving work handed to it, so a handler that waits for the main thread
// cannot deadlock with it). A handler that removes itself or another observer
// it is being called for on its own thread is not waited for. A handler must
// not wait for a thread that is removing an observer.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // `observer` identifies the registration for removal; it is never dereferenced.
    void addObserver(const void* observer, const QString& name, Handler handler);
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const QString& name);

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

    // State of one registration, shared with the posts under way; guarded by m_mutex.
    struct Delivery {
        bool active = true;   // cleared on removal, so a post under way skips it
        int inFlight = 0;     // handlers of it running now, on any thread
    };

private:
    struct Entry {
        const void* observer;
        Handler handler;
        std::shared_ptr<Delivery> delivery;
    };

    void waitForDeliveries(const std::vector<std::shared_ptr<Delivery>>& removed);

    std::mutex m_mutex;
    std::condition_variable m_condDelivered;
    std::map<QString, std::vector<Entry>> m_mapObservers;
};
