#pragma once

#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "shell/buildinfo.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace shelltest {

// Runs the event loop until `done()` holds, checked after every pass of the
// loop, or until `seconds` have gone; true when it held.
template <typename Done>
bool runUntil(Done done, double seconds = 5) {
    if (done()) return true;
    QEventLoop loop;
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { timedOut = true; loop.quit(); });
    deadline.start(int(seconds * 1000));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] { if (done()) loop.quit(); });
    poll.start(5);
    loop.exec();
    return !timedOut || done();
}

// Runs the event loop for `seconds` (to show that something does not happen).
inline void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Records every post of one notification name while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const char* name) : m_name(QString::fromLatin1(name)) {
        NotificationCenter::defaultCenter().addObserver(this, m_name, [this](const Notification& n) { posts.push_back(n); });
    }
    ~NotificationRecorder() { NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<Notification> posts;

private:
    QString m_name;
};

// The app's name and version as the program entry sets them, and the user
// defaults on a temporary file; both put back afterwards.
class AppIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        m_name = QCoreApplication::applicationName();
        m_version = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationName(buildinfo::applicationName());
        QCoreApplication::setApplicationVersion(buildinfo::buildVersion());
        UserDefaults::standard().useFile(settingsFile());
    }
    void TearDown() override {
        UserDefaults::standard().useFile({});
        QCoreApplication::setApplicationName(m_name);
        QCoreApplication::setApplicationVersion(m_version);
    }
    QString settingsFile() const { return QString::fromStdString(m_dir.file("settings.ini")); }

    testsupport::TempDir m_dir;

private:
    QString m_name;
    QString m_version;
};

}  // namespace shelltest
