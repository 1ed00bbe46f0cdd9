#include "base/atomicfile.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool write(const fs::path& path, const std::string& text, std::string* error = nullptr) {
    return writeFileAtomically(path.string(), text.data(), text.size(), error, nullptr, SymbolicLink::WriteThrough);
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A process id that is certainly not running: a child that has been reaped.
pid_t deadPid() {
    return testsupport::ChildProcess::endedProcessId();
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A symbolic link is written through: the file it names gets the content,
// the link stays a link, and the temporary file lives beside the real file.
TEST(AtomicWrite, WritesThroughSymbolicLinks) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "real" / "deep");
    fs::create_directories(dir.path() / "links");
    writeText(dir.path() / "real/deep/photo.png", "old");
    fs::create_symlink("../real/deep/photo.png", dir.path() / "links/relative.png");
    fs::create_symlink(dir.path() / "links/relative.png", dir.path() / "links/chain.png");
    fs::create_symlink("../real/deep/new.png", dir.path() / "links/dangling.png");

    for (const char* link : {"links/relative.png", "links/chain.png"}) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(write(dir.path() / link, link));
        EXPECT_TRUE(fs::is_symlink(dir.path() / link));
        EXPECT_EQ(contentOf(dir.path() / "real/deep/photo.png"), link);
    }
    // A link to nothing yet creates the file it names.
    ASSERT_TRUE(write(dir.path() / "links/dangling.png", "fresh"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "links/dangling.png"));
    EXPECT_EQ(contentOf(dir.path() / "real/deep/new.png"), "fresh");
    EXPECT_EQ(namesIn(dir.path() / "links"), (std::vector<std::string>{"chain.png", "dangling.png", "relative.png"}));
    EXPECT_EQ(namesIn(dir.path() / "real/deep"), (std::vector<std::string>{"new.png", "photo.png"}));

    fs::create_symlink("loop-b.png", dir.path() / "links/loop-a.png");
    fs::create_symlink("loop-a.png", dir.path() / "links/loop-b.png");
    std::string error;
    EXPECT_FALSE(write(dir.path() / "links/loop-a.png", "x", &error));
    EXPECT_FALSE(error.empty());
}

// In a private folder of our own, a link planted at the file's name is
// replaced: the bytes never go where it points.
TEST(AtomicWrite, ReplacesALinkWhenAskedTo) {
    testsupport::TempDir dir;
    writeText(dir.path() / "precious.jpg", "precious");
    fs::create_symlink("precious.jpg", dir.path() / "scratch.png");
    const std::string text = "scratch";
    ASSERT_TRUE(writeFileAtomically(dir.file("scratch.png"), text.data(), text.size()));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "scratch.png"));
    EXPECT_EQ(contentOf(dir.path() / "scratch.png"), "scratch");
    EXPECT_EQ(contentOf(dir.path() / "precious.jpg"), "precious");
}

// Replacing anything but a regular file would swap a device, a pipe or a
// folder for a plain file; it is refused and left alone.
TEST(AtomicWrite, RefusesTargetsThatAreNotRegularFiles) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder.png");
    fs::create_symlink("/dev/null", dir.path() / "null.png");
    fs::create_symlink("pipe.png", dir.path() / "to-pipe.png");
    for (const char* name : {"pipe.png", "folder.png", "null.png", "to-pipe.png"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(write(dir.path() / name, "data", &error));
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_fifo(dir.path() / "pipe.png"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder.png"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "null.png"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder.png", "null.png", "pipe.png", "to-pipe.png"}));
}

TEST(AtomicWrite, KeepsTheModeOfTheFileItReplaces) {
    testsupport::TempDir dir;
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        SCOPED_TRACE(mode);
        const fs::path path = dir.path() / "out.png";
        fs::remove(path);
        writeText(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(write(path, "new"));
        EXPECT_EQ(modeOf(path), mode);
        EXPECT_EQ(contentOf(path), "new");
    }
    // A new file gets what the umask allows, as any new file would.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(write(dir.path() / "fresh.png", "x"));
    ::umask(mask);
    EXPECT_EQ(modeOf(dir.path() / "fresh.png"), mode_t(0640));
}

