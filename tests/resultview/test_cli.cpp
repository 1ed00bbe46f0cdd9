// seamline-cli's adjustment options and its use of the shared saver.

#include "adjust/filterchain.h"
#include "cli/samplescene.h"
#include "support/childprocess.h"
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
