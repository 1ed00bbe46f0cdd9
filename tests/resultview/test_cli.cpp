// seamline-cli's adjustment options and its use of the shared saver.

#include "adjust/filterchain.h"
#include "cli/samplescene.h"
#include "support/childprocess.h"
#include "support/deepfixtures.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

using CliRun = testsupport::ChildProcess::Finished;

CliRun runCli(const std::vector<std::string>& args) {
    return testsupport::ChildProcess::run(SEAMLINE_CLI, args);
}

// The words of `line`, split at spaces.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(CliAdjustments, BadValuesAreUsageErrors) {
    for (const char* args : {"--tint 101 a b", "--tint abc a b", "--brightness=1.5 a b", "--contrast=-101 a b",
                             "--sharpen= a b", "--saturation", "--exposure 1e2 a b"}) {
        const CliRun run = runCli(words(args));
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.output().find("seamline-cli:"), std::string::npos) << args;
    }
}

TEST(CliAdjustments, HelpListsTheOptionsAndFormats) {
    const CliRun run = runCli({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* word : {"--saturation", "--brightness", "--contrast", "--exposure", "--sharpen", "--temperature",
                             "--tint", "gif", "jpf", "bmp", "tif"})
        EXPECT_NE(run.output().find(word), std::string::npos) << word;
}

// What the CLI writes with adjustments equals the app's chain on the plain
// panorama, and other formats go through the same saver.
TEST(CliAdjustments, WritesWhatTheAppWouldExport) {
    testsupport::TempDir dir;
    const std::vector<std::string> photos = samplescene::write(dir.file("sample"));
    const std::string plain = dir.file("plain.png"), adjusted = dir.file("adjusted.png"), jp2 = dir.file("adjusted.jpf");
    auto args = [&](const std::string& out, const std::string& flags) {
        std::vector<std::string> a{"-o", out};
        for (const std::string& w : words(flags)) a.push_back(w);
        a.insert(a.end(), photos.begin(), photos.end());
        return a;
    };
    ASSERT_EQ(runCli(args(plain, "")).status, 0);
    const std::string flags = "--saturation 30 --brightness=-10 --contrast 12 --exposure 3 --sharpen 25"
                              " --temperature -40 --tint +15";
    const CliRun run = runCli(args(adjusted, flags));
    ASSERT_EQ(run.status, 0) << run.output();
    const SliderValues sliders{.saturation = 30, .brightness = -10, .contrast = 12, .exposure = 3, .sharpen = 25,
                               .temperature = -40, .tint = 15};
    cv::Mat plainBgra, expected;
    cv::cvtColor(cv::imread(plain, cv::IMREAD_COLOR), plainBgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(applyAdjustments(plainBgra, paramsFromSliders(sliders)), expected, cv::COLOR_BGRA2BGR);
    const cv::Mat written = cv::imread(adjusted, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.type(), CV_8UC3);   // opaque: no alpha channel
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0);

    ASSERT_EQ(runCli(args(jp2, flags)).status, 0);
    const cv::Mat back = cv::imread(jp2, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(back.size(), expected.size());
    FILE* f = std::fopen(jp2.c_str(), "rb");
    ASSERT_TRUE(f);
    std::array<unsigned char, 12> head{};
    EXPECT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
    EXPECT_EQ(std::string(head.begin() + 4, head.begin() + 8), "jP  ");   // a JP2 file, not a bare code stream
}

}  // namespace

namespace {

// --depth 16 writes the panorama's TIFF (and PNG, which the export's own
// tests cover) in 16 bits per channel: the sample's photos are 8-bit, so its
// levels are those of the 8-bit file widened.
TEST(CliAdjustments, DepthSixteenWritesSixteenBitFiles) {
    testsupport::TempDir dir;
    const std::vector<std::string> photos = samplescene::write(dir.file("sample"));
    auto run = [&](const std::string& out, std::vector<std::string> flags) {
        flags.insert(flags.end(), {"-o", out});
        flags.insert(flags.end(), photos.begin(), photos.end());
        return runCli(flags);
    };
    ASSERT_EQ(run(dir.file("eight.png"), {}).status, 0);
    const cv::Mat eight = cv::imread(dir.file("eight.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(eight.type(), CV_8UC3);   // an 8-bit set gives 8 bits by default
    cv::Mat wide;
    eight.convertTo(wide, CV_16U, 257.0);
    const CliRun written = run(dir.file("deep.tif"), {"--depth", "16"});
    ASSERT_EQ(written.status, 0) << written.output();
    const cv::Mat back = cv::imread(dir.file("deep.tif"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(back, wide, cv::NORM_INF), 0);
}

}  // namespace

namespace {

// A deep set (the sample as --make-sample --depth 16 writes it) comes out as
// 16-bit TIFF and PNG by default, whole or in strips, and its smooth sky
// keeps thousands of levels per channel where the same photos at 8 bits
// give fewer than 256.
TEST(CliDepth, DeepSetKeepsItsLevelsInSixteenBitTiffAndPng) {
    testsupport::TempDir dir;
    const CliRun made = runCli({"--make-sample", dir.file("deep"), "--depth", "16"});
    ASSERT_EQ(made.status, 0) << made.output();
    const std::vector<std::string> deep = words(made.out);
    ASSERT_EQ(deep.size(), 5u);
    std::vector<std::string> eight;
    for (const std::string& path : deep) {
        const cv::Mat photo = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(photo.type(), CV_16UC3) << path;
        cv::Mat reduced;
        photo.convertTo(reduced, CV_8U, 1.0 / 257.0);
        eight.push_back(dir.file("eight-" + std::to_string(eight.size()) + ".png"));
        ASSERT_TRUE(cv::imwrite(eight.back(), reduced));
    }
    auto stitch = [&](const std::string& out, const std::vector<std::string>& photos, std::vector<std::string> flags) {
        flags.insert(flags.end(), {"-o", dir.file(out), "--"});
        flags.insert(flags.end(), photos.begin(), photos.end());
        const CliRun run = runCli(flags);
        EXPECT_EQ(run.status, 0) << run.output();
        return cv::imread(dir.file(out), cv::IMREAD_UNCHANGED);
    };
    const cv::Mat tiff = stitch("deep.tif", deep, {});
    const cv::Mat png = stitch("deep.png", deep, {});
    const cv::Mat strips = stitch("strips.tif", deep, {"--memory-limit", "4M"});
    const cv::Mat plain = stitch("eight.tif", eight, {});
    for (const cv::Mat* m : {&tiff, &png, &strips}) ASSERT_EQ(m->type(), CV_16UC3);
    ASSERT_EQ(plain.type(), CV_8UC3);
    ASSERT_EQ(tiff.size(), plain.size());
    EXPECT_EQ(cv::norm(png, tiff, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(strips, tiff, cv::NORM_INF), 0);

    const cv::Rect sky(0, 0, tiff.cols, tiff.rows / 6);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_GT(deepfixtures::distinctLevels(tiff, c, sky), 1000u);
        EXPECT_GT(deepfixtures::distinctLevels(png, c, sky), 1000u);
        EXPECT_LT(deepfixtures::distinctLevels(plain, c, sky), 256u);
    }
}

}  // namespace
