// Registration that grows with the number of photos: the candidate pairs,
// the sparse bundle adjuster against OpenCV's, the scalable path against the
// exhaustive one, and the sparse block gains against OpenCV's.

#include "cli/samplescene.h"
#include "stitch/bundleadjustment.h"
#include "stitch/exposure.h"
#include "stitch/features.h"
#include "stitch/pairselection.h"
#include "stitch/panoramaengine.h"
#include "stitch/registration.h"
#include "stitch/registrationcache.h"
#include "support/testobserver.h"
#include "support/testsupport.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/autocalib.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace {

class QuietJob final : public Progress {
public:
    void stage(Stage, double) override {}
    bool cancelled() const override { return false; }
};

struct ReadSet {
    PhotoSet photos;
    Registration registration;
    // Matches made once per set and pair, so each test that matches the
    // same set again (either path: they seed each pair alike) finds them.
    std::shared_ptr<RegistrationCache> cache = std::make_shared<RegistrationCache>(size_t(1) << 30);
};

// Each set is read once for all the tests here.
const ReadSet& readSet(const std::vector<std::string>& paths) {
    static std::map<std::vector<std::string>, std::unique_ptr<ReadSet>> sets;
    std::unique_ptr<ReadSet>& set = sets[paths];
    if (!set) {
        set = std::make_unique<ReadSet>();
        QuietJob job;
        readAndFindFeatures(paths, stitchSettings(), set->photos, set->registration, job, set->cache.get(), 0);
    }
    return *set;
}

// Angle of the rotation taking one camera's to the other's, in degrees.
double degreesBetween(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat a64, b64;
    a.convertTo(a64, CV_64F);
    b.convertTo(b64, CV_64F);
    cv::Vec3d r;
    cv::Rodrigues(cv::Mat(a64.t() * b64), r);
    return cv::norm(r) * 180.0 / CV_PI;
}

struct Agreement {
    double worstDegrees = 0;
    double worstFocal = 0;   // relative
};

Agreement compare(const std::vector<cv::detail::CameraParams>& a, const std::vector<cv::detail::CameraParams>& b) {
    Agreement g;
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        g.worstDegrees = std::max(g.worstDegrees, degreesBetween(a[i].R, b[i].R));
        g.worstFocal = std::max(g.worstFocal, std::abs(b[i].focal / a[i].focal - 1));
    }
    return g;
}

// The rotation a made photo was taken with: Ry(yaw) Rx(pitch).
cv::Matx33d trueRotation(const samplescene::Pose& p) {
    const double y = p.yawDegrees * CV_PI / 180, x = p.pitchDegrees * CV_PI / 180;
    return cv::Matx33d(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y)) *
           cv::Matx33d(1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x));
}

// How far the kept photos' cameras are from the truth a made set was taken
// with: the worst angle between a photo's rotation relative to the first
// kept photo's and the true one, and the worst relative focal length error.
Agreement againstTruth(const std::vector<int>& kept, const std::vector<cv::detail::CameraParams>& cameras,
                       double workScale, const std::vector<samplescene::Pose>& poses, cv::Size size) {
    Agreement g;
    auto recovered = [&](size_t k) {
        cv::Mat r;
        cameras[k].R.convertTo(r, CV_64F);
        return cv::Matx33d(r);
    };
    const cv::Matx33d first = recovered(0), firstTrue = trueRotation(poses[size_t(kept[0])]);
    for (size_t k = 0; k < kept.size(); ++k) {
        const samplescene::Pose& pose = poses[size_t(kept[k])];
        const cv::Matx33d off = (firstTrue.t() * trueRotation(pose)).t() * (first.t() * recovered(k));
        cv::Vec3d v;
        cv::Rodrigues(cv::Mat(off), v);
        g.worstDegrees = std::max(g.worstDegrees, cv::norm(v) * 180 / CV_PI);
        const double focal = size.width / 2.0 / std::tan(pose.hfovDegrees * CV_PI / 360) * workScale;
        g.worstFocal = std::max(g.worstFocal, std::abs(cameras[k].focal / focal - 1));
    }
    return g;
}

