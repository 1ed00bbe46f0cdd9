#include "cli/samplescene.h"
#include "engine/panoramaengine.h"
#include "engine/photoreader.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

cv::Mat g_lastResult;
int g_calls = 0;

void recordResult(cv::Mat panorama) {
    g_lastResult = panorama;
    ++g_calls;
}

class PanoramaEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lastResult.release();
        g_calls = 0;
    }

    // The built-in sample, written once per test into a temporary folder.
    std::vector<std::string> samplePhotos() { return samplescene::write(m_dir.file("sample")); }

    testsupport::TempDir m_dir;
};

// No black wedge in any corner of the result: the crop worked. (Dark scene
// content may still hold a few pixels of grey 0.)
void expectCleanPanorama(const cv::Mat& pano) {
    ASSERT_EQ(pano.type(), CV_8UC4);
    std::vector<cv::Mat> channels;
    cv::split(pano, channels);
    EXPECT_EQ(cv::countNonZero(channels[3] != 255), 0) << "alpha must be 255 everywhere";
    cv::Mat grey;
    cv::cvtColor(pano, grey, cv::COLOR_BGRA2GRAY);
    const int w = std::max(1, pano.cols / 20), h = std::max(1, pano.rows / 20);
    for (const cv::Rect corner : {cv::Rect(0, 0, w, h), cv::Rect(pano.cols - w, 0, w, h),
                                  cv::Rect(0, pano.rows - h, w, h), cv::Rect(pano.cols - w, pano.rows - h, w, h)}) {
        EXPECT_LT(cv::countNonZero(grey(corner) == 0), int(corner.area() / 200)) << "black corner " << corner;
    }
}

TEST_F(PanoramaEngineTest, StitchesTheBuiltInSample) {
    PanoramaEngine engine(recordResult);
    ASSERT_EQ(engine.stitchImages(samplePhotos()), nullptr);
    ASSERT_EQ(g_calls, 1);
    expectCleanPanorama(g_lastResult);
    // Five 800-pixel shots 20 degrees apart cover far more than one shot.
    EXPECT_GT(g_lastResult.cols, 1600);
    EXPECT_GT(g_lastResult.rows, 400);
}

TEST_F(PanoramaEngineTest, StitchesSharedSets) {
    struct Case { const char* set; int minWidth; };
    for (const Case& c : {Case{"weir", 2000}, Case{"budapest", 1200}}) {
        SCOPED_TRACE(c.set);
        const auto photos = testsupport::photoSet(c.set);
        if (photos.empty()) GTEST_SKIP() << "../shared/photos is not available";
        g_calls = 0;
        PanoramaEngine engine(recordResult);
        ASSERT_EQ(engine.stitchImages(photos), nullptr);
        ASSERT_EQ(g_calls, 1);
        expectCleanPanorama(g_lastResult);
        EXPECT_GT(g_lastResult.cols, c.minWidth);
    }
}

TEST_F(PanoramaEngineTest, PhotosThatDoNotBelongTogetherNeedMorePictures) {
    const auto weir = testsupport::photoSet("weir");
    const auto flower = testsupport::photoSet("flower");
    if (weir.empty() || flower.empty()) GTEST_SKIP() << "../shared/photos is not available";
    PanoramaEngine engine(recordResult);
    EXPECT_STREQ(engine.stitchImages({weir[0], flower[0]}), "Need more pictures.");
    EXPECT_STREQ(engine.stitchImages({weir[0]}), "Need more pictures.");
    EXPECT_EQ(g_calls, 0);
    // The same engine goes on to serve a good run.
    ASSERT_EQ(engine.stitchImages(weir), nullptr);
    EXPECT_EQ(g_calls, 1);
}

TEST_F(PanoramaEngineTest, CancelBeforeTheRunSkipsStitcherAndCallback) {
    PanoramaEngine engine(recordResult);
    std::vector<std::string> stages;
    engine.setStageCallback([&](const char* stage, double) { stages.emplace_back(stage); });
    engine.setCancelFlag(1);
    // Two copies of one shot would make the stitcher answer "Need more pictures.":
    // no text at all shows it was never asked.
    auto photos = samplePhotos();
    EXPECT_EQ(engine.stitchImages({photos[0], photos[0]}), nullptr);
    EXPECT_EQ(engine.stitchImages(photos), nullptr);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(stages, (std::vector<std::string>{"reading", "reading"}));
    engine.setCancelFlag(0);
    EXPECT_EQ(engine.stitchImages(photos), nullptr);
    EXPECT_EQ(g_calls, 1);
}

// Sets the cancel flag shortly after the photos are read, while the stitcher runs.
class CancelDuringStitch {
public:
    explicit CancelDuringStitch(PanoramaEngine& engine) : m_engine(engine) {
        engine.setStageCallback([this](const char* stage, double) {
            if (std::string(stage) != "reading") return;
            std::scoped_lock lock(m_mutex);
            m_bRead = true;
            m_cv.notify_all();
        });
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_bRead; });
            lock.unlock();
            // The engine looks at the flag right after reading; give it time to pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            m_engine.setCancelFlag(1);
        });
    }
    ~CancelDuringStitch() { m_thread.join(); }

private:
    PanoramaEngine& m_engine;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bRead = false;
    std::thread m_thread;
};

TEST_F(PanoramaEngineTest, CancelDuringTheStitchDropsSuccessButKeepsFailure) {
    const auto photos = samplePhotos();
    {
        PanoramaEngine engine(recordResult);
        { CancelDuringStitch cancel(engine); EXPECT_EQ(engine.stitchImages(photos), nullptr); }
        EXPECT_EQ(g_calls, 0);
    }
    // One photo of each set: the stitcher runs long enough and then fails.
    std::vector<std::string> unrelated;
    for (const char* set : {"weir", "flower", "budapest", "myself"}) {
        const auto photos = testsupport::photoSet(set);
        if (photos.empty()) GTEST_SKIP() << "../shared/photos is not available";
        unrelated.push_back(photos[0]);
    }
    PanoramaEngine engine(recordResult);
    { CancelDuringStitch cancel(engine); EXPECT_STREQ(engine.stitchImages(unrelated), "Need more pictures."); }
}

TEST_F(PanoramaEngineTest, UnreadablePhotoIsNamed) {
    auto photos = samplePhotos();
    const std::string bad = m_dir.file("broken.jpg");
    std::ofstream(bad) << "not a photo";
    photos.insert(photos.begin() + 1, bad);
    PanoramaEngine engine(recordResult);
    try {
        engine.stitchImages(photos);
        FAIL() << "expected PhotoReadError";
    } catch (const PhotoReadError& e) {
        EXPECT_EQ(e.path(), bad);
    }
    EXPECT_EQ(g_calls, 0);
}

TEST_F(PanoramaEngineTest, TinyPhotoFailsWithAnErrorNotAnAbort) {
    auto photos = samplePhotos();
    const std::string tiny = m_dir.file("tiny.png");
    ASSERT_TRUE(cv::imwrite(tiny, cv::Mat(1, 1, CV_8UC3, cv::Scalar(176, 112, 48))));
    PanoramaEngine engine(recordResult);
    const char* text = nullptr;
    bool threw = false;
    try {
        text = engine.stitchImages({photos[0], tiny});
    } catch (const std::exception&) {
        threw = true;   // std::length_error from the detector: the caller words it
    }
    EXPECT_TRUE(threw || text != nullptr);
    EXPECT_EQ(g_calls, 0);
}

}  // namespace
