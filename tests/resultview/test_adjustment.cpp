#include "adjust/adjustedimage.h"
#include "adjust/adjustment.h"
#include "adjust/filterchain.h"
#include "adjust/sourcecache.h"
#include "support/testsupport.h"
#include "viewtestsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using viewtest::texturedImage;

double maxDiff(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_INF);
}

cv::Scalar meanBgr(const cv::Mat& bgra) {
    return cv::mean(bgra);
}

TEST(ParamsFromSliders, MapsSliderIntegersAsTabled) {
    struct Case {
        SliderValues in;
        AdjustmentParams out;
    };
    AdjustmentParams neutral;
    auto with = [&](auto set) {
        AdjustmentParams p = neutral;
        set(p);
        return p;
    };
    const Case cases[] = {
        {{}, neutral},
        {{.contrast = 10}, with([](auto& p) { p.contrast = 1.3f; })},
        {{.contrast = -10}, with([](auto& p) { p.contrast = 0.9f; })},
        {{.temperature = 1}, with([](auto& p) { p.temperature = 5020; })},
        {{.tint = -3}, with([](auto& p) { p.tint = -6; })},
        {{.exposure = 5}, with([](auto& p) { p.exposure = 0.5f; })},
        {{.saturation = -100, .brightness = -100, .contrast = -100, .exposure = -100, .sharpen = -100,
          .temperature = -100, .tint = -100},
         AdjustmentParams{-1.f, -10.f, 3000, -200, 0.f, 0.f, -4.f}},
        {{.saturation = 100, .brightness = 100, .contrast = 100, .exposure = 100, .sharpen = 100,
          .temperature = 100, .tint = 100},
         AdjustmentParams{1.f, 10.f, 7000, 200, 2.f, 4.f, 4.f}},
    };
    for (const Case& c : cases) {
        const AdjustmentParams p = paramsFromSliders(c.in);
        SCOPED_TRACE(testing::Message() << "contrast " << c.in.contrast << " temperature " << c.in.temperature);
        EXPECT_FLOAT_EQ(p.brightness, c.out.brightness);
        EXPECT_FLOAT_EQ(p.exposure, c.out.exposure);
        EXPECT_EQ(p.temperature, c.out.temperature);
        EXPECT_EQ(p.tint, c.out.tint);
        EXPECT_FLOAT_EQ(p.saturation, c.out.saturation);
        EXPECT_FLOAT_EQ(p.contrast, c.out.contrast);
        EXPECT_FLOAT_EQ(p.sharpness, c.out.sharpness);
    }
    EXPECT_TRUE(isNeutral(paramsFromSliders({})));
    EXPECT_FALSE(isNeutral(paramsFromSliders({.tint = 1})));
}

TEST(FilterChain, AllSlidersAtZeroGiveTheSourcePixelsExactly) {
    const cv::Mat source = texturedImage({123, 77});
    const cv::Mat out = applyAdjustments(source, paramsFromSliders({}));
    ASSERT_EQ(out.size(), source.size());
    EXPECT_EQ(maxDiff(out, source), 0);
    EXPECT_EQ(maxDiff(filters::applyPassByPass(source, paramsFromSliders({})), source), 0);
    // And through the display path, reductions included.
    const AdjustedImage shown = adjustForDisplay(source, paramsFromSliders({}));
    EXPECT_EQ(maxDiff(shown.full, source), 0);
}

// Each filter alone at its neutral parameter leaves the image as it is, even
// when it is computed (a neighbouring filter is active and shares the pass).
TEST(FilterChain, EachFilterIsNeutralAtItsZeroParameter) {
    const cv::Mat source = texturedImage({64, 48}, 3);
    EXPECT_EQ(maxDiff(filters::applyBrightness(source, 0.f), source), 0);
    EXPECT_EQ(maxDiff(filters::applyExposure(source, 0.f), source), 0);
    EXPECT_EQ(maxDiff(filters::applyWhiteBalance(source, 5000, 0), source), 0);
    EXPECT_EQ(maxDiff(filters::applySaturation(source, 1.f), source), 0);
    EXPECT_EQ(maxDiff(filters::applyContrast(source, 1.f), source), 0);
    EXPECT_EQ(maxDiff(filters::applySharpen(source, 0.f), source), 0);
    EXPECT_EQ(filters::whiteBalanceGains(5000, 0), cv::Vec3f(1.f, 1.f, 1.f));
}

