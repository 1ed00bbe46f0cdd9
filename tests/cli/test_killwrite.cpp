// A kill -9 of the command-line stitcher at random moments while it
// overwrites an existing output never leaves that file damaged or missing,
// and what a killed run leaves in $TMPDIR goes with the next run. Stop
// signals, a full output device and a disk filling up under the strips end
// in a clear status with nothing left over.

#include "cli/samplescene.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <signal.h>
#include <thread>
#include <unistd.h>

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

namespace {

std::vector<std::string> entriesUnder(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += n + "\n";
    return out;
}

// A run killed outright while composing in strips leaves its working files
// in $TMPDIR; the next run, whatever it stitches, takes them away.
TEST(CliKill, AKilledRunsWorkingFilesGoWithTheNextRun) {
    testsupport::TempDir dir;
    const std::vector<std::string> photos = samplescene::write(dir.file("sample"));
    fs::create_directory(dir.path() / "tmp");
    const testsupport::ChildProcess::Options options{.environment = {"TMPDIR=" + dir.file("tmp")}};
    for (int kill = 0; kill < 2; ++kill) {
        std::vector<std::string> args{SEAMLINE_CLI, "-o", dir.file("out.png"), "--memory-limit", "40M", "--"};
        args.insert(args.end(), photos.begin(), photos.end());
        testsupport::ChildProcess cli(args, options);
        ASSERT_TRUE(cli.waitForError("seams and exposure", 120)) << cli.err();
        // Killed once the strips' files are there.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        auto spilled = [&] {
            for (const auto& e : fs::recursive_directory_iterator(dir.path() / "tmp"))
                if (e.is_regular_file()) return true;
            return false;
        };
        while (!spilled() && ::kill(cli.pid(), 0) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        cli.kill(SIGKILL);
        cli.finish(30);
        ASSERT_EQ(cli.signal(), SIGKILL) << "the run ended before it could be killed:\n" << cli.err();
    }
    ASSERT_FALSE(entriesUnder(dir.path() / "tmp").empty()) << "the kills left nothing to clear";

    testsupport::ChildProcess next({SEAMLINE_CLI, "-o", dir.file("next.png"), photos[0], photos[1], photos[2]}, options);
    next.finish(120);
    ASSERT_EQ(next.exitCode(), 0) << next.err();
    EXPECT_EQ(joined(entriesUnder(dir.path() / "tmp")), "");
}

// SIGTERM while composing, and while a large TIFF is being written: the run
// stops with the shell's status, the old file stays, nothing is left over.
TEST(CliKill, StopWhileComposingOrWritingLeavesTheOldFileAndNothingElse) {
    testsupport::TempDir dir;
    fs::create_directory(dir.path() / "tmp");
    fs::create_directory(dir.path() / "out");
    const testsupport::ChildProcess::Options options{.environment = {"TMPDIR=" + dir.file("tmp")}};
    struct Case {
        const char* what;
        std::vector<std::string> photos;
        std::vector<std::string> options;
        const char* trigger;   // the stage line after which the signal goes
    };
    // Some 16 megapixels: four 3200 x 2400 shots of the sample's scene.
    const std::vector<std::string> large = samplescene::write(dir.file("large"), 4, {3200, 2400});
    const Case cases[] = {
        {"composing in strips", samplescene::write(dir.file("sample")), {"--memory-limit", "40M"}, "seams and exposure"},
        {"writing a large TIFF", large, {}, "cropping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out/panorama.tif");
        {
            std::ofstream old(out, std::ios::binary);
            old << "the panorama made yesterday";
        }
        std::vector<std::string> args{SEAMLINE_CLI, "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.emplace_back("--");
        args.insert(args.end(), c.photos.begin(), c.photos.end());
        testsupport::ChildProcess cli(args, options);
        ASSERT_TRUE(cli.waitForError(c.trigger, 300)) << cli.err();
        cli.kill(SIGTERM);
        cli.finish(30);
        EXPECT_EQ(cli.exitCode(), 143) << cli.err();
        EXPECT_NE(cli.err().find("was left as it was"), std::string::npos) << cli.err();
        std::ifstream in(out, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the panorama made yesterday");
        EXPECT_EQ(namesIn(dir.path() / "out"), std::vector<std::string>{"panorama.tif"});
        EXPECT_EQ(joined(entriesUnder(dir.path() / "tmp")), "");
    }
}

// Standard output on a device that is full: an error that says so, never a
// panorama reported as written.
TEST(CliKill, StandardOutputIntoAFullDeviceIsAnError) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    testsupport::TempDir dir;
    std::vector<std::string> photos = samplescene::write(dir.file("sample"));
    photos.resize(3);
    std::string command = std::string("exec '") + SEAMLINE_CLI + "' -o - --";
    for (const std::string& p : photos) command += " '" + p + "'";
    command += " >/dev/full";
    testsupport::ChildProcess cli({"/bin/sh", "-c", command}, {});
    cli.finish(120);
    EXPECT_EQ(cli.exitCode(), 1) << cli.err();
    EXPECT_NE(cli.err().find("cannot write standard output: " + std::string(std::strerror(ENOSPC))), std::string::npos)
        << cli.err();
    EXPECT_EQ(cli.err().find("wrote"), std::string::npos) << cli.err();
}

// The disk holding $TMPDIR fills up while the strips are being written (a
// small file system of its own, filled once the seams are found): the run
// fails naming the working file and why, removes its working folder and
// leaves the old panorama. Needs user and mount namespaces (unshare).
TEST(CliKill, DiskFillingUpDuringStripsFailsCleanly) {
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare here";
    testsupport::TempDir dir;
    const std::vector<std::string> photos = samplescene::write(dir.file("sample"));
    fs::create_directory(dir.path() / "small");
    fs::create_directory(dir.path() / "out");
    const std::string out = dir.file("out/panorama.png");
    {
        std::ofstream old(out, std::ios::binary);
        old << "the panorama made yesterday";
    }
    const std::string script = R"(
        mnt="$1"; shift
        mount -t tmpfs -o size=40m tmpfs "$mnt" || exit 0
        echo mounted
        mkdir "$mnt/tmp"
        TMPDIR="$mnt/tmp" "$@" 2>"$mnt/log" &
        pid=$!
        while ! grep -q "seams and exposure" "$mnt/log" 2>/dev/null; do
            kill -0 $pid 2>/dev/null || break
            sleep 0.002
        done
        cat /dev/zero >"$mnt/filler" 2>/dev/null
        wait $pid
        echo "status $?"
        cat "$mnt/log"
        echo "left:"
        ls -A "$mnt/tmp"
    )";
    std::vector<std::string> args{"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", dir.file("small"),
                                  SEAMLINE_CLI, "-o", out, "--memory-limit", "40M", "--"};
    args.insert(args.end(), photos.begin(), photos.end());
    testsupport::ChildProcess run(args, {});
    run.finish(180);
    if (run.out().find("mounted") == std::string::npos) GTEST_SKIP() << "no small file system could be made:\n" << run.err();
    const std::string& report = run.out();
    EXPECT_NE(report.find("status 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find(std::strerror(ENOSPC)), std::string::npos) << report;
    EXPECT_NE(report.find(dir.file("small") + "/tmp/"), std::string::npos) << "the working file is named\n" << report;
    EXPECT_TRUE(report.size() >= 6 && report.compare(report.size() - 6, 6, "left:\n") == 0)
        << "the working folder is gone\n" << report;
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the panorama made yesterday");
    EXPECT_EQ(namesIn(dir.path() / "out"), std::vector<std::string>{"panorama.png"});
}

}  // namespace
