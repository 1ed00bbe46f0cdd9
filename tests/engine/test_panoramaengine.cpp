#include "cli/samplescene.h"
#include "imageio/metadata.h"
#include "imageio/photoreader.h"
#include "imageio/tiledimage.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"
#include "stitch/registrationcache.h"
#include "stitch/stitchsettings.h"
#include "support/diskspaceseam.h"
#include "support/testobserver.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/matchers.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/warpers.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <typeinfo>

namespace {

using Kind = StitchOutcome::Kind;
using testsupport::TestObserver;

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

TEST_F(PanoramaEngineTest, PhotosThatDoNotBelongTogetherNeedMorePicturesAndSayWhy) {
    const auto weir = testsupport::photoSet("weir");
    const auto flower = testsupport::photoSet("flower");
    const std::string noise = testsupport::sharedPath("photos/weir_noise.jpg").string();
    if (weir.empty() || flower.empty() || noise.empty()) GTEST_SKIP() << "../shared/photos is not available";
    struct Case {
        std::vector<std::string> photos;
        Kind kind;
    };
    const std::vector<Case> cases{
        {{weir[0]}, Kind::TooFewPhotos},
        {{weir[0], flower[0]}, Kind::NothingOverlaps},
        // Weak matches only: the stray shot, a weir shot and a flower shot.
        {{noise, flower[0], weir[0]}, Kind::TooFewMatches},
    };
    PanoramaEngine engine(recordResult);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photos.size());
        EXPECT_STREQ(engine.stitchImages(c.photos), "Need more pictures.");
        const StitchOutcome& outcome = engine.outcome();
        const std::string reason = failureReason(outcome);
        EXPECT_EQ(outcome.kind, c.kind) << reason;
        EXPECT_FALSE(reason.empty());
        if (c.kind == Kind::TooFewMatches) {
            // Two photos of the set came closest, and the reason names them.
            ASSERT_EQ(outcome.photos.size(), 2u);
            for (const std::string& p : outcome.photos) {
                EXPECT_NE(std::find(c.photos.begin(), c.photos.end(), p), c.photos.end());
                const std::string name = p.substr(p.rfind('/') + 1);
                EXPECT_NE(reason.find(name), std::string::npos) << reason;
            }
            EXPECT_GT(outcome.bestConfidence, 0);
            EXPECT_LT(outcome.bestConfidence, outcome.neededConfidence);
            EXPECT_EQ(outcome.neededConfidence, stitchSettings().panoConfidenceThresh);
        }
    }
    EXPECT_EQ(g_calls, 0);
    // The same engine goes on to serve a good run, and says nothing then.
    ASSERT_EQ(engine.stitchImages(weir), nullptr);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(engine.outcome().kind, Kind::Stitched);
    EXPECT_TRUE(failureReason(engine.outcome()).empty());
}

// Weir plus two flower shots: the panorama comes from the weir, and the two
// flower shots are named as left out, each as the other's only match.
TEST_F(PanoramaEngineTest, PhotosLeftOutAreNamed) {
    const auto weir = testsupport::photoSet("weir");
    const auto flower = testsupport::photoSet("flower");
    if (weir.empty() || flower.empty()) GTEST_SKIP() << "../shared/photos is not available";
    std::vector<std::string> photos = weir;
    photos.insert(photos.begin() + 1, flower[0]);
    photos.push_back(flower[1]);
    PanoramaEngine engine(recordResult);
    ASSERT_EQ(engine.stitchImages(photos), nullptr);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(engine.outcome().info.keptPaths, weir);
    const auto& leftOut = engine.outcome().leftOut;
    ASSERT_EQ(leftOut.size(), 2u);
    EXPECT_EQ(leftOut[0].path, flower[0]);
    EXPECT_EQ(leftOut[1].path, flower[1]);
    for (const auto& l : leftOut) {
        EXPECT_LT(l.bestConfidence, engine.outcome().neededConfidence);
        EXPECT_EQ(l.groupMates.size(), 1u);
        const std::string reason = leftOutReason(l, engine.outcome().neededConfidence);
        EXPECT_NE(reason.find("overlaps only"), std::string::npos) << reason;
    }
}

