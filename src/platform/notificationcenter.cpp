/*
 * Keeps handlers by notification name under one mutex. post() copies a name's entries and calls
 * each outside the lock, counting the call in the entry's shared Delivery and on a thread-local
 * stack. Removal clears `active` under the lock, so a copy under way skips the entry, then waits
 * until no other thread is still inside its handler. The Done guard counts each call out and
 * signals waiters only for removed registrations.
 */
#include "platform/notificationcenter.h"

#include "platform/mainthread.h"

#include <algorithm>

namespace {

// The deliveries under way on this thread, innermost last; removal does not
// wait for these (they are the caller's own).
thread_local std::vector<const NotificationCenter::Delivery*> t_vDelivering;

}  // namespace

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* observer, const QString& name, Handler handler) {
    std::scoped_lock lock(m_mutex);
    // Nothing is merged: the same observer and name added twice gives two entries, both called on
    // each post.
    m_mapObservers[name].push_back(Entry{observer, std::move(handler), std::make_shared<Delivery>()});
}

void NotificationCenter::removeObserver(const void* observer) {
    std::vector<std::shared_ptr<Delivery>> removed;
    {
        std::scoped_lock lock(m_mutex);
        for (auto& [name, entries] : m_mapObservers) {
            std::erase_if(entries, [&](const Entry& e) {
                if (e.observer != observer) return false;
                // Cleared under the lock that post() reads it under, so once this returns no new
                // call of the entry begins.
                e.delivery->active = false;
                removed.push_back(e.delivery);
                return true;
            });
        }
    }
    waitForDeliveries(removed);
}

void NotificationCenter::removeObserver(const void* observer, const QString& name) {
    std::vector<std::shared_ptr<Delivery>> removed;
    {
        std::scoped_lock lock(m_mutex);
        auto it = m_mapObservers.find(name);
        if (it == m_mapObservers.end()) return;
        std::erase_if(it->second, [&](const Entry& e) {
            if (e.observer != observer) return false;
            e.delivery->active = false;
            removed.push_back(e.delivery);
            return true;
        });
    }
    waitForDeliveries(removed);
}

void NotificationCenter::waitForDeliveries(const std::vector<std::shared_ptr<Delivery>>& removed) {
    if (removed.empty()) return;
    // Read with m_mutex held.
    auto othersDelivering = [&] {
        return std::any_of(removed.begin(), removed.end(), [](const std::shared_ptr<Delivery>& d) {
            // Calls of this registration further up this thread's own stack are subtracted, as
            // waiting for them would wait for ourselves; e.g. inFlight 2 with one own means
            // another thread is still in it.
            const auto own = std::count(t_vDelivering.begin(), t_vDelivering.end(), d.get());
            return d->inFlight > own;
        });
    };
    // On the main thread the wait keeps serving run() hand-overs; Done's mainthread::wake() ends
    // it early.
    if (mainthread::isMainThread()) {
        mainthread::waitUntil([&] {
            std::scoped_lock lock(m_mutex);
            return !othersDelivering();
        });
        return;
    }
    std::unique_lock lock(m_mutex);
    m_condDelivered.wait(lock, [&] { return !othersDelivering(); });
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
    std::vector<Entry> targets;
    {
        std::scoped_lock lock(m_mutex);
        auto it = m_mapObservers.find(name);
        if (it == m_mapObservers.end()) return;
        // A copy, so entries added while the post runs are not called by it.
        targets = it->second;
    }
    // Called outside the lock, so handlers may post and (un)register freely.
    const Notification notification{name, object, userInfo};
    for (const Entry& e : targets) {
        {
            std::scoped_lock lock(m_mutex);
            if (!e.delivery->active) continue;
            ++e.delivery->inFlight;
        }
        t_vDelivering.push_back(e.delivery.get());
        // Counted out however the handler ends, a throw included.
        struct Done {
            NotificationCenter& center;
            Delivery& delivery;
            ~Done() {
                t_vDelivering.pop_back();
                bool removed;
                {
                    std::scoped_lock lock(center.m_mutex);
                    --delivery.inFlight;
                    removed = !delivery.active;
                }
                // Only removals wait, so a handler still registered needs no signal.
                if (!removed) return;
                center.m_condDelivered.notify_all();
                mainthread::wake();
            }
        } done{*this, *e.delivery};
        e.handler(notification);
    }
}
