// A kill -9 of the command-line stitcher at random moments while it
// overwrites an existing output never leaves that file damaged or missing.

#include "cli/samplescene.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <signal.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> cliArgs(const std::vector<std::string>& photos, const std::string& out, int brightness) {
    std::vector<std::string> args{SEAMLINE_CLI, "-o", out, "--brightness", std::to_string(brightness), "--"};
    args.insert(args.end(), photos.begin(), photos.end());
    return args;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CliKill, OverwrittenOutputIsAlwaysWholeAfterKillNine) {
    testsupport::TempDir dir;
    std::vector<std::string> photos = samplescene::write(dir.file("sample"));
    photos.resize(3);
    fs::create_directory(dir.path() / "out");
    const std::string out = dir.file("out/panorama.png");

    // The two contents a run may leave: each brightness once, run to the end,
    // timing the part after the crop (encoding and writing).
    cv::Mat expected[2];
    double writeSeconds = 0;
    for (int v = 0; v < 2; ++v) {
        testsupport::ChildProcess cli(cliArgs(photos, out, 20 * v), {});
        ASSERT_TRUE(cli.waitForError("cropping", 120)) << cli.err();
        const auto cropped = Clock::now();
        cli.finish(120);
        ASSERT_EQ(cli.exitCode(), 0) << cli.err();
        writeSeconds = std::max(writeSeconds, std::chrono::duration<double>(Clock::now() - cropped).count());
        expected[v] = cv::imread(out, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(expected[v].empty());
    }
    ASSERT_GT(cv::norm(expected[0], expected[1], cv::NORM_INF), 0);

    std::mt19937 random(20240917);
    int killedWhileWriting = 0, killedBeforeRename = 0;
    for (int i = 0; i < 15; ++i) {
        const int v = i % 2;
        SCOPED_TRACE(i);
        testsupport::ChildProcess cli(cliArgs(photos, out, 20 * v), {});
        if (i % 3 == 0) {
            // The moment that matters most: the new file exists beside the old.
            ASSERT_TRUE(cli.waitForError("cropping", 120)) << cli.err();
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (namesIn(dir.path() / "out").size() < 2 && ::kill(cli.pid(), 0) == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            cli.kill(SIGKILL);
            if (namesIn(dir.path() / "out").size() >= 2) ++killedBeforeRename;
        } else {
            // Elsewhere after the crop (encoding, writing, renaming), or anywhere.
            double delay = std::uniform_real_distribution<double>(0, 1.5)(random);
            if (i % 3 == 1) {
                ASSERT_TRUE(cli.waitForError("cropping", 120)) << cli.err();
                delay = std::uniform_real_distribution<double>(0, writeSeconds * 1.2)(random);
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            cli.kill(SIGKILL);
        }
        cli.finish(30);
        if (cli.signal() == SIGKILL && cli.err().find("cropping") != std::string::npos) ++killedWhileWriting;

        // Whole, and one of the two panoramas: the one before or the new one.
        const cv::Mat now = cv::imread(out, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(now.empty()) << "the output is missing or damaged";
        auto same = [&](const cv::Mat& m) { return now.size() == m.size() && cv::norm(now, m, cv::NORM_INF) == 0; };
        EXPECT_TRUE(same(expected[0]) || same(expected[1])) << "neither the old panorama nor the new one";
    }
    EXPECT_GT(killedWhileWriting, 3) << "too few kills landed after the crop to say much";
    EXPECT_GT(killedBeforeRename, 0) << "no kill landed while the new file was being written";

    // What the killed writers left behind goes with the next write there.
    testsupport::ChildProcess last(cliArgs(photos, out, 0), {});
    last.finish(120);
    ASSERT_EQ(last.exitCode(), 0) << last.err();
    EXPECT_EQ(namesIn(dir.path() / "out"), std::vector<std::string>{"panorama.png"});
    EXPECT_EQ(cv::norm(cv::imread(out, cv::IMREAD_UNCHANGED), expected[0], cv::NORM_INF), 0);
}

}  // namespace
