/*
 * Checks the single-instance channel: the first start listens on a Unix socket, and later starts
 * deliver an OpenRequest to it and get back the request handler's reply lines. The fixture gives
 * each test a fresh XDG_RUNTIME_DIR with mode 0700 and restores the variable afterwards.
 * runElsewhere runs the blocking start on a thread of its own while this thread's event loop
 * serves the listener. Other cases cover stale sockets, runtime folders that cannot be used,
 * malformed requests, floods of idle connections and descriptor exhaustion.
 */
#include "base/tempdir.h"
#include "platform/instancechannel.h"
#include "support/scopedcachehome.h"
#include "support/testsupport.h"

#include <QDataStream>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

constexpr const char* kName = "io.example.ChannelTest";

// XDG_RUNTIME_DIR on a fresh private folder for one test; the cache folder too.
class ChannelTest : public ::testing::Test {
protected:
    // The fixture records whether the variable was set at all, not only its value, so TearDown can
    // unset a variable that was absent instead of leaving it set to empty.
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
        // This timer quits the loop after three timeouts even if the thread never finishes, so a
        // hung start fails the wait below instead of hanging the test.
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
    // The socket path is the runtime folder, then the channel name, then ".socket".
    EXPECT_EQ(first.socketPath(), runtimeDir() + QStringLiteral("/io.example.ChannelTest.socket"));
    // No one listens yet, so an empty request makes this instance the listener.
    ASSERT_EQ(first.deliverOrListen({}), InstanceChannel::Outcome::Listening) << first.error().toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(first.socketPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The group and other permission bits must all be zero.
    EXPECT_EQ(st.st_mode & 077, 0u) << "only its user may connect";

    std::vector<OpenRequest> taken;
    // Whatever the handler returns is sent back to the delivering start as its replies.
    first.setRequestHandler([&](const OpenRequest& r) {
        taken.push_back(r);
        return QStringList{QStringLiteral("seamline: /b.txt: not a photo")};
    });

    OpenRequest request;
    // The file names are raw bytes in two different encodings; they must reach the handler
    // unchanged.
    request.files = {QByteArray("/photos/latin1 \xC4rger.jpg"), QByteArray("/photos/\xE5\x86\x99.jpg")};
    request.stitch = true;
    // Two starts in a row show that the listener keeps serving after it has answered one.
    for (int start = 0; start < 2; ++start) {
        InstanceChannel::Outcome outcome = InstanceChannel::Outcome::Failed;
        QStringList replies;
        // deliverOrListen blocks until it is answered, so it must run off this thread, whose event
        // loop drives the listener.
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
    // Binding creates the socket file, and closing the descriptor without unlinking leaves a file
    // that no one accepts on.
    const QByteArray path = QFile::encodeName(runtimeDir() + QStringLiteral("/io.example.ChannelTest.socket"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // strncpy copies at most size minus 1 bytes, so the zeroed last byte always ends the path.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(QFile::decodeName(path)));

    InstanceChannel next(QString::fromLatin1(kName));
    // The new start must take over the path and listen, rather than fail or deliver to nobody.
    ASSERT_EQ(next.deliverOrListen({}), InstanceChannel::Outcome::Listening) << next.error().toStdString();
    int requests = 0;
    next.setRequestHandler([&](const OpenRequest&) { ++requests; return QStringList(); });
    InstanceChannel::Outcome outcome = InstanceChannel::Outcome::Failed;
    runElsewhere([&] { outcome = InstanceChannel(QString::fromLatin1(kName)).deliverOrListen({}); });
    EXPECT_EQ(outcome, InstanceChannel::Outcome::Delivered);
    EXPECT_EQ(requests, 1);
}

TEST_F(ChannelTest, ANewWindowListensOnlyWhileNoneRuns) {
    // A unique_ptr lets the first instance be destroyed partway through the test.
    auto first = std::make_unique<InstanceChannel>(QString::fromLatin1(kName));
    ASSERT_EQ(first->deliverOrListen({}), InstanceChannel::Outcome::Listening);
    InstanceChannel second(QString::fromLatin1(kName));
    // listenIfFree returns false while another instance listens, and then leaves this one not
    // listening.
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
    // With the variable unset, the same fallback path must result.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceChannel(QString::fromLatin1(kName)).socketPath(), channel.socketPath());
}

// Neither a private runtime folder nor a usable cache folder: every start
// still finds the same socket, in one folder per user under $TMPDIR.
TEST_F(ChannelTest, WithoutPrivateFoldersLaterStartsStillFindTheFirst) {
    testsupport::TempDir tmp;
    // The destructor restores TMPDIR on every way out of the test, including a failed ASSERT, and
    // resets temporaryDirectory's remembered folder.
    struct RestoreTmpdir {
        bool had = qEnvironmentVariableIsSet("TMPDIR");
        QByteArray value = qgetenv("TMPDIR");
        ~RestoreTmpdir() {
            if (had) qputenv("TMPDIR", value);
            else qunsetenv("TMPDIR");
            resetTemporaryDirectory();
        }
    } restore;
    qputenv("TMPDIR", QFile::encodeName(QString::fromStdString(tmp.path().string())));
    // No folders can be made under /proc, so the cache folder is unusable.
    qputenv("XDG_CACHE_HOME", "/proc/seamline-no-cache-here");
    qunsetenv("XDG_RUNTIME_DIR");
    // The reset makes temporaryDirectory read the new TMPDIR instead of a folder it remembered.
    resetTemporaryDirectory();
    {
        InstanceChannel first(QString::fromLatin1(kName));
        ASSERT_EQ(first.deliverOrListen({}), InstanceChannel::Outcome::Listening) << first.error().toStdString();
        int requests = 0;
        first.setRequestHandler([&](const OpenRequest&) { ++requests; return QStringList(); });
        for (int start = 0; start < 2; ++start) {
            resetTemporaryDirectory();   // as a process of its own would
            InstanceChannel::Outcome outcome = InstanceChannel::Outcome::Failed;
            runElsewhere([&] { outcome = InstanceChannel(QString::fromLatin1(kName)).deliverOrListen({}); });
            EXPECT_EQ(outcome, InstanceChannel::Outcome::Delivered);
        }
        EXPECT_EQ(requests, 2);
    }
    size_t folders = 0;
    // Exactly one entry in TMPDIR means every start found the same per-user folder.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++folders;
    EXPECT_EQ(folders, 1u) << "the starts made folders of their own";
}

// Connects to `path` from this thread; -1 when it cannot.
int connectTo(const QString& path, bool blocking = true) {
    const QByteArray bytes = QFile::encodeName(path);
    // The non-blocking form lets a flood of connects go on without waiting for the listener to
    // accept each one.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, bytes.constData(), sizeof address.sun_path - 1);
    // For a non-blocking socket, EINPROGRESS or EAGAIN means the connection is still under way, so
    // the descriptor is kept.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS &&
        errno != EAGAIN) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs this thread's event loop for `ms`, so the listener can accept and read meanwhile.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Garbage, counts and lengths that claim gigabytes, requests cut short and
// thousands of connections that say nothing: none of them is taken for a
// request, none costs the listener its memory or its socket.
TEST_F(ChannelTest, HostileClientsDoNoHarm) {
    // Builds a header with QDataStream at version Qt_6_0: the given magic and protocol, then a
    // true flag.
    const auto header = [](quint32 magic, quint16 protocol) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << magic << protocol << true;
        return bytes;
    };
    // Writes a big-endian 32-bit value, the byte order QDataStream uses by default.
    const auto be32 = [](quint32 v) {
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    const QByteArray good = header(0x53454d4c, 1);
    using Parse = InstanceChannel::Parse;
    // Each message pairs bytes with the parse result expected; only the last is whole, and the
    // listener loop below must take exactly that one as a request.
    const std::pair<QByteArray, Parse> messages[] = {
        {QByteArray("GET / HTTP/1.0\r\n\r\n"), Parse::Invalid},
        {header(0x53454d4c, 7) + be32(0), Parse::Invalid},
        {good + be32(0xFFFFFFF0), Parse::Invalid},                  // a count no request can hold
        {good + be32(1) + be32(0x7FFFFFFF), Parse::Invalid},        // a name of two gigabytes
        {good + be32(2) + be32(3) + "/a.", Parse::Incomplete},        // cut short
        {good.left(5), Parse::Incomplete},
        {good + be32(2) + be32(6) + "/a.jpg" + be32(0xFFFFFFFF), Parse::Complete},
    };
    for (const auto& [bytes, expected] : messages) {
        OpenRequest request;
        EXPECT_EQ(InstanceChannel::parseRequest(bytes, request), expected) << bytes.toHex().toStdString();
    }

    InstanceChannel first(QString::fromLatin1(kName));
    ASSERT_EQ(first.deliverOrListen({}), InstanceChannel::Outcome::Listening);
    int requests = 0;
    first.setRequestHandler([&](const OpenRequest&) { ++requests; return QStringList(); });
    std::atomic<bool> sent{false};
    // The clients run on a thread of their own, while the main thread turns its event loop in 20
    // ms slices until they are done. The listener must keep accepting, or the connects would
    // stall.
    std::thread clients([&] {
        for (const auto& [bytes, expected] : messages) {
            const int fd = connectTo(first.socketPath());
            if (fd < 0) continue;
            (void)!::write(fd, bytes.constData(), size_t(bytes.size()));
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
        // These 10000 connections are opened and closed again without a single byte sent.
        for (int i = 0; i < 10000; ++i) {
            const int fd = connectTo(first.socketPath());
            if (fd >= 0) ::close(fd);
        }
        sent = true;
    });
    while (!sent) runFor(20);
    clients.join();
    // A further 200 ms lets the listener finish handling the last connections.
    runFor(200);
    EXPECT_TRUE(first.isListening());
    InstanceChannel::Outcome outcome = InstanceChannel::Outcome::Failed;
    runElsewhere([&] { outcome = InstanceChannel(QString::fromLatin1(kName)).deliverOrListen({}); });
    EXPECT_EQ(outcome, InstanceChannel::Outcome::Delivered);
    EXPECT_EQ(requests, 2) << "the one whole request of the hostile ones, and the real one";
}

// Counts the open descriptors as the entries of /proc/self/fd, including the one the iteration
// itself holds.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Idle connections past the descriptors a process may hold, and then
// descriptors used up elsewhere in the app: the listener drops idle
// connections, and, when accepting fails anyway, listens again once it can.
TEST_F(ChannelTest, RunningOutOfDescriptorsDoesNotEndTheListening) {
    InstanceChannel first(QString::fromLatin1(kName));
    ASSERT_EQ(first.deliverOrListen({}), InstanceChannel::Outcome::Listening);
    int requests = 0;
    first.setRequestHandler([&](const OpenRequest&) { ++requests; return QStringList(); });
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // The limit leaves room for the descriptors already open plus twice kMaxConnections, far fewer
    // than the flood below opens.
    low.rlim_cur = rlim_t(openDescriptors() + 2 * InstanceChannel::kMaxConnections);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{old};

    // Another process opens ten times as many connections as this one may
    // hold, and keeps them open without a word.
    const QString path = first.socketPath();
    const auto flood = [&](int connections) {
        // The forked child restores the old limit so it can open every connection. It connects
        // without blocking and pauses to hold them open until it is killed.
        const pid_t child = ::fork();
        if (child == 0) {
            ::setrlimit(RLIMIT_NOFILE, &old);
            for (int i = 0; i < connections; ++i) connectTo(path, false);
            ::pause();
            ::_exit(0);
        }
        return child;
    };
    const pid_t idle = flood(20 * InstanceChannel::kMaxConnections);
    ASSERT_GT(idle, 0);
    // A pause of 1.5 s gives the listener time to accept and drop idle connections down to its
    // cap.
    runFor(1500);
    EXPECT_LE(first.connectionCount(), InstanceChannel::kMaxConnections);
    InstanceChannel::Outcome outcome = InstanceChannel::Outcome::Failed;
    runElsewhere([&] { outcome = InstanceChannel(QString::fromLatin1(kName)).deliverOrListen({}); });
    EXPECT_EQ(outcome, InstanceChannel::Outcome::Delivered) << "while the idle connections are still open";
    ::kill(idle, SIGKILL);
    ::waitpid(idle, nullptr, 0);

    // Every descriptor taken by something else: the next connection cannot
    // be accepted, which closes Qt's server.
    std::vector<int> taken;
    // Duplicating stdin until dup fails uses up every descriptor below the soft limit.
    for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    // One connection knocks while no descriptor is free, so the accept fails.
    const pid_t knock = flood(1);
    runFor(300);
    for (int fd : taken) ::close(fd);
    ::kill(knock, SIGKILL);
    ::waitpid(knock, nullptr, 0);
    // After the descriptors are freed, four watch periods give the channel time to listen again.
    runFor(4 * InstanceChannel::kWatchMs);
    EXPECT_TRUE(first.isListening());
    outcome = InstanceChannel::Outcome::Failed;
    runElsewhere([&] { outcome = InstanceChannel(QString::fromLatin1(kName)).deliverOrListen({}); });
    EXPECT_EQ(outcome, InstanceChannel::Outcome::Delivered) << "the listening resumed";
    // Exactly two requests arrived, one for each delivered start in this test.
    EXPECT_EQ(requests, 2);
}

// absolutePathBytes joins the current folder's encoded bytes to a relative name without decoding
// it, and leaves an absolute name as it is.
TEST(AbsolutePathBytes, RelativeNamesJoinTheCurrentFolderUndecoded) {
    const QByteArray cwd = QFile::encodeName(QDir::currentPath());
    EXPECT_EQ(absolutePathBytes("a \xff.jpg"), cwd + "/a \xff.jpg");
    EXPECT_EQ(absolutePathBytes("/x/y.jpg"), QByteArray("/x/y.jpg"));
}

}  // namespace
