#include "engine/stitchresult.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/tempdir.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Points the temporary directory at a fresh cache folder for one test.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CACHE_HOME");
        m_oldCache = old ? old : "";
        m_bHadCache = old != nullptr;
        ::setenv("XDG_CACHE_HOME", m_cache.path().c_str(), 1);
        resetTemporaryDirectory();
    }
    void TearDown() override {
        if (m_bHadCache) ::setenv("XDG_CACHE_HOME", m_oldCache.c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        resetTemporaryDirectory();
    }

    static bool isPrivateDir(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 077) == 0;
    }

    testsupport::TempDir m_cache;
    std::string m_oldCache;
    bool m_bHadCache = false;
};

TEST_F(TempDirTest, IsAPrivateFolderEndingWithASeparator) {
    const std::string dir = temporaryDirectory();
    EXPECT_EQ(dir, (m_cache.path() / "seamline/tmp/").string());
    EXPECT_TRUE(isPrivateDir(dir.substr(0, dir.size() - 1)));

    // A folder left readable by others is closed again.
    ::chmod(dir.c_str(), 0755);
    resetTemporaryDirectory();
    EXPECT_EQ(temporaryDirectory(), dir);
    EXPECT_TRUE(isPrivateDir(dir));
}

TEST_F(TempDirTest, PlantedSymlinkIsNotFollowed) {
    testsupport::TempDir elsewhere;
    fs::create_directories(m_cache.path() / "seamline");
    fs::create_directory_symlink(elsewhere.path(), m_cache.path() / "seamline/tmp");
    const std::string dir = temporaryDirectory();
    EXPECT_NE(fs::weakly_canonical(dir), fs::weakly_canonical(elsewhere.path()));
    EXPECT_TRUE(isPrivateDir(dir.substr(0, dir.size() - 1)));
    fs::remove_all(dir);
}

class StitchResultTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        NotificationCenter::defaultCenter().addObserver(this, notif::kDisplayImage, [this](const Notification&) {
            ++m_posts;
            // The file must be complete when the notification arrives.
            m_seen = cv::imread(stitchResultPath(), cv::IMREAD_UNCHANGED);
        });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        TempDirTest::TearDown();
    }

    static cv::Mat panorama() {
        cv::Mat m(37, 53, CV_8UC4);
        cv::randu(m, 0, 255);
        m.reshape(1, int(m.total())).col(3).setTo(255);
        return m;
    }

    int m_posts = 0;
    cv::Mat m_seen;
};

TEST_F(StitchResultTest, WritesOpaqueRgbaPngThenPostsOnce) {
    const cv::Mat pano = panorama();
    writeStitchResult(pano);
    EXPECT_EQ(m_posts, 1);
    ASSERT_EQ(m_seen.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(m_seen, pano, cv::NORM_INF), 0);
    EXPECT_EQ(stitchResultPath(), temporaryDirectory() + "Stitcher_Full.png");
}

TEST_F(StitchResultTest, ReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
    testsupport::TempDir outside;
    const std::string precious = outside.file("precious.jpg");
    std::ofstream(precious) << "keep me";
    fs::create_symlink(precious, stitchResultPath());
    writeStitchResult(panorama());
    EXPECT_EQ(m_posts, 1);
    std::ifstream in(precious);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_FALSE(fs::is_symlink(stitchResultPath()));
}

TEST_F(StitchResultTest, FailedWriteThrowsAndPostsNothing) {
    // A folder in the way: the file cannot be written.
    fs::create_directory(stitchResultPath());
    EXPECT_THROW(writeStitchResult(panorama()), ResultWriteError);
    EXPECT_EQ(m_posts, 0);
    EXPECT_TRUE(fs::is_directory(stitchResultPath()));
    EXPECT_TRUE(fs::is_empty(fs::path(temporaryDirectory()) / "Stitcher_Full.png"));
}

}  // namespace