// Features and matches kept from the run before give exactly a cold run's
// panorama, for the same set and for the set with a photo taken out.
TEST_F(PanoramaEngineTest, CachedRestitchIsIdenticalToAColdRun) {
    const auto photos = samplePhotos();
    const std::vector<std::string> fewer(photos.begin(), photos.end() - 1);
    auto cold = [&](const std::vector<std::string>& set) {
        PanoramaEngine engine(recordResult);
        EXPECT_EQ(engine.stitchImages(set), nullptr);
        return g_lastResult.clone();
    };
    const cv::Mat coldAll = cold(photos), coldFewer = cold(fewer);

    auto cache = std::make_shared<RegistrationCache>();
    PanoramaEngine engine(recordResult);
    engine.setOptions({.cache = cache});
    ASSERT_EQ(engine.stitchImages(photos), nullptr);
    const RegistrationCache::Counts first = cache->counts();
    EXPECT_EQ(first.photoHits, 0);
    ASSERT_EQ(engine.stitchImages(photos), nullptr);
    const RegistrationCache::Counts second = cache->counts();
    EXPECT_EQ(second.photoHits, int(photos.size()));
    EXPECT_EQ(second.matchHits, first.matchMisses) << "every pair found again";
    EXPECT_EQ(cv::norm(g_lastResult, coldAll, cv::NORM_INF), 0);
    ASSERT_EQ(engine.stitchImages(fewer), nullptr);
    EXPECT_EQ(cache->counts().photoHits, second.photoHits + int(fewer.size()));
    ASSERT_EQ(g_lastResult.size(), coldFewer.size());
    EXPECT_EQ(cv::norm(g_lastResult, coldFewer, cv::NORM_INF), 0);
}

TEST_F(PanoramaEngineTest, CancelBeforeTheRunSkipsEverything) {
    PanoramaEngine engine(recordResult);
    std::vector<Stage> stages;
    TestObserver observer;
    observer.onProgress = [&](const ProgressReport& r) { stages.push_back(r.stage); };
    engine.setObserver(&observer);
    engine.setCancelFlag(1);
    // Two copies of one shot would make the stitcher answer "Need more pictures.":
    // no text at all shows it was never asked.
    auto photos = samplePhotos();
    EXPECT_EQ(engine.stitchImages({photos[0], photos[0]}), nullptr);
    EXPECT_EQ(engine.stitchImages(photos), nullptr);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(engine.outcome().kind, Kind::Cancelled);
    EXPECT_TRUE(stages.empty()) << "not a photo read";
    engine.setCancelFlag(0);
    EXPECT_EQ(engine.stitchImages(photos), nullptr);
    EXPECT_EQ(g_calls, 1);
}