// The fused pass equals the six separate passes: exactly up to one level of
// rounding for a single filter, within a few levels when all six act (the
// separate passes round to 8 bits between filters, the fused one does not).
TEST(FilterChain, FusedPassMatchesTheSixPasses) {
    const cv::Mat source = texturedImage({157, 101}, 7);
    struct Case {
        const char* name;
        SliderValues sliders;
        double tolerance;
    };
    const Case cases[] = {
        {"brightness", {.brightness = 20}, 1},
        {"exposure", {.exposure = -7}, 1},
        {"temperature", {.temperature = 60}, 1},
        {"tint", {.tint = -45}, 1},
        {"saturation", {.saturation = 40}, 1},
        {"contrast", {.contrast = 15}, 1},
        {"sharpen", {.sharpen = 30}, 0},
        {"saturation and sharpen", {.saturation = -30, .sharpen = 25}, 1},
        {"all", {.saturation = 20, .brightness = 5, .contrast = 8, .exposure = 2, .sharpen = 20, .temperature = -30,
                 .tint = 25},
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AdjustmentParams p = paramsFromSliders(c.sliders);
        const cv::Mat fused = applyAdjustments(source, p);
        const cv::Mat passes = filters::applyPassByPass(source, p);
        EXPECT_LE(maxDiff(fused, passes), c.tolerance);
        EXPECT_GT(maxDiff(fused, source), 0) << "the filter did nothing";
    }
}

TEST(FilterChain, FiltersMoveColoursTheWayTheirNamesSay) {
    const cv::Mat source = texturedImage({96, 64}, 11);
    const cv::Scalar m0 = meanBgr(source);
    auto run = [&](SliderValues v) { return applyAdjustments(source, paramsFromSliders(v)); };

    const cv::Scalar brighter = meanBgr(run({.brightness = 20}));
    for (int c = 0; c < 3; ++c) EXPECT_GT(brighter[c], m0[c] + 30);

    // One stop up doubles dark values.
    cv::Mat dark(8, 8, CV_8UC4, cv::Scalar(20, 40, 60, 255));
    const cv::Mat doubled = applyAdjustments(dark, paramsFromSliders({.exposure = 10}));
    EXPECT_EQ(doubled.at<cv::Vec4b>(3, 3), cv::Vec4b(40, 80, 120, 255));

    const cv::Scalar warm = meanBgr(run({.temperature = 60}));
    EXPECT_GT(warm[2], m0[2]);   // more red
    EXPECT_LT(warm[0], m0[0]);   // less blue
    const cv::Scalar magenta = meanBgr(run({.tint = 60}));
    EXPECT_LT(magenta[1], m0[1]);   // less green

    // No saturation: every pixel grey.
    const cv::Mat grey = run({.saturation = -100});
    std::vector<cv::Mat> ch;
    cv::split(grey, ch);
    EXPECT_LE(cv::norm(ch[0], ch[1], cv::NORM_INF), 1);
    EXPECT_LE(cv::norm(ch[1], ch[2], cv::NORM_INF), 1);

    // No contrast: every colour value mid-grey (0.5 lands on 127 or 128), alpha untouched.
    const cv::Mat flat = run({.contrast = -100});
    std::vector<cv::Mat> flatChannels;
    cv::split(flat, flatChannels);
    for (int c = 0; c < 3; ++c) {
        double lo = 0, hi = 0;
        cv::minMaxLoc(flatChannels[size_t(c)], &lo, &hi);
        EXPECT_GE(lo, 127) << "channel " << c;
        EXPECT_LE(hi, 128) << "channel " << c;
    }
    EXPECT_EQ(cv::countNonZero(flatChannels[3] != 255), 0);

    // Sharpening adds local contrast; it leaves a flat area alone.
    cv::Mat plain(16, 16, CV_8UC4, cv::Scalar(90, 100, 110, 255));
    EXPECT_EQ(maxDiff(applyAdjustments(plain, paramsFromSliders({.sharpen = 100})), plain), 0);
    cv::Mat lap0, lap1;
    cv::Laplacian(source, lap0, CV_32F);
    cv::Laplacian(run({.sharpen = 50}), lap1, CV_32F);
    EXPECT_GT(cv::norm(lap1), cv::norm(lap0) * 1.5);
}

TEST(FilterChain, AlphaIsNeverTouched) {
    cv::Mat source = texturedImage({40, 30}, 5);
    std::vector<cv::Mat> ch;
    cv::split(source, ch);
    cv::randu(ch[3], 0, 256);
    cv::merge(ch, source);
    const cv::Mat out = applyAdjustments(source, paramsFromSliders({.saturation = 50, .brightness = 10, .contrast = 30,
                                                                    .exposure = 3, .sharpen = 80, .temperature = 40,
                                                                    .tint = -40}));
    std::vector<cv::Mat> outCh;
    cv::split(out, outCh);
    EXPECT_EQ(maxDiff(outCh[3], ch[3]), 0);
}

// Rows are shared out between threads in stripes; a one-pixel image and odd
// sizes must come out the same as the separate passes.
TEST(FilterChain, TinyAndOddSizesAreHandled) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 7), cv::Size(9, 1), cv::Size(3, 2), cv::Size(257, 33)}) {
        SCOPED_TRACE(testing::Message() << size);
        const cv::Mat source = texturedImage(size, 2);
        const AdjustmentParams p = paramsFromSliders({.sharpen = 60});
        EXPECT_EQ(maxDiff(applyAdjustments(source, p), filters::applyPassByPass(source, p)), 0);
    }
}