// Photos made here for the tests of this file, kept while they run.
const testsupport::TempDir& madeHere() {
    static const testsupport::TempDir dir;
    return dir;
}

// The shared sets that exist, by name, and the built-in sample, which always does.
std::vector<std::pair<std::string, std::vector<std::string>>> smallSets(const testsupport::TempDir& dir = madeHere()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> sets{{"sample", samplescene::write(dir.file("sample"))}};
    for (const char* name : {"weir", "budapest", "myself", "flower"})
        if (auto photos = testsupport::photoSet(name); !photos.empty()) sets.emplace_back(name, photos);
    return sets;
}

// One row of `count` photos of the sample scene, small enough to match quickly.
std::vector<std::string> sampleRow(int count, const testsupport::TempDir& dir = madeHere()) {
    return samplescene::write(dir.file("row" + std::to_string(count)), count, {480, 360});
}

}  // namespace

// From the same features, matches and first guess, the sparse adjuster ends
// where OpenCV's does: no higher cost, the same rotations and focal lengths.
TEST(BundleAdjustment, EndsWhereOpenCVsAdjusterEnds) {
    for (const auto& [name, paths] : smallSets()) {
        SCOPED_TRACE(name);
        const ReadSet& set = readSet(paths);
        QuietJob job;
        Registration reg = set.registration;
        const MatchGraph graph =
            matchPhotos(set.photos, stitchSettings(), RegistrationMode::Exhaustive, reg, job, set.cache.get());
        ASSERT_FALSE(graph.groups.empty());
        keepGroup(graph, graph.groups.front(), stitchSettings(), reg);
        std::vector<cv::detail::CameraParams> guess;
        ASSERT_TRUE(cv::detail::HomographyBasedEstimator()(reg.features, reg.matches, guess));
        for (cv::detail::CameraParams& c : guess) c.R.convertTo(c.R, CV_32F);

        std::vector<cv::detail::CameraParams> theirs = guess, ours = guess;
        cv::detail::BundleAdjusterRay adjuster;
        adjuster.setConfThresh(stitchSettings().panoConfidenceThresh);
        ASSERT_TRUE(adjuster(reg.features, reg.matches, theirs));
        BundleAdjustmentReport report;
        ASSERT_TRUE(adjustBundleRay(reg.features, reg.matches, stitchSettings().panoConfidenceThresh, ours, job, &report));

        const double threshold = stitchSettings().panoConfidenceThresh;
        const double theirCost = rayAdjustmentCost(reg.features, reg.matches, threshold, theirs);
        const double ourCost = rayAdjustmentCost(reg.features, reg.matches, threshold, ours);
        EXPECT_LT(report.finalCost, report.initialCost);
        EXPECT_LE(ourCost, theirCost * (1 + 1e-6));
        const Agreement g = compare(theirs, ours);
        EXPECT_LT(g.worstDegrees, 0.05);
        EXPECT_LT(g.worstFocal, 0.005);
    }
}

// Where the exhaustive path finishes, the scalable one keeps the same photos
// with the same cameras (rotations within 0.05 degrees, focal lengths within
// 0.5 %), whether it matched every pair (small sets) or far fewer.
TEST(Registration, ScalablePathAgreesWithTheExhaustiveOne) {
    auto sets = smallSets();
    sets.emplace_back("row of 12", sampleRow(12));
    for (const auto& [name, paths] : sets) {
        SCOPED_TRACE(name);
        const ReadSet& set = readSet(paths);
        QuietJob job;
        Registration exhaustive = set.registration, scalable = set.registration;
        const auto cache = set.cache.get();
        ASSERT_EQ(registerPhotos(set.photos, stitchSettings(), RegistrationMode::Exhaustive, exhaustive, job, cache).kind,
                  RegistrationFailure::Kind::None);
        ASSERT_EQ(registerPhotos(set.photos, stitchSettings(), RegistrationMode::Scalable, scalable, job, cache).kind,
                  RegistrationFailure::Kind::None);
        EXPECT_EQ(scalable.kept, exhaustive.kept);
        const Agreement g = compare(exhaustive.cameras, scalable.cameras);
        EXPECT_LT(g.worstDegrees, 0.05);
        EXPECT_LT(g.worstFocal, 0.005);
    }
}