// The whole run's progress only goes forward and ends at 1, every stage is
// heard in order, and the preview arrives before the result.
TEST_F(PanoramaEngineTest, ProgressIsMonotoneAndReachesOne) {
    std::vector<ProgressReport> reports;
    std::mutex mutex;
    int previewAt = -1, resultAt = -1;
    PanoramaEngine engine([&](cv::Mat) {
        std::scoped_lock lock(mutex);
        resultAt = int(reports.size());
    });
    TestObserver observer;
    std::vector<Stage> done;
    observer.onProgress = [&](const ProgressReport& r) {
        std::scoped_lock lock(mutex);
        reports.push_back(r);
    };
    observer.onStageDone = [&](Stage stage, double seconds) {
        std::scoped_lock lock(mutex);
        done.push_back(stage);
        EXPECT_GE(seconds, 0);
    };
    observer.onFirstLook = [&](const cv::Mat& preview) {
        std::scoped_lock lock(mutex);
        previewAt = int(reports.size());
        EXPECT_LE(preview.total(), size_t(PanoramaEngine::kPreviewPixels));
        EXPECT_EQ(preview.type(), CV_8UC4);
    };
    engine.setObserver(&observer);
    engine.setOptions({.firstLook = FirstLook::Always});
    ASSERT_EQ(engine.stitchImages(samplePhotos()), nullptr);
    ASSERT_FALSE(reports.empty());
    double last = 0;
    int lastStage = 0;
    std::set<Stage> heard;
    for (const ProgressReport& r : reports) {
        EXPECT_GE(r.overall, last);
        last = r.overall;
        // Reading and features overlap; after them stages come in order.
        if (r.stage > Stage::Features) {
            EXPECT_GE(int(r.stage), lastStage);
            lastStage = int(r.stage);
        }
        heard.insert(r.stage);
    }
    EXPECT_DOUBLE_EQ(reports.back().overall, 1.0);
    EXPECT_EQ(heard.size(), size_t(kStageCount)) << "every stage reports";
    EXPECT_EQ(std::set<Stage>(done.begin(), done.end()).size(), done.size()) << "each stage ends once";
    EXPECT_EQ(done.size(), size_t(kStageCount));
    EXPECT_GE(previewAt, 0);
    EXPECT_LT(previewAt, resultAt);
}

// The first look comes from a quick registration before the full one has
// matched a single pair, and when both keep the same photos it stands until
// the panorama comes: one look, of the panorama's shape. Stitched again with
// the registration cache, whose registration is quick anyway, the look comes
// once the full one has its cameras.
TEST_F(PanoramaEngineTest, FirstLookComesBeforeTheFullRegistration) {
    const auto photos = samplePhotos();
    auto cache = std::make_shared<RegistrationCache>(size_t(1) << 28);
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "with the cache" : "cold");
        std::mutex mutex;
        std::vector<std::string> events;
        cv::Mat look, result;
        PanoramaEngine engine([&](cv::Mat panorama) {
            std::scoped_lock lock(mutex);
            events.push_back("result");
            result = panorama;
        });
        TestObserver observer;
        observer.onProgress = [&](const ProgressReport& r) {
            std::scoped_lock lock(mutex);
            if (r.stage == Stage::Matching && std::find(events.begin(), events.end(), "matching") == events.end())
                events.push_back("matching");
        };
        observer.onRegistered = [&](const StitchOutcome&) {
            std::scoped_lock lock(mutex);
            events.push_back("cameras");
            return true;
        };
        observer.onFirstLook = [&](const cv::Mat& preview) {
            std::scoped_lock lock(mutex);
            events.push_back("look");
            look = preview.clone();
        };
        engine.setObserver(&observer);
        engine.setOptions({.firstLook = FirstLook::Always, .cache = cache});
        ASSERT_EQ(engine.stitchImages(photos), nullptr);
        const std::vector<std::string> expected =
            again ? std::vector<std::string>{"matching", "cameras", "look", "result"}
                  : std::vector<std::string>{"look", "matching", "cameras", "result"};
        EXPECT_EQ(events, expected);
        ASSERT_FALSE(look.empty());
        const double lookAspect = double(look.cols) / look.rows, aspect = double(result.cols) / result.rows;
        EXPECT_NEAR(lookAspect / aspect, 1.0, 0.1) << look.size() << " against " << result.size();
        // What it shows is the panorama, not just its shape.
        cv::Mat shrunk, lookBgr;
        cv::resize(result, shrunk, look.size(), 0, 0, cv::INTER_AREA);
        cv::cvtColor(shrunk, shrunk, cv::COLOR_BGRA2GRAY);
        cv::cvtColor(look, lookBgr, cv::COLOR_BGRA2GRAY);
        EXPECT_LT(cv::norm(lookBgr, shrunk, cv::NORM_L1) / double(look.total()), 20.0);
    }
}

