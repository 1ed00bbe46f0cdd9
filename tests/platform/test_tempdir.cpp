#include "engine/stitchresult.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/tempdir.h"
#include "support/scopedcachehome.h"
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