// The first pass ranks a photo's neighbours in the row above the photos it
// does not overlap, so a row is matched along its neighbours only, and two
// rows round the full circle are joined into one group with far fewer pairs
// than every pair.
TEST(CandidatePairs, RankNeighboursFirstAndMatchFarFewerPairs) {
    {
        const ReadSet& set = readSet(sampleRow(8));
        const std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7};
        const PairRanking ranking(set.registration.features, order, stitchSettings().candidateFeatures);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE("photo " + std::to_string(i));
            // Photos 20 degrees apart with 50 degrees of view: the next one each
            // side overlaps most, the one after that a little.
            std::set<int> neighbours;
            for (int d : {-1, 1})
                if (i + d >= 0 && i + d < 8) neighbours.insert(i + d);
            ASSERT_GE(ranking.ranked(i).size(), neighbours.size());
            const std::set<int> best(ranking.ranked(i).begin(), ranking.ranked(i).begin() + long(neighbours.size()));
            EXPECT_EQ(best, neighbours);
        }
    }
    {
        const ReadSet& set = readSet(samplescene::write(madeHere().file("rows"), 24, {320, 240}));
        QuietJob job;
        const MatchGraph graph =
            matchPhotos(set.photos, stitchSettings(), RegistrationMode::Scalable, set.registration, job, nullptr);
        ASSERT_EQ(graph.groups.size(), 1u);
        EXPECT_EQ(graph.groups.front().size(), 24u);
        EXPECT_LT(graph.pairsMatched, 24 * 23 / 2 / 2);
    }
}

// Seven rows of twelve round the full circle: the sky and the fields repeat
// look-alike kites, balloons and houses, and a few pairs of photos that do
// not overlap match well enough to join. Taken as they are, they fold the
// sphere (tens of degrees off); the scalable path forgets them and every
// photo lands where it was taken.
TEST(Registration, RowsRoundTheSphereLandWhereTheyWereTaken) {
    const cv::Size size(640, 480);
    const ReadSet& set = readSet(samplescene::write(madeHere().file("sphere"), 84, size));
    QuietJob job;
    Registration reg = set.registration;
    ASSERT_EQ(registerPhotos(set.photos, stitchSettings(), RegistrationMode::Scalable, reg, job, nullptr).kind,
              RegistrationFailure::Kind::None);
    EXPECT_EQ(reg.kept.size(), 84u);
    const Agreement g = againstTruth(reg.kept, reg.cameras, reg.workScale, samplescene::poses(84, size), size);
    EXPECT_LT(g.worstDegrees, 0.5);
    EXPECT_LT(g.worstFocal, 0.01);
}