// A file the writer may not write to is refused, as QSaveFile refuses it,
// and stays as it was; root, who may write it, replaces it keeping its mode.
TEST(AtomicWrite, RefusesAWriteProtectedFile) {
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "out.png";
    writeText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        testsupport::WithoutFileAccessOverride asUser;
        if (!asUser.active()) GTEST_SKIP() << "root's file access cannot be dropped here";
        std::string error;
        EXPECT_FALSE(write(path, "new", &error));
        EXPECT_EQ(error, "write-protected; it was left as it is");
        EXPECT_EQ(contentOf(path), "old");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.png"});
    }
    if (::geteuid() != 0) return;
    ASSERT_TRUE(write(path, "new"));
    EXPECT_EQ(contentOf(path), "new");
    EXPECT_EQ(modeOf(path), mode_t(0444));
}

// Temporary files carry a name of their own; the ones a killed writer left
// are removed by the next write into that folder, and nothing else is.
TEST(AtomicWrite, RemovesStaleTemporariesOfDeadWritersOnly) {
    testsupport::TempDir dir;
    const std::string dead = std::to_string(deadPid());
    const std::string self = std::to_string(::getpid());
    const std::vector<std::string> stale = {".out.png.seamline-" + dead + "-a1B2c3", ".other.tif.seamline-" + dead + "-zzzzzz"};
    const std::vector<std::string> kept = {
        ".out.png.seamline-" + self + "-Q1w2E3",     // a writer that is still running
        "out.png.XXXXXX",                            // not named like ours
        ".out.png.seamline-" + dead + "-abc",        // not the full pattern
        "notes.seamline-" + dead + "-abcdef",        // not hidden: someone's own file
        "out.png",
    };
    for (const std::string& name : stale) writeText(dir.path() / name, "half");
    for (const std::string& name : kept) writeText(dir.path() / name, "keep");

    long pid = 0;
    EXPECT_TRUE(isAtomicWriteTemporary(stale[0], &pid));
    EXPECT_EQ(std::to_string(pid), dead);
    ASSERT_TRUE(write(dir.path() / "out.png", "new"));
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(contentOf(dir.path() / "out.png"), "new");
}

TEST(AtomicWrite, FailureLeavesTheOldFileAndNoTemporary) {
    testsupport::TempDir dir;
    writeText(dir.path() / "out.png", "old");
    std::string error;
    EXPECT_FALSE(write(dir.path() / "missing-folder/out.png", "x", &error));
    EXPECT_FALSE(error.empty());
    // A write that cannot finish (the file size limit) leaves the old file whole.
    const auto limited = testsupport::ChildProcess::run([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string big(1 << 20, 'n');
        return writeFileAtomically((dir.path() / "out.png").string(), big.data(), big.size()) ? 1 : 0;
    });
    EXPECT_EQ(limited.status, 0) << "the write should have failed";
    EXPECT_EQ(contentOf(dir.path() / "out.png"), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.png"});
}

// A file written in pieces, some at offsets, shows at the target only when
// committed; a writer dropped or refused at the last moment leaves the old file.
TEST(AtomicWrite, WriterInPiecesShowsNothingUntilCommitted) {
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "out.bmp";
    writeText(target, "old");
    fs::permissions(target, fs::perms(0640));
    {
        AtomicFileWriter file(target.string(), SymbolicLink::WriteThrough);
        std::string error;
        ASSERT_TRUE(file.open(&error)) << error;
        ASSERT_TRUE(file.write("hello ", 6, &error)) << error;
        ASSERT_EQ(::pwrite(file.fd(), "J", 1, 0), 1);
        ASSERT_TRUE(file.write("world", 5, &error)) << error;
        EXPECT_EQ(contentOf(target), "old");
        const std::vector<std::string> names = namesIn(dir.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(isAtomicWriteTemporary(names[0]) || isAtomicWriteTemporary(names[1]));
        ASSERT_TRUE(file.commit(&error)) << error;
    }
    EXPECT_EQ(contentOf(target), "Jello world");
    EXPECT_EQ(modeOf(target), mode_t(0640));

    {
        AtomicFileWriter dropped(target.string());
        ASSERT_TRUE(dropped.open());
        ASSERT_TRUE(dropped.write("lost", 4));
    }
    AtomicFileWriter refused(target.string());
    ASSERT_TRUE(refused.open());
    ASSERT_TRUE(refused.write("lost", 4));
    std::string error;
    EXPECT_FALSE(refused.commit(&error, nullptr, [] { return false; }));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(contentOf(target), "Jello world");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bmp"});
}

}  // namespace
