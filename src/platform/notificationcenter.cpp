#include "platform/notificationcenter.h"

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* observer, const QString& name, Handler handler) {
    std::scoped_lock lock(m_mutex);
    m_mapObservers[name].push_back(Entry{observer, std::move(handler), std::make_shared<std::atomic<bool>>(true)});
}

void NotificationCenter::removeObserver(const void* observer) {
    std::scoped_lock lock(m_mutex);
    for (auto& [name, entries] : m_mapObservers) {
        std::erase_if(entries, [&](const Entry& e) {
            if (e.observer != observer) return false;
            e.active->store(false);
            return true;
        });
    }
}

void NotificationCenter::removeObserver(const void* observer, const QString& name) {
    std::scoped_lock lock(m_mutex);
    auto it = m_mapObservers.find(name);
    if (it == m_mapObservers.end()) return;
    std::erase_if(it->second, [&](const Entry& e) {
        if (e.observer != observer) return false;
        e.active->store(false);
        return true;
    });
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
    std::vector<Entry> targets;
    {
        std::scoped_lock lock(m_mutex);
        auto it = m_mapObservers.find(name);
        if (it == m_mapObservers.end()) return;
        targets = it->second;
    }
    // Called outside the lock, so handlers may post and (un)register freely.
    const Notification notification{name, object, userInfo};
    for (const Entry& e : targets) {
        if (e.active->load()) e.handler(notification);
    }
}
