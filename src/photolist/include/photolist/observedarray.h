#pragma once

#include <QList>
#include <QString>

#include <functional>

// A list that can only be changed through append/removeAt/removeAll, each of
// which calls the observer once per inserted or removed entry. Readers get a
// const view, so no change can bypass the observer.
template <typename T>
class ObservedArray {
public:
    using Observer = std::function<void(const QString& keyPath)>;

    explicit ObservedArray(QString keyPath) : m_strKeyPath(std::move(keyPath)) {}

    void observe(Observer observer) { m_observer = std::move(observer); }
    void stopObserving() { m_observer = nullptr; }

    const QString& keyPath() const { return m_strKeyPath; }
    const QList<T>& values() const { return m_values; }
    qsizetype count() const { return m_values.size(); }
    bool isEmpty() const { return m_values.isEmpty(); }
    const T& at(qsizetype i) const { return m_values.at(i); }
    bool contains(const T& v) const { return m_values.contains(v); }
    qsizetype indexOf(const T& v) const { return m_values.indexOf(v); }

    void append(const T& v) {
        m_values.append(v);
        changed();
    }
    void removeAt(qsizetype i) {
        m_values.removeAt(i);
        changed();
    }
    // From the back, one observer call per entry.
    void removeAll() {
        while (!m_values.isEmpty()) removeAt(m_values.size() - 1);
    }

private:
    void changed() {
        if (m_observer) m_observer(m_strKeyPath);
    }

    QString m_strKeyPath;
    QList<T> m_values;
    Observer m_observer;
};
