#include "base/tempdir.h"
#include "platform/instancechannel.h"
#include "support/scopedcachehome.h"
#include "support/testsupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {

constexpr const char* kName = "io.example.ChannelTest";

// XDG_RUNTIME_DIR on a fresh private folder for one test; the cache folder too.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = qgetenv("XDG_RUNTIME_DIR");
        m_bHadPrevious = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        ::chmod(m_runtime.path().c_str(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    }
    void TearDown() override {
        if (m_bHadPrevious) qputenv("XDG_RUNTIME_DIR", m_previous);
        else qunsetenv("XDG_RUNTIME_DIR");
    }
    QString runtimeDir() const { return QString::fromStdString(m_runtime.path().string()); }

    // Runs `fn` on a thread of its own (a start blocks until answered) while
    // this thread's event loop serves the listening side.
    static void runElsewhere(const std::function<void()>& fn) {
        QThread* thread = QThread::create(fn);
        QEventLoop loop;
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(3 * InstanceChannel::kTimeoutMs, &loop, &QEventLoop::quit);
        thread->start();
        loop.exec();
        ASSERT_TRUE(thread->wait(InstanceChannel::kTimeoutMs)) << "the start never ended";
        delete thread;
    }

    testsupport::ScopedCacheHome m_cache;
    testsupport::TempDir m_runtime;

private:
    QByteArray m_previous;
    bool m_bHadPrevious = false;
};

TEST_F(ChannelTest, FirstListensLaterStartsDeliverTheirBytesAndGetTheAnswer) {
    InstanceChannel first(QString::fromLatin1(kName));
    EXPECT_EQ(first.socketPath(), runtimeDir() + QStringLiteral("/io.example.ChannelTest.socket"));
    ASSERT_EQ(first.deliverOrListen({}), InstanceChannel::Outcome::Listening) << first.error().toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(first.socketPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "only its user may connect";

    std::vector<OpenRequest> taken;
    first.setRequestHandler([&](const OpenRequest& r) {
        taken.push_back(r);
        return QStringList{QStringLiteral("seamline: /b.txt: not a photo")};
    });

    OpenRequest request;
    request.files = {QByteArray("/photos/latin1 \xC4rger.jpg"), QByteArray("/photos/\xE5\x86\x99.jpg")};
    request.stitch = true;
    for (int start = 0; start < 2; ++start) {
        InstanceChannel::Outcome outcome = InstanceChannel::Outcome::Failed;
        QStringList replies;
        runElsewhere([&] {
            InstanceChannel later(QString::fromLatin1(kName));
            outcome = later.deliverOrListen(request, &replies);
        });
        EXPECT_EQ(outcome, InstanceChannel::Outcome::Delivered);
        EXPECT_EQ(replies, QStringList{QStringLiteral("seamline: /b.txt: not a photo")});
    }
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].files, request.files) << "the bytes as given, whatever their encoding";
    EXPECT_TRUE(taken[0].stitch);
    EXPECT_TRUE(first.isListening());
}

// A crashed instance leaves its socket behind: nobody answers on it.
TEST_F(ChannelTest, AStaleSocketDoesNotBlockANewStart) {
    const QByteArray path = QFile::encodeName(runtimeDir() + QStringLiteral("/io.example.ChannelTest.socket"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(QFile::decodeName(path)));

    InstanceChannel next(QString::fromLatin1(kName));
    ASSERT_EQ(next.deliverOrListen({}), InstanceChannel::Outcome::Listening) << next.error().toStdString();
    int requests = 0;
    next.setRequestHandler([&](const OpenRequest&) { ++requests; return QStringList(); });
    InstanceChannel::Outcome outcome = InstanceChannel::Outcome::Failed;
    runElsewhere([&] { outcome = InstanceChannel(QString::fromLatin1(kName)).deliverOrListen({}); });
    EXPECT_EQ(outcome, InstanceChannel::Outcome::Delivered);
    EXPECT_EQ(requests, 1);
}

TEST_F(ChannelTest, ANewWindowListensOnlyWhileNoneRuns) {
    auto first = std::make_unique<InstanceChannel>(QString::fromLatin1(kName));
    ASSERT_EQ(first->deliverOrListen({}), InstanceChannel::Outcome::Listening);
    InstanceChannel second(QString::fromLatin1(kName));
    EXPECT_FALSE(second.listenIfFree()) << "the running one keeps the requests";
    EXPECT_FALSE(second.isListening());
    first.reset();   // the first window closes
    InstanceChannel third(QString::fromLatin1(kName));
    EXPECT_TRUE(third.listenIfFree());
}

TEST_F(ChannelTest, ARuntimeFolderOthersCanEnterIsNotUsed) {
    ::chmod(m_runtime.path().c_str(), 0755);
    InstanceChannel channel(QString::fromLatin1(kName));
    EXPECT_EQ(channel.socketPath(),
              QFile::decodeName(QByteArray::fromStdString(temporaryDirectory())) + QStringLiteral("io.example.ChannelTest.socket"));
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceChannel(QString::fromLatin1(kName)).socketPath(), channel.socketPath());
}

TEST(AbsolutePathBytes, RelativeNamesJoinTheCurrentFolderUndecoded) {
    const QByteArray cwd = QFile::encodeName(QDir::currentPath());
    EXPECT_EQ(absolutePathBytes("a \xff.jpg"), cwd + "/a \xff.jpg");
    EXPECT_EQ(absolutePathBytes("/x/y.jpg"), QByteArray("/x/y.jpg"));
}

}  // namespace
