// The program itself across starts: one window for all, a crashed window's
// socket, and --new-window.

#include "cli/samplescene.h"
#include "shelltestsupport.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace {

using shelltest::runUntil;

// Upper bound for a child process to stitch the sample photos and report it.
constexpr double kStitchSeconds = 120;

class OneInstance : public ::testing::Test {
protected:
    void SetUp() override {
        // The XDG base directory specification requires the runtime directory to be owned by the
        // user with mode 0700, hence the chmod after creating it.
        std::filesystem::create_directory(m_dir.file("run"));
        ::chmod(m_dir.file("run").c_str(), 0700);
        // Every child runs offscreen, with runtime, config and cache folders under this test's
        // temporary folder, so the socket and settings are its own.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(m_dir.file("run")));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(m_dir.file("config")));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(m_dir.file("cache")));
        // The sample photos are written to disk for the children to stitch.
        for (const std::string& p : samplescene::write(m_dir.file("sample"))) m_photos << QString::fromStdString(p);
    }
    void TearDown() override {
        // Any child still running is killed and waited for, so none outlives the test.
        for (auto& p : m_started) {
            p->kill();
            p->waitForFinished();
        }
    }

    QProcess* start(const QStringList& args) {
        // The child is owned by m_started and killed at teardown. Callers get a raw pointer that
        // is valid until then.
        auto& p = m_started.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(m_env);
        p->start(QStringLiteral(SEAMLINE_APP), args);
        // A failed start is reported without ending the test.
        EXPECT_TRUE(p->waitForStarted());
        return p.get();
    }
    // The path the tests expect the first window's socket to use: the runtime folder, the app id,
    // then ".socket".
    QString socketPath() const {
        return QString::fromStdString(m_dir.file("run")) + QStringLiteral("/") + QStringLiteral(SEAMLINE_APP_ID) + QStringLiteral(".socket");
    }
    bool someoneListens() const {
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        // True only if some process accepts the connection within 100 ms. A stale socket file with
        // no listener gives false.
        return probe.waitForConnected(100);
    }
    static bool says(QProcess* p, const char* text, double seconds) {
        // Output is read in pieces as it comes, so it is gathered across polls and searched as a
        // whole.
        QByteArray out;
        return runUntil([&] { out += p->readAllStandardOutput(); return out.contains(text); }, seconds);
    }

    testsupport::TempDir m_dir;
    QProcessEnvironment m_env;
    QStringList m_photos;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

TEST_F(OneInstance, LaterStartsHandTheirPhotosToTheFirstWindow) {
    QProcess* first = start({});
    // The first window must be listening within 20 s. If not, its error output is printed.
    ASSERT_TRUE(runUntil([&] { return someoneListens(); }, 20)) << first->readAllStandardError().toStdString();

    // A second start with photos ends at once; the first window imports
    // them and, as the second asked, stitches them.
    QProcess* second = start(QStringList{QStringLiteral("--stitch"), QStringLiteral("--")} + m_photos +
                             QStringList{QStringLiteral("notes.txt")});
    // The second start must exit on its own, having handed its photos over.
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardError().contains("notes.txt: no such file")) << "the refusal reaches the start that asked";
    // The first window stitches the photos it was handed and says so on its standard output.
    EXPECT_TRUE(says(first, "seamline: panorama shown", kStitchSeconds)) << first->readAllStandardError().toStdString();

    // --new-window: a window of its own, which stitches its photos itself.
    QProcess* own = start(QStringList{QStringLiteral("--new-window"), QStringLiteral("--stitch")} + m_photos);
    EXPECT_TRUE(says(own, "seamline: panorama shown", kStitchSeconds)) << own->readAllStandardError().toStdString();
    // A --new-window start stays running as a window of its own instead of handing over.
    EXPECT_EQ(own->state(), QProcess::Running);

    // The first window crashes and leaves its socket behind; the next start
    // takes its place, and the one after that hands over to it.
    first->kill();
    // A kill gives no chance to clean up, so the socket file is left behind.
    first->waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(socketPath()));
    // The --new-window process is stopped too, so no process is listening when the next one
    // starts.
    own->kill();
    own->waitForFinished();
    QProcess* next = start({});
    // The next start must listen in spite of the stale socket file.
    ASSERT_TRUE(runUntil([&] { return next->state() == QProcess::Running && someoneListens(); }, 20));
    QProcess* last = start(m_photos);
    // A start with photos and no options hands them over and exits within 20 s.
    ASSERT_TRUE(last->waitForFinished(20000)) << "handed over, not a window of its own";
    EXPECT_EQ(last->exitCode(), 0);
    EXPECT_EQ(next->state(), QProcess::Running);
}

}  // namespace