// A cancel at any stage ends the run with nothing: no result, no preview
// after it, no text, and the engine serves the next run.
TEST_F(PanoramaEngineTest, CancelAtEachStageEndsWithNoResult) {
    const auto photos = samplePhotos();
    for (int target = 0; target < kStageCount; ++target) {
        const Stage stage = Stage(target);
        SCOPED_TRACE(stageName(stage));
        g_calls = 0;
        PanoramaEngine engine(recordResult);
        std::atomic<bool> cancelled{false};
        std::atomic<int> reportsAfter{0};
        TestObserver observer;
        observer.onProgress = [&](const ProgressReport& r) {
            if (cancelled) ++reportsAfter;
            if (r.stage == stage && !cancelled.exchange(true)) engine.setCancelFlag(1);
        };
        // The quick look may come before the first stage reports; none after the cancel.
        int previews = 0;
        observer.onFirstLook = [&](const cv::Mat&) { previews += cancelled ? 1 : 0; };
        engine.setObserver(&observer);
        engine.setOptions({.firstLook = FirstLook::Always});
        EXPECT_EQ(engine.stitchImages(photos), nullptr);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(g_calls, 0);
        EXPECT_EQ(engine.outcome().kind, Kind::Cancelled);
        EXPECT_TRUE(failureReason(engine.outcome()).empty());
        EXPECT_EQ(previews, 0);
        engine.setCancelFlag(0);
        engine.setObserver(nullptr);
        ASSERT_EQ(engine.stitchImages(photos), nullptr);
        EXPECT_EQ(g_calls, 1);
    }
}

