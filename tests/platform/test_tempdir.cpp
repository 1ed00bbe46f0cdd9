#include "base/tempdir.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/stitchresult.h"
#include "support/scopedcachehome.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Points the temporary directory at a fresh cache folder for one test.
class TempDirTest : public ::testing::Test {
protected:
    const std::filesystem::path& cacheHome() const { return m_home.dir().path(); }

    static bool isPrivateDir(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 077) == 0;
    }

    testsupport::ScopedCacheHome m_home;
};

TEST_F(TempDirTest, IsAPrivateFolderEndingWithASeparator) {
    const std::string dir = temporaryDirectory();
    EXPECT_EQ(dir, (cacheHome() / "seamline/tmp/").string());
    EXPECT_TRUE(isPrivateDir(dir.substr(0, dir.size() - 1)));

    // A folder left readable by others is closed again.
    ::chmod(dir.c_str(), 0755);
    resetTemporaryDirectory();
    EXPECT_EQ(temporaryDirectory(), dir);
    EXPECT_TRUE(isPrivateDir(dir));
}

TEST_F(TempDirTest, PlantedSymlinkIsNotFollowed) {
    testsupport::TempDir elsewhere;
    fs::create_directories(cacheHome() / "seamline");
    fs::create_directory_symlink(elsewhere.path(), cacheHome() / "seamline/tmp");
    const std::string dir = temporaryDirectory();
    EXPECT_NE(fs::weakly_canonical(dir), fs::weakly_canonical(elsewhere.path()));
    EXPECT_TRUE(isPrivateDir(dir.substr(0, dir.size() - 1)));
    fs::remove_all(dir);
}

// No cache folder to be had: one private folder per user under $TMPDIR,
// the same for every run, so runs find each other and nothing piles up;
// a name someone else holds there is never used.
TEST_F(TempDirTest, WithoutACacheFolderEveryRunSharesOnePrivateFolder) {
    testsupport::TempDir tmp;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string restoreTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", "/proc/seamline-no-cache-here", 1);
    resetTemporaryDirectory();
    const std::string first = temporaryDirectory();
    resetTemporaryDirectory();
    const std::string second = temporaryDirectory();
    EXPECT_EQ(first, (tmp.path() / ("seamline-" + std::to_string(::geteuid()))).string() + "/");
    EXPECT_EQ(second, first);
    EXPECT_TRUE(isPrivateDir(first.substr(0, first.size() - 1)));

    testsupport::TempDir elsewhere;
    fs::remove_all(first);
    fs::create_directory_symlink(elsewhere.path(), first.substr(0, first.size() - 1));
    resetTemporaryDirectory();
    const std::string third = temporaryDirectory();
    EXPECT_NE(third, first);
    EXPECT_TRUE(isPrivateDir(third.substr(0, third.size() - 1)));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    if (oldTmp) ::setenv("TMPDIR", restoreTmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
    resetTemporaryDirectory();
}

class StitchResultTest : public TempDirTest {
protected:
    static cv::Mat panorama() {
        cv::Mat m(37, 53, CV_8UC4);
        cv::randu(m, 0, 255);
        m.reshape(1, int(m.total())).col(3).setTo(255);
        return m;
    }
};

TEST_F(StitchResultTest, WritesOpaqueRgbaPngIntoThisProcesssFolder) {
    const cv::Mat pano = panorama();
    const WrittenResult written = writeStitchResult(pano);
    EXPECT_EQ(written.path, temporaryDirectory() + "run-" + std::to_string(::getpid()) + "/Stitcher_Full.png");
    EXPECT_EQ(written.path, stitchResultPath());
    EXPECT_TRUE(isPrivateDir(processTemporaryDirectory().substr(0, processTemporaryDirectory().size() - 1)));
    const cv::Mat seen = cv::imread(written.path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(seen.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(seen, pano, cv::NORM_INF), 0);
}

TEST_F(StitchResultTest, ReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
    testsupport::TempDir outside;
    const std::string precious = outside.file("precious.jpg");
    std::ofstream(precious) << "keep me";
    fs::create_symlink(precious, stitchResultPath());
    writeStitchResult(panorama());
    std::ifstream in(precious);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_FALSE(fs::is_symlink(stitchResultPath()));
}

TEST_F(StitchResultTest, FailedWriteThrows) {
    // A folder in the way: the file cannot be written.
    fs::create_directory(stitchResultPath());
    EXPECT_THROW(writeStitchResult(panorama()), ResultWriteError);
    EXPECT_TRUE(fs::is_directory(stitchResultPath()));
    EXPECT_TRUE(fs::is_empty(fs::path(stitchResultPath())));
}

// Two running copies of the app once shared one file: a slider move in one
// showed the other's panorama. Each process now has a folder of its own.
TEST_F(StitchResultTest, AnotherProcessWritesItsOwnFile) {
    const WrittenResult mine = writeStitchResult(panorama());
    // The other process stitches "its" panorama, all black, and says where it went.
    const auto other = testsupport::ChildProcess::run([] {
        cv::Mat black(9, 9, CV_8UC4, cv::Scalar(0, 0, 0, 255));
        std::fputs(writeStitchResult(black).path.c_str(), stdout);
        return 0;
    });
    ASSERT_EQ(other.status, 0) << other.err;
    const std::string childPath = other.out;
    ASSERT_FALSE(childPath.empty());
    EXPECT_NE(childPath, mine.path);
    EXPECT_EQ(fileIdentity(mine.path), mine.identity) << "the other process left our file alone";
    EXPECT_EQ(cv::norm(cv::imread(mine.path, cv::IMREAD_UNCHANGED), mine.image, cv::NORM_INF), 0);
}

TEST_F(StitchResultTest, FoldersOfEndedProcessesAreRemovedAndOursOnExit) {
    writeStitchResult(panorama());
    const std::string base = temporaryDirectory();
    // A process that has ended, and one that is still running (this test's parent).
    const pid_t ended = testsupport::ChildProcess::endedProcessId();
    for (const pid_t pid : {ended, ::getppid()}) {
        fs::create_directory(base + "run-" + std::to_string(pid));
        std::ofstream(base + "run-" + std::to_string(pid) + "/Stitcher_Full.png") << "old";
    }
    fs::create_directory(base + "keep-me");

    removeStaleProcessDirectories();
    EXPECT_FALSE(fs::exists(base + "run-" + std::to_string(ended)));
    EXPECT_TRUE(fs::exists(base + "run-" + std::to_string(::getppid())));
    EXPECT_TRUE(fs::exists(stitchResultPath()));
    EXPECT_TRUE(fs::exists(base + "keep-me"));

    removeProcessTemporaryDirectory();
    EXPECT_FALSE(fs::exists(base + "run-" + std::to_string(::getpid())));
    fs::remove_all(base + "run-" + std::to_string(::getppid()));
}

}  // namespace