// A pair matched by mistake, planted between two photos on opposite sides of
// two rows: kites of one sky matched to another's at the same place in the
// frame. The plain adjustment follows it far off; the refinement forgets it
// and ends where it ends without it. When the mistake (here mirrored, which
// no turn of a camera can make true) is the only link of a photo, that photo
// is left out, with no confidence left against the others, and the rest end
// where they end without it.
TEST(CameraRefinement, ForgetsAPairMatchedByMistake) {
    const cv::Size size(320, 240);
    const ReadSet& set = readSet(samplescene::write(madeHere().file("rows"), 24, size));
    const std::vector<samplescene::Pose> poses = samplescene::poses(24, size);
    const double threshold = stitchSettings().panoConfidenceThresh;
    // Photo 1 looks 165 degrees left and up, photo 19 15 degrees right and down.
    const int a = 0, b = 18;
    struct Case {
        const char* name;
        bool mirrored, onlyLink;
    };
    QuietJob job;
    const MatchGraph graph =
        matchPhotos(set.photos, stitchSettings(), RegistrationMode::Scalable, set.registration, job, nullptr);
    ASSERT_EQ(graph.groups.size(), 1u);
    ASSERT_EQ(graph.groups.front().size(), 24u);
    for (const Case& c : {Case{"one link of many", false, false}, Case{"the only link, mirrored", true, true}}) {
        SCOPED_TRACE(c.name);
        Registration reg = set.registration;
        std::vector<int> clean = graph.groups.front();
        if (c.onlyLink) clean.erase(std::find(clean.begin(), clean.end(), b));
        Registration reference = set.registration;
        keepGroup(graph, clean, stitchSettings(), reference);
        ASSERT_EQ(estimateCameras(stitchSettings(), RegistrationMode::Scalable, reference, job).kind,
                  RegistrationFailure::Kind::None);

        keepGroup(graph, graph.groups.front(), stitchSettings(), reg);
        const int m = int(reg.kept.size());
        const int la = int(std::find(reg.kept.begin(), reg.kept.end(), a) - reg.kept.begin());
        const int lb = int(std::find(reg.kept.begin(), reg.kept.end(), b) - reg.kept.begin());
        if (c.onlyLink)
            for (int j = 0; j < m; ++j)
                for (const auto& [x, y] : {std::pair{lb, j}, std::pair{j, lb}}) reg.matches[size_t(x * m + y)] = {};

        // Photo a's 40 strongest features, each matched to a new feature of b
        // at the same place (or its mirror image).
        const cv::detail::ImageFeatures& fa = reg.features[size_t(la)];
        cv::detail::ImageFeatures& fb = reg.features[size_t(lb)];
        cv::detail::MatchesInfo mistake;
        for (const cv::KeyPoint& k : strongestFeatures(fa, 40).keypoints) {
            const auto query = std::find_if(fa.keypoints.begin(), fa.keypoints.end(),
                                            [&](const cv::KeyPoint& p) { return p.pt == k.pt; });
            mistake.matches.emplace_back(int(query - fa.keypoints.begin()), int(fb.keypoints.size()), 0.f);
            cv::KeyPoint placed = k;
            if (c.mirrored) placed.pt.x = float(fb.img_size.width) - k.pt.x;
            fb.keypoints.push_back(placed);
        }
        mistake.inliers_mask.assign(mistake.matches.size(), 1);
        mistake.num_inliers = int(mistake.matches.size());
        mistake.confidence = 1.5;
        mistake.H = c.mirrored ? cv::Mat(cv::Matx33d(-1, 0, 0, 0, 1, 0, 0, 0, 1)) : cv::Mat::eye(3, 3, CV_64F);
        cv::detail::MatchesInfo dual = mistake;
        for (cv::DMatch& d : dual.matches) std::swap(d.queryIdx, d.trainIdx);
        mistake.src_img_idx = dual.dst_img_idx = la;
        mistake.dst_img_idx = dual.src_img_idx = lb;
        reg.matches[size_t(la * m + lb)] = mistake;
        reg.matches[size_t(lb * m + la)] = dual;

        // What the plain adjustment makes of it, from the first guess.
        std::vector<cv::detail::CameraParams> plain;
        ASSERT_TRUE(cv::detail::HomographyBasedEstimator()(reg.features, reg.matches, plain));
        for (cv::detail::CameraParams& camera : plain) camera.R.convertTo(camera.R, CV_32F);
        if (adjustBundleRay(reg.features, reg.matches, threshold, plain, job)) {
            EXPECT_GT(againstTruth(reg.kept, plain, reg.workScale, poses, size).worstDegrees, 5.0)
                << "the planted pair does not pull the plain adjustment off";
        }

        ASSERT_EQ(estimateCameras(stitchSettings(), RegistrationMode::Scalable, reg, job).kind,
                  RegistrationFailure::Kind::None);
        ASSERT_EQ(reg.kept, reference.kept);
        const Agreement g = compare(reference.cameras, reg.cameras);
        EXPECT_LT(g.worstDegrees, 0.05);
        EXPECT_LT(g.worstFocal, 0.005);
        if (c.onlyLink) {
            ASSERT_EQ(reg.leftOut.size(), 1u);
            EXPECT_EQ(reg.leftOut[0].index, b);
            EXPECT_EQ(reg.leftOut[0].bestConfidence, 0.0);
        }
    }
}