// A photo that cannot be read, or that is too small to place, is left out
// by name and the panorama made of the rest, as it would be without it; a
// TIFF whose first page is a thumbnail is read from its photo page.
TEST_F(PanoramaEngineTest, PhotosThatCannotBeUsedAreLeftOutByName) {
    using Why = StitchOutcome::LeftOut::Why;
    const std::vector<std::string> sample = samplePhotos();
    PanoramaEngine engine(recordResult);
    ASSERT_EQ(engine.stitchImages(sample), nullptr);
    const cv::Mat clean = g_lastResult.clone();

    const std::string broken = m_dir.file("broken.jpg");
    std::ofstream(broken) << "not a photo";
    const cv::Mat second = cv::imread(sample[1]);
    const std::string tiny = m_dir.file("tiny.jpg");
    cv::Mat small;
    cv::resize(second, small, {96, 54}, 0, 0, cv::INTER_AREA);
    ASSERT_TRUE(cv::imwrite(tiny, small));
    const std::string pages = m_dir.file("pages.tif");
    ASSERT_TRUE(cv::imwritemulti(pages, std::vector<cv::Mat>{small, second}));

    struct Case {
        const char* what;
        std::vector<std::string> photos;
        std::vector<std::string> kept;
        std::optional<Why> why;              // of the one left out
        bool sameAsClean;
    };
    auto with = [&](size_t at, const std::string& photo) {
        std::vector<std::string> photos = sample;
        photos.insert(photos.begin() + long(at), photo);
        return photos;
    };
    std::vector<std::string> paged = sample;
    paged[1] = pages;
    for (const Case& c : {Case{"unreadable", with(1, broken), sample, Why::Unreadable, true},
                          Case{"unreadable first", with(0, broken), sample, Why::Unreadable, true},
                          Case{"96 x 54 copy", with(2, tiny), sample, Why::TooFewFeatures, false},
                          Case{"thumbnail first in its TIFF", paged, paged, std::nullopt, false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(engine.stitchImages(c.photos), nullptr) << failureReason(engine.outcome());
        const StitchOutcome& outcome = engine.outcome();
        EXPECT_EQ(outcome.info.keptPaths, c.kept);
        if (c.sameAsClean) {
            ASSERT_EQ(g_lastResult.size(), clean.size());
            EXPECT_EQ(cv::norm(g_lastResult, clean, cv::NORM_INF), 0);
        }
        if (!c.why) {
            EXPECT_TRUE(outcome.leftOut.empty());
            continue;
        }
        ASSERT_EQ(outcome.leftOut.size(), 1u);
        const StitchOutcome::LeftOut& l = outcome.leftOut[0];
        EXPECT_EQ(l.why, *c.why);
        const std::string reason = leftOutReason(l, outcome.neededConfidence);
        if (l.why == Why::Unreadable) {
            EXPECT_EQ(l.path, broken);
            EXPECT_EQ(reason, "it can't be read (not a readable image)");
        } else {
            EXPECT_EQ(l.path, tiny);
            EXPECT_LT(l.features, stitchSettings().minFeatures);
            EXPECT_NE(reason.find("too few details"), std::string::npos) << reason;
        }
    }

    // Fewer than two photos to read: the run fails, naming the first it cannot read.
    EXPECT_STREQ(engine.stitchImages({broken, sample[0]}), "Can't stitch images.");
    const StitchOutcome& outcome = engine.outcome();
    EXPECT_EQ(outcome.kind, Kind::PhotoUnreadable);
    ASSERT_EQ(outcome.photos.size(), 1u);
    EXPECT_EQ(outcome.photos[0], broken);
    EXPECT_EQ(outcome.readReason, PhotoReadError::Reason::NotAnImage);
    EXPECT_EQ(failureReason(outcome), "The photo \"" + broken + "\" can't be read: not a readable image.");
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

// Bytes this process has read so far, through any read call.
long long bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// Each photo's file is read once for a stitch: its identity, pixels, profile
// and metadata all come from one read; the metadata then travels with the
// panorama, so that a file written from it reads no photo again.
TEST_F(PanoramaEngineTest, EachPhotoIsReadOnceAndItsMetadataTravelsWithThePanorama) {
    const auto photos = samplePhotos();
    long long total = 0;
    for (const std::string& p : photos) total += (long long)std::filesystem::file_size(p);
    if (bytesReadByThisProcess() < 0) GTEST_SKIP() << "/proc/self/io is not available";
    PanoramaEngine engine(recordResult);
    const long long before = bytesReadByThisProcess();
    ASSERT_EQ(engine.stitchImages(photos), nullptr);
    const long long read = bytesReadByThisProcess() - before;
    EXPECT_GE(read, total);
    EXPECT_LT(read, total + total / 5 + (64 << 10)) << "photos read more than once: " << read << " of " << total;

    const PanoramaInfo& info = engine.outcome().info;
    ASSERT_EQ(info.keptMetadata.size(), info.keptPaths.size());
    const long long beforeExport = bytesReadByThisProcess();
    PanoramaMetadata::fromPhotos(info, g_lastResult.size());
    EXPECT_LT(bytesReadByThisProcess() - beforeExport, 16 << 10) << "the photos were read again for the metadata";
}

// What the caller's own code throws (a result file that a full disk
// refuses, an observer that fails, on the calling thread or on the stitching
// threads) leaves stitchImages as it was thrown, never worded as the
// stitcher giving up; the engine serves the next run.
TEST_F(PanoramaEngineTest, CallersOwnErrorsLeaveAsThemselves) {
    struct DiskFull : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const std::string message = "Stitcher_Full.png: " + std::string(std::strerror(ENOSPC));
    std::string thrower;   // the part of the caller's code that fails in this run
    auto failIn = [&](const char* part) {
        if (thrower == part) throw DiskFull(message);
    };
    PanoramaEngine engine([&](cv::Mat panorama) {
        failIn("result");
        recordResult(std::move(panorama));
    });
    TestObserver observer;
    observer.onRegistered = [&](const StitchOutcome&) {
        failIn("registered");
        return true;
    };
    observer.onFirstLook = [&](const cv::Mat&) { failIn("first look"); };
    observer.onProgress = [&](const ProgressReport& r) {
        if (r.stage == Stage::Composing && r.stageFraction > 0.3) failIn("progress");
    };
    engine.setObserver(&observer);
    engine.setOptions({.firstLook = FirstLook::Always});
    const auto photos = samplePhotos();
    for (const char* part : {"result", "registered", "first look", "progress"}) {
        SCOPED_TRACE(part);
        thrower = part;
        try {
            engine.stitchImages(photos);
            ADD_FAILURE() << "nothing thrown";
        } catch (const DiskFull& e) {
            EXPECT_EQ(e.what(), message);
        }
        EXPECT_EQ(engine.outcome().kind, Kind::Cancelled);
        EXPECT_EQ(g_calls, 0);
    }
    thrower.clear();
    ASSERT_EQ(engine.stitchImages(photos), nullptr);
    EXPECT_EQ(g_calls, 1);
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
    EXPECT_EQ(detector, std::string("Feature2D.") + featureDetectorName());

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

namespace {

// A budget too small for the whole canvas sends the sample through strips
// and files; the panorama is the whole canvas's, pixel for pixel, and no
// working file is left behind.
TEST_F(PanoramaEngineTest, StripsGiveTheWholeCanvassPanorama) {
    const auto photos = samplePhotos();
    PanoramaEngine whole(recordResult);
    ASSERT_EQ(whole.stitchImages(photos), nullptr);
    ASSERT_FALSE(whole.outcome().plan.inStrips);
    const cv::Mat expected = g_lastResult.clone();
    const PanoramaInfo expectedInfo = whole.outcome().info;

    testsupport::TempDir work;
    PanoramaEngine strips(recordResult);
    strips.setOptions({.memoryLimit = 4e6, .workFolder = work.path().string()});
    ASSERT_EQ(strips.stitchImages(photos), nullptr);
    ASSERT_TRUE(strips.outcome().plan.inStrips);
    EXPECT_LT(strips.outcome().plan.stripRows, expected.rows) << "more than one strip";
    ASSERT_EQ(g_lastResult.size(), expected.size());
    EXPECT_EQ(cv::norm(g_lastResult, expected, cv::NORM_INF), 0);
    EXPECT_EQ(strips.outcome().info.crop, expectedInfo.crop);
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));

    // Handed over on disk instead, the file goes with the last copy.
    cv::Mat expectedBgr;
    cv::cvtColor(expected, expectedBgr, cv::COLOR_BGRA2BGR);
    std::string file;
    TestObserver observer;
    observer.onDisk = [&](const DiskPanorama& panorama, const PanoramaInfo& info) {
        file = panorama.path();
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(cv::norm(panorama.rows(0, panorama.size().height), expectedBgr, cv::NORM_INF), 0);
        EXPECT_EQ(info.crop, expectedInfo.crop);
        return true;
    };
    strips.setObserver(&observer);
    g_calls = 0;
    ASSERT_EQ(strips.stitchImages(photos), nullptr);
    EXPECT_EQ(g_calls, 0) << "taken on disk, not handed to the result callback";
    EXPECT_FALSE(file.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The size a caller may check before composing (an output format's limit)
// predicts the cropped panorama within the slack it gives; refusing it stops
// the run before the full-size composing, with no result.
TEST_F(PanoramaEngineTest, SizeCheckPredictsTheCropAndCanStopTheRun) {
    // Twice the default photo size: a canvas above the first look's size,
    // so that the prediction comes from the first look's crop.
    const auto photos = samplescene::write(m_dir.file("large"), 5, cv::Size(1600, 1200));
    PanoramaEngine engine(recordResult);
    // Refusing the canvas brings the prediction; accepting it, the run goes on.
    std::vector<std::pair<cv::Size, cv::Size>> asked;
    engine.setOptions({.sizeCheck = [&](cv::Size e, cv::Size s) {
        asked.emplace_back(e, s);
        return asked.size() > 1;
    }});
    ASSERT_EQ(engine.stitchImages(photos), nullptr);
    ASSERT_FALSE(g_lastResult.empty());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, engine.outcome().info.canvas.size());
    EXPECT_EQ(asked[0].second, cv::Size());
    const auto [expected, slack] = asked[1];
    EXPECT_LT(slack.width, expected.width / 100);
    EXPECT_LE(std::abs(g_lastResult.cols - expected.width), slack.width) << expected;
    EXPECT_LE(std::abs(g_lastResult.rows - expected.height), slack.height) << expected;

    // A canvas that fits is asked about once: no prediction is made for it.
    asked.clear();
    engine.setOptions({.sizeCheck = [&](cv::Size e, cv::Size s) {
        asked.emplace_back(e, s);
        return true;
    }});
    ASSERT_EQ(engine.stitchImages(photos), nullptr);
    EXPECT_EQ(asked.size(), 1u);

    g_lastResult.release();
    g_calls = 0;
    bool composed = false;
    engine.setOptions({.sizeCheck = [](cv::Size, cv::Size) { return false; }});
    TestObserver observer;
    observer.onProgress = [&](const ProgressReport& r) { composed = composed || r.stage >= Stage::Seams; };
    engine.setObserver(&observer);
    EXPECT_EQ(engine.stitchImages(photos), nullptr);
    EXPECT_EQ(engine.outcome().kind, Kind::Cancelled);
    EXPECT_FALSE(composed);
    EXPECT_EQ(g_calls, 0);
}

// Too little room for the working files: a clear refusal that names the
// folder and the space, before any composing.
TEST_F(PanoramaEngineTest, TooLittleDiskSpaceIsRefusedBeforeComposing) {
    testsupport::TempDir work;
    const testsupport::PretendFreeDiskSpace full(1e5);
    PanoramaEngine engine(recordResult);
    engine.setOptions({.memoryLimit = 4e6, .workFolder = work.path().string()});
    bool composed = false;
    TestObserver observer;
    observer.onProgress = [&](const ProgressReport& r) { composed = composed || r.stage >= Stage::Seams; };
    engine.setObserver(&observer);
    EXPECT_STREQ(engine.stitchImages(samplePhotos()), "Can't stitch images.");
    const StitchOutcome& outcome = engine.outcome();
    EXPECT_EQ(outcome.kind, Kind::DiskFull);
    EXPECT_EQ(outcome.folder, work.path().string());
    EXPECT_GT(outcome.neededBytes, 1e5);
    EXPECT_EQ(outcome.freeBytes, 1e5);
    const std::string reason = failureReason(outcome);
    EXPECT_NE(reason.find(work.path().string()), std::string::npos) << reason;
    EXPECT_FALSE(composed);
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

// A transparent part of a photo is no part of it: what lies under it (here
// a magenta the scene has nowhere) must not reach the panorama. The right
// fifth of the second photo, which no other photo shows, is transparent: the
// panorama must end where the visible part of that photo ends.
TEST_F(PanoramaEngineTest, TransparentPartsOfAPhotoAreNotCovered) {
    const auto sample = samplePhotos();
    cv::Mat second = cv::imread(sample[2], cv::IMREAD_COLOR);
    cv::Mat rgba;
    cv::cvtColor(second, rgba, cv::COLOR_BGR2BGRA);
    rgba(cv::Rect(second.cols * 4 / 5, 0, second.cols / 5, second.rows)).setTo(cv::Scalar(255, 0, 255, 0));
    const std::string withHole = m_dir.file("second.png");
    ASSERT_TRUE(cv::imwrite(withHole, rgba));

    PanoramaEngine engine(recordResult);
    ASSERT_EQ(engine.stitchImages({sample[1], withHole}), nullptr);
    // The scene's colours never come near (255, 0, 255): its walls keep a
    // green of 60 or more, its roofs a red of 200 or less.
    cv::Mat magenta;
    cv::inRange(g_lastResult, cv::Scalar(170, 0, 170, 0), cv::Scalar(255, 40, 255, 255), magenta);
    EXPECT_EQ(cv::countNonZero(magenta), 0) << "what lies under the transparent part shows";
}

}  // namespace