TEST(FilterChain, WritesIntoARecycledBufferButNeverIntoTheSource) {
    const cv::Mat source = texturedImage({50, 40});
    const cv::Mat copy = source.clone();
    cv::Mat buffer(source.size(), source.type(), cv::Scalar::all(7));
    const cv::Mat out = applyAdjustments(source, paramsFromSliders({.brightness = 10}), buffer);
    EXPECT_EQ(out.data, buffer.data);
    EXPECT_EQ(maxDiff(source, copy), 0);
    // Given the source itself as the target, it makes a new image instead.
    const cv::Mat other = applyAdjustments(source, paramsFromSliders({.brightness = 10}), source);
    EXPECT_NE(other.data, source.data);
    EXPECT_EQ(maxDiff(source, copy), 0);
}

TEST(AdjustedImage, ReductionsHalveDownToTheSmallestUsefulSize) {
    const cv::Mat source = texturedImage({2101, 301});
    const AdjustedImage shown = adjustForDisplay(source, paramsFromSliders({.brightness = 10}));
    ASSERT_EQ(shown.reduced.size(), 3u);   // 1050, 525, 262 wide
    EXPECT_EQ(shown.reduced[0].size(), cv::Size(1050, 150));
    EXPECT_EQ(shown.reduced[2].size(), cv::Size(262, 37));
    // A reduction is the average of the full image.
    cv::Mat expected;
    cv::resize(shown.full(cv::Rect(0, 0, 2100, 300)), expected, cv::Size(1050, 150), 0, 0, cv::INTER_AREA);
    EXPECT_EQ(maxDiff(shown.reduced[0], expected), 0);
}

TEST(MatPool, HandsOutOnlyBuffersNobodyHolds) {
    MatPool pool;
    cv::Mat a = pool.acquire({10, 10}, CV_8UC4);
    cv::Mat b = pool.acquire({10, 10}, CV_8UC4);
    EXPECT_NE(a.data, b.data);   // a is still held
    uchar* reused = a.data;
    a.release();
    EXPECT_EQ(pool.acquire({10, 10}, CV_8UC4).data, reused);
}

class SourceCacheTest : public ::testing::Test {
protected:
    std::string writePng(const std::string& name, const cv::Mat& bgra) {
        const std::string path = m_dir.file(name);
        EXPECT_TRUE(cv::imwrite(path, bgra));
        return path;
    }
    testsupport::TempDir m_dir;
    SourceCache m_cache;
};

TEST_F(SourceCacheTest, DecodesOncePerVersionOfTheFile) {
    const cv::Mat first = texturedImage({30, 20}, 1);
    const std::string path = writePng("result.png", first);
    EXPECT_EQ(maxDiff(m_cache.load(path), first), 0);
    EXPECT_EQ(maxDiff(m_cache.load(path), first), 0);
    EXPECT_EQ(m_cache.decodeCount(), 1u);

    // Replaced by a rename, as the stitch job writes it: a new version.
    const cv::Mat second = texturedImage({30, 20}, 2);
    const std::string other = writePng("other.png", second);
    std::filesystem::rename(other, path);
    EXPECT_EQ(maxDiff(m_cache.load(path), second), 0);
    EXPECT_EQ(m_cache.decodeCount(), 2u);

    // Rewritten in place with the same size: the modification time tells.
    const cv::Mat third = texturedImage({30, 20}, 3);
    std::vector<uchar> bytes;
    cv::imencode(".png", third, bytes);
    const auto before = fileIdentity(path);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
    ASSERT_NE(fileIdentity(path), before);
    EXPECT_EQ(maxDiff(m_cache.load(path), third), 0);
    EXPECT_EQ(m_cache.decodeCount(), 3u);
}