// The sparse solve gives OpenCV's block gains (which it solves in single
// precision) for photos of different exposure overlapping by a third.
TEST(SparseBlockGains, AreOpenCVsBlockGains) {
    cv::Mat scene(300, 900, CV_8UC3);
    cv::RNG rng(11);
    rng.fill(scene, cv::RNG::UNIFORM, cv::Scalar::all(40), cv::Scalar::all(200));
    cv::GaussianBlur(scene, scene, cv::Size(9, 9), 0);
    std::vector<cv::Point> corners;
    std::vector<cv::UMat> images, masks;
    const double exposure[] = {0.8, 1.0, 1.25};
    for (int k = 0; k < 3; ++k) {
        const cv::Rect part(k * 250, k * 7, 400, 280);
        corners.push_back(part.tl());
        cv::Mat photo;
        scene(part).convertTo(photo, CV_8U, exposure[k]);
        images.push_back(photo.getUMat(cv::ACCESS_READ).clone());
        cv::Mat mask(part.size(), CV_8U, cv::Scalar(255));
        cv::circle(mask, {30, 30}, 25, cv::Scalar(0), cv::FILLED);   // a hole: its blocks share fewer pixels
        masks.push_back(mask.getUMat(cv::ACCESS_READ).clone());
    }
    cv::detail::BlocksGainCompensator theirs(32, 32);
    SparseBlocksGainCompensator ours(32, 32);
    // Through the base class, which has the feed for plain masks.
    static_cast<cv::detail::ExposureCompensator&>(theirs).feed(corners, images, masks);
    static_cast<cv::detail::ExposureCompensator&>(ours).feed(corners, images, masks);
    std::vector<cv::Mat> theirMaps, ourMaps;
    theirs.getMatGains(theirMaps);
    ours.getMatGains(ourMaps);
    ASSERT_EQ(theirMaps.size(), ourMaps.size());
    for (size_t k = 0; k < ourMaps.size(); ++k) {
        ASSERT_EQ(theirMaps[k].size(), ourMaps[k].size());
        EXPECT_LT(cv::norm(theirMaps[k], ourMaps[k], cv::NORM_INF), 1e-3) << "photo " << k;
    }
    // And the gains do their job: the darker photo is brightened, the brighter one darkened.
    EXPECT_GT(cv::mean(ourMaps[0])[0], cv::mean(ourMaps[2])[0]);
}

namespace {

struct Stitched {
    std::vector<cv::Mat> panoramas;
    StitchOutcome outcome;
    const char* failure = nullptr;
};

Stitched stitch(const std::vector<std::string>& photos, StitchOptions options = {}) {
    Stitched s;
    PanoramaEngine engine([&](cv::Mat panorama) { s.panoramas.push_back(panorama); });
    engine.setOptions(std::move(options));
    s.failure = engine.stitchImages(photos);
    s.outcome = engine.outcome();
    return s;
}

}  // namespace

// The order of the list is no hint the scalable path depends on: the same
// photos shuffled give the same panorama, pixel for pixel.
TEST(ScalableStitch, ShuffledListGivesTheSamePanorama) {
    const std::vector<std::string> row = sampleRow(8);
    std::vector<std::string> shuffled = row;
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    ASSERT_NE(shuffled, row);
    const Stitched inOrder = stitch(row), outOfOrder = stitch(shuffled);
    ASSERT_EQ(inOrder.failure, nullptr);
    ASSERT_EQ(outOfOrder.failure, nullptr);
    ASSERT_EQ(inOrder.panoramas.size(), 1u);
    ASSERT_EQ(outOfOrder.panoramas.size(), 1u);
    ASSERT_EQ(inOrder.panoramas[0].size(), outOfOrder.panoramas[0].size());
    EXPECT_EQ(cv::norm(inOrder.panoramas[0], outOfOrder.panoramas[0], cv::NORM_INF), 0);
    // The photos it was made of are still named in the list's order.
    std::vector<std::string> keptInListOrder;
    for (const std::string& p : shuffled) keptInListOrder.push_back(p);
    EXPECT_EQ(outOfOrder.outcome.info.keptPaths, keptInListOrder);
}

