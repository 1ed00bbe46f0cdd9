#include "cli/samplescene.h"
#include "engine/panoramaengine.h"
#include "engine/photoreader.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/matchers.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/warpers.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <typeinfo>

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

// Protected members of the matcher, read through member pointers (no cast of
// the object to a type it is not).
struct MatcherThresholds : cv::detail::BestOf2NearestMatcher {
    static constexpr int cv::detail::BestOf2NearestMatcher::*kThresh1 = &MatcherThresholds::num_matches_thresh1_;
    static constexpr int cv::detail::BestOf2NearestMatcher::*kThresh2 = &MatcherThresholds::num_matches_thresh2_;
};

// How many matches the matcher keeps for two (nearly equal) query
// descriptors whose nearest neighbour lies at `ratio` times the distance of
// the second nearest: the ratio test keeps both when ratio < 1 - match_conf.
// Matched the other way, neither train descriptor passes: its two nearest
// are the near twins.
size_t matchesAtRatio(cv::detail::FeaturesMatcher& matcher, float ratio) {
    cv::detail::ImageFeatures query, train;
    query.img_idx = 0;
    train.img_idx = 1;
    query.img_size = train.img_size = cv::Size(100, 100);
    query.keypoints = {cv::KeyPoint(10, 10, 1), cv::KeyPoint(12, 12, 1)};
    train.keypoints = {cv::KeyPoint(10, 10, 1), cv::KeyPoint(20, 20, 1)};
    cv::Mat q = cv::Mat::zeros(2, 4, CV_32F);
    q.at<float>(1, 3) = 0.001f;
    cv::Mat t = cv::Mat::zeros(2, 4, CV_32F);
    t.at<float>(0, 0) = 100.f * ratio;
    t.at<float>(1, 1) = 100.f;
    q.copyTo(query.descriptors);
    t.copyTo(train.descriptors);
    cv::detail::MatchesInfo info;
    matcher(query, train, info);
    return info.matches.size();
}

// The settings, written out here on their own, against what a configured
// stitcher reports back; the identity test cannot catch a wrong value, since
// its reference program configures itself with the same function.
TEST(StitcherSettings, AreTheTabledOnes) {
    struct {
        double registrationResol = 0.6, seamEstimationResol = 0.1, compositingResol = cv::Stitcher::ORIG_RESOL;
        double panoConfidenceThresh = 1.0;
        bool waveCorrection = true;
        cv::detail::WaveCorrectKind waveCorrectKind = cv::detail::WAVE_CORRECT_HORIZ;
        float matchConf = 0.3f;
        int matchesThresh1 = 6, matchesThresh2 = 6;
        cv::Size gainBlocks{32, 32};
        int bands = 5;
    } const table;

    cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    configureStitcher(*stitcher);
    EXPECT_EQ(stitcher->registrationResol(), table.registrationResol);
    EXPECT_EQ(stitcher->seamEstimationResol(), table.seamEstimationResol);
    EXPECT_EQ(stitcher->compositingResol(), table.compositingResol);
    EXPECT_EQ(stitcher->panoConfidenceThresh(), table.panoConfidenceThresh);
    EXPECT_EQ(stitcher->waveCorrection(), table.waveCorrection);
    EXPECT_EQ(stitcher->waveCorrectKind(), table.waveCorrectKind);
    EXPECT_TRUE(stitcher->matchingMask().empty()) << "every pair is matched";

    const std::string detector = stitcher->featuresFinder()->getDefaultName();
    EXPECT_EQ(detector, std::string("Feature2D.") + PanoramaEngine::detectorName());

    auto* matcher = dynamic_cast<cv::detail::BestOf2NearestMatcher*>(stitcher->featuresMatcher().get());
    ASSERT_NE(matcher, nullptr);
    EXPECT_EQ(typeid(*matcher), typeid(cv::detail::BestOf2NearestMatcher)) << "not the range or affine kind";
    EXPECT_EQ(matcher->*MatcherThresholds::kThresh1, table.matchesThresh1);
    EXPECT_EQ(matcher->*MatcherThresholds::kThresh2, table.matchesThresh2);
    // The confidence only shows in what the ratio test keeps.
    EXPECT_EQ(matchesAtRatio(*matcher, (1.f - table.matchConf) - 0.01f), 2u);
    EXPECT_EQ(matchesAtRatio(*matcher, (1.f - table.matchConf) + 0.01f), 0u);

    auto* adjuster = stitcher->bundleAdjuster().get();
    ASSERT_NE(adjuster, nullptr);
    EXPECT_EQ(typeid(*adjuster), typeid(cv::detail::BundleAdjusterRay));
    auto* warper = stitcher->warper().get();
    ASSERT_NE(warper, nullptr);
    EXPECT_EQ(typeid(*warper), typeid(cv::SphericalWarper));

    auto* compensator = dynamic_cast<cv::detail::BlocksGainCompensator*>(stitcher->exposureCompensator().get());
    ASSERT_NE(compensator, nullptr);
    EXPECT_EQ(compensator->getBlockSize(), table.gainBlocks);

    auto* seams = stitcher->seamFinder().get();
    ASSERT_NE(seams, nullptr);
    EXPECT_EQ(typeid(*seams), typeid(cv::detail::GraphCutSeamFinder));

    auto* blender = dynamic_cast<cv::detail::MultiBandBlender*>(stitcher->blender().get());
    ASSERT_NE(blender, nullptr);
    EXPECT_EQ(blender->numBands(), table.bands);
}

}  // namespace