TEST_F(SourceCacheTest, ConvertsToBgraAndReportsUnreadableFiles) {
    const std::string grey = m_dir.file("grey.png");
    cv::imwrite(grey, cv::Mat(5, 6, CV_8UC1, cv::Scalar(77)));
    const cv::Mat g = m_cache.load(grey);
    ASSERT_EQ(g.type(), CV_8UC4);
    EXPECT_EQ(g.at<cv::Vec4b>(2, 2), cv::Vec4b(77, 77, 77, 255));

    EXPECT_TRUE(m_cache.load(m_dir.file("missing.png")).empty());
    std::ofstream(m_dir.file("junk.png")) << "not a picture";
    EXPECT_TRUE(m_cache.load(m_dir.file("junk.png")).empty());
    std::filesystem::create_directory(m_dir.file("folder.png"));
    EXPECT_TRUE(m_cache.load(m_dir.file("folder.png")).empty());
}

TEST_F(SourceCacheTest, SeededImageIsServedWithoutDecoding) {
    const cv::Mat image = texturedImage({20, 10});
    const std::string path = writePng("seeded.png", image);
    const auto id = fileIdentity(path);
    ASSERT_TRUE(id.has_value());
    m_cache.seed(path, *id, image);
    EXPECT_EQ(m_cache.load(path).data, image.data);
    EXPECT_EQ(m_cache.decodeCount(), 0u);
    // A seed for an older version of the file is not trusted.
    FileIdentity stale = *id;
    stale.mtimeNanoseconds -= 1;
    m_cache.seed(path, stale, cv::Mat(10, 20, CV_8UC4, cv::Scalar::all(0)));
    EXPECT_EQ(maxDiff(m_cache.load(path), image), 0);
    EXPECT_EQ(m_cache.decodeCount(), 1u);
}

}  // namespace

namespace {

// The 8-bit image widened to 16 bits and a fine ramp laid over it, so the
// deep image holds levels between the 8-bit ones.
cv::Mat deepOf(const cv::Mat& bgra) {
    cv::Mat deep;
    bgra.convertTo(deep, CV_16UC4, 257.0);
    return deep;
}

TEST(FilterChain, DeepPanoramaAtZeroIsReturnedAsItIs) {
    cv::Mat deep = deepOf(texturedImage({97, 61}));
    deep += cv::Scalar(100, 50, 25, 0);   // off the 8-bit levels
    const cv::Mat out = applyAdjustments(deep, paramsFromSliders({}));
    ASSERT_EQ(out.type(), CV_16UC4);
    EXPECT_EQ(cv::norm(out, deep, cv::NORM_INF), 0);
}

// Every slider on a deep panorama does what it does on the 8-bit one, at full
// depth: the two agree to within the 8-bit path's own rounding.
TEST(FilterChain, DeepPanoramaIsAdjustedLikeTheEightBitOne) {
    const cv::Mat source = texturedImage({96, 64}, 5);
    const SliderValues cases[] = {
        {.brightness = 20}, {.exposure = -30}, {.temperature = 40, .tint = -25}, {.saturation = 60},
        {.contrast = 35},   {.sharpen = 50},   {.saturation = -40, .contrast = 20, .sharpen = -30},
    };
    for (const SliderValues& sliders : cases) {
        const AdjustmentParams p = paramsFromSliders(sliders);
        const cv::Mat eight = applyAdjustments(source, p);
        const cv::Mat deep = applyAdjustments(deepOf(source), p);
        ASSERT_EQ(deep.type(), CV_16UC4);
        cv::Mat reduced;
        deep.convertTo(reduced, CV_8UC4, 1.0 / 257.0);
        EXPECT_LE(maxDiff(reduced, eight), 2) << sliders.brightness << " " << sliders.sharpen;
        EXPECT_GT(maxDiff(reduced, source), 0);   // it did something
    }
}

TEST(FilterChain, DeepAdjustmentKeepsLevelsBetweenTheEightBitOnes) {
    // A ramp of 4,000 levels across, darkened by a stop: every level stays distinct.
    cv::Mat ramp(4, 4000, CV_16UC4);
    for (int x = 0; x < ramp.cols; ++x) {
        const double v = 8 * x + 1000;
        ramp.col(x).setTo(cv::Scalar(v, v, v, 65535));
    }
    const cv::Mat out = applyAdjustments(ramp, paramsFromSliders({.exposure = -10}));
    std::set<uint16_t> levels;
    for (int x = 0; x < out.cols; ++x) levels.insert(out.at<cv::Vec<uint16_t, 4>>(1, x)[1]);
    EXPECT_GT(levels.size(), 3000u);
}

}  // namespace