// Two scenes and a stray photo: by default the larger scene, the rest left
// out; with every group asked for, a panorama of each scene in the order of
// its first photo, and only the stray one left out.
TEST(ScalableStitch, EachGroupMakesAPanoramaOfEveryScene) {
    const auto weir = testsupport::photoSet("weir");
    const auto flower = testsupport::photoSet("flower");
    const std::string noise = testsupport::sharedPath("photos/weir_noise.jpg").string();
    if (weir.empty() || flower.empty() || noise.empty()) GTEST_SKIP() << "../shared/photos is not available";
    std::vector<std::string> photos{weir[0], flower[0], noise};
    photos.insert(photos.end(), weir.begin() + 1, weir.end());
    photos.insert(photos.end(), flower.begin() + 1, flower.end());

    const Stitched largest = stitch(photos);
    ASSERT_EQ(largest.failure, nullptr);
    EXPECT_EQ(largest.panoramas.size(), 1u);
    EXPECT_EQ(largest.outcome.info.keptPaths, flower);
    EXPECT_EQ(largest.outcome.leftOut.size(), weir.size() + 1);

    // Every group, keeping what laying each one out again needs.
    Stitched each;
    PanoramaEngine engine([&](cv::Mat panorama) { each.panoramas.push_back(panorama); });
    engine.setOptions({.eachGroup = true, .keepForRecompose = true});
    each.failure = engine.stitchImages(photos);
    each.outcome = engine.outcome();
    ASSERT_EQ(each.failure, nullptr);
    ASSERT_EQ(each.panoramas.size(), 2u);
    ASSERT_EQ(each.outcome.groups.size(), 2u);
    EXPECT_EQ(each.outcome.groups[0], weir) << "the weir's first photo comes first in the list";
    EXPECT_EQ(each.outcome.groups[1], flower);
    ASSERT_EQ(each.outcome.leftOut.size(), 1u);
    EXPECT_EQ(each.outcome.leftOut[0].path, noise);
    EXPECT_EQ(each.panoramas[1].size(), largest.panoramas[0].size()) << "the flower panorama is the same either way";
    EXPECT_GT(each.panoramas[0].cols, 2000) << "the weir panorama spans all three weir photos";

    // The panorama chosen is the one a framing change lays out: with the
    // stitch's own framing, each comes back as it was made.
    for (int g : {1, 0}) {
        SCOPED_TRACE(g);
        ASSERT_TRUE(engine.chooseKept(g));
        std::vector<cv::Mat> before;
        before.swap(each.panoramas);
        ASSERT_EQ(engine.recompose(Framing{}), nullptr);
        ASSERT_EQ(each.panoramas.size(), 1u);
        EXPECT_EQ(cv::norm(each.panoramas[0], before[size_t(g)], cv::NORM_INF), 0);
        each.panoramas = before;
    }
    EXPECT_FALSE(engine.chooseKept(2));
}

// A cancel while the cameras are being refined stops the solver between its
// iterations: no result, and the step never reports its end.
TEST(ScalableStitch, CancelStopsTheCameraRefinement) {
    const std::vector<std::string> rows = samplescene::write(madeHere().file("rows-cancel"), 24, {320, 240});
    bool result = false;
    PanoramaEngine engine([&](cv::Mat) { result = true; });
    std::atomic<bool> cancelled{false};
    std::atomic<double> cameraReportAfterCancel{0};
    testsupport::TestObserver observer;
    observer.onProgress = [&](const ProgressReport& r) {
        if (r.stage != Stage::Cameras) return;
        if (cancelled) cameraReportAfterCancel = std::max(cameraReportAfterCancel.load(), r.stageFraction);
        // The first report from inside the solver (past the first guess's 0.2).
        else if (r.stageFraction > 0.2 && r.stageFraction < 0.95 && !cancelled.exchange(true))
            engine.setCancelFlag(1);
    };
    engine.setObserver(&observer);
    EXPECT_EQ(engine.stitchImages(rows), nullptr);
    ASSERT_TRUE(cancelled) << "the solver reported no iteration";
    EXPECT_FALSE(result);
    EXPECT_EQ(engine.outcome().kind, StitchOutcome::Kind::Cancelled);
    EXPECT_LT(cameraReportAfterCancel.load(), 0.95) << "the refinement ran on to its end";
}
