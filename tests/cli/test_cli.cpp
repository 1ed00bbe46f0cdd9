#include "stitch/panoramaengine.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>


#include <algorithm>
#include <cstdio>
#include <array>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <fstream>

namespace {

using CliRun = testsupport::ChildProcess::Finished;

// Runs seamline-cli with exactly these arguments (no shell in between),
// after `prefix` (a command that runs the CLI, such as setpriv) when given.
CliRun runCli(const std::vector<std::string>& args, const std::string& cwd = {},
              const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> command = prefix;
    command.push_back(SEAMLINE_CLI);
    command.insert(command.end(), args.begin(), args.end());
    const std::string program = command.front();
    command.erase(command.begin());
    testsupport::ChildProcess::Options options;
    options.cwd = cwd;
    return testsupport::ChildProcess::run(program, command, options);
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> sample(const testsupport::TempDir& dir) {
    const CliRun r = runCli({"--make-sample", dir.file("sample")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> paths;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) paths.push_back(line);
    return paths;
}

TEST(Cli, StitchesTheSampleWithProgressLines) {
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    ASSERT_EQ(photos.size(), 5u);
    auto args = photos;
    args.insert(args.begin(), {"-o", dir.file("pano.jpg")});
    const CliRun r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* stage : {"reading", "stitching", "cropping", "writing"})
        EXPECT_NE(r.err.find(stage), std::string::npos) << stage;
    const cv::Mat pano = cv::imread(dir.file("pano.jpg"));
    EXPECT_GT(pano.cols, 1600);
    // Without -o the panorama goes to panorama.png in the working directory.
    const CliRun dflt = runCli(photos, dir.path().string());
    ASSERT_EQ(dflt.status, 0) << dflt.err;
    EXPECT_EQ(cv::imread(dir.file("panorama.png")).size(), pano.size());
}

TEST(Cli, UsageErrorsExitWithTwo) {
    struct Case { std::vector<std::string> args; const char* says; };
    const Case cases[] = {
        {{}, "no photos"},
        {{"--frobnicate", "a.jpg"}, "unknown option"},
        {{"-photo.jpg"}, "unknown option"},
        {{"a.jpg", "-o"}, "needs a value"},
        {{"/nonexistent/a.jpg", "/nonexistent/b.jpg"}, "/nonexistent/a.jpg: file not found"},
    };
    for (const Case& c : cases) {
        const CliRun r = runCli(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const CliRun help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: seamline-cli"), std::string::npos);
}

TEST(Cli, VersionNeedsNothingElse) {
    const CliRun r = runCli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("seamline-cli ") + SEAMLINE_BUILD_VERSION + "\n");
}

// One stitch to a pipe, one to a name whose extension names no format.
TEST(Cli, StandardOutputAndThePngFallback) {
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    auto args = photos;
    args.insert(args.begin(), {"-o", "-", "--format", "jpg"});
    const CliRun piped = runCli(args);
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_GT(piped.out.size(), 3u);
    EXPECT_EQ(piped.out.substr(0, 3), "\xFF\xD8\xFF") << "JPEG, as --format asked";
    const cv::Mat decoded = cv::imdecode(std::vector<uchar>(piped.out.begin(), piped.out.end()), cv::IMREAD_COLOR);
    EXPECT_GT(decoded.cols, 1600);
    EXPECT_NE(piped.err.find("wrote standard output"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("note:"), std::string::npos) << piped.err;

    args = photos;
    args.insert(args.begin(), {"-o", dir.file("pano.JPG")});
    const CliRun upper = runCli(args);
    ASSERT_EQ(upper.status, 0) << upper.err;
    const size_t note = upper.err.find("note:");
    ASSERT_NE(note, std::string::npos) << upper.err;
    EXPECT_EQ(upper.err.find("note:", note + 1), std::string::npos) << "one notice";
    EXPECT_NE(upper.err.find("as PNG", note), std::string::npos) << upper.err;
    std::ifstream written(dir.file("pano.JPG"), std::ios::binary);
    std::string signature(8, '\0');
    written.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
    EXPECT_TRUE(upper.out.empty());
}

TEST(Cli, NamesStartingWithADashAfterDoubleDash) {
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    std::filesystem::copy_file(photos[0], dir.path() / "-first.jpg");
    const CliRun r = runCli({"-o", "out.png", "--", "-first.jpg", photos[1], photos[2]}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out.png"));
}

// Root reads files whatever their mode, so the check runs the CLI as nobody.
TEST(Cli, UnreadableFileIsReportedAsPermissionDenied) {
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    testsupport::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto photos = sample(dir);
    std::filesystem::permissions(dir.path() / "sample", std::filesystem::perms(0755));
    const std::string locked = dir.file("locked.jpg");
    std::filesystem::copy_file(photos[0], locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const CliRun r = runCli({"-o", "/dev/null", locked, photos[1]}, dir.path().string(), prefix);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("locked.jpg: permission denied"), std::string::npos) << r.err;
}

// A file its owner made read-only is not replaced, as QSaveFile would not
// replace it. Run as nobody: root may write anything.
TEST(Cli, WriteProtectedOutputIsRefused) {
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    testsupport::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    auto photos = sample(dir);
    std::filesystem::permissions(dir.path() / "sample", std::filesystem::perms(0755));
    photos.resize(3);
    const std::string out = dir.file("kept.png");
    std::ofstream(out) << "the panorama made yesterday";
    std::filesystem::permissions(out, std::filesystem::perms(0444));
    std::vector<std::string> args{"-o", out, "--"};
    args.insert(args.end(), photos.begin(), photos.end());
    const CliRun r = runCli(args, dir.path().string(), prefix);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + out + ": write-protected"), std::string::npos) << r.err;
    EXPECT_EQ(contents(out), "the panorama made yesterday");
    EXPECT_EQ(std::filesystem::status(out).permissions(), std::filesystem::perms(0444));
}

// A name with a newline or an escape sequence is shown escaped: it can
// neither split the message nor drive the terminal.
TEST(Cli, ControlCharactersInNamesAreShownEscaped) {
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    const std::string odd = dir.file("odd\n\x1b[31mred\x1b]0;title\x07.jpg");
    std::ofstream(odd) << "not a photo";
    const CliRun r = runCli({"-o", dir.file("out.png"), odd, photos[0]});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(dir.file("odd\\n\\e[31mred\\e]0;title\\x07.jpg") + ": "), std::string::npos) << r.err;
    for (const char c : r.err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

struct Failure {
    std::vector<const char*> photos;   // under ../shared
    int exitCode;
    const char* says;
};

// Hostile sets end with a message and an exit status, never an abort or a kill.
TEST(Cli, HostileInputsEndWithAClearMessage) {
    SKIP_WITHOUT_SHARED("badinputs/pairs");
    const Failure cases[] = {
        {{"photos/weir/weir_1.jpg", "photos/flower/small1.jpg"}, 1, "Need more pictures."},
        {{"badinputs/pairs/identical/a.jpg", "badinputs/pairs/identical/b.jpg"}, 1, "Need more pictures."},
        // Fewer than two photos to read (one unreadable among more is left out).
        {{"badinputs/pairs/one-unreadable/weir_1.jpg", "badinputs/pairs/one-unreadable/weir_2b.jpg"}, 2,
         "weir_2b.jpg: damaged image file"},
        {{"badinputs/single/tiny-1x1.png", "badinputs/single/photo.jpeg"}, 2, "tiny-1x1.png: photo too small"},
        {{"badinputs/single/thin-4000x2.png", "badinputs/single/photo.jpeg"}, 2, "thin-4000x2.png: photo too small"},
        {{"badinputs/single/bad-huffman.jpg", "badinputs/single/photo.jpeg"}, 2, "bad-huffman.jpg: damaged image file"},
        {{"badinputs/single/bomb-20000x20000-1bit.png", "badinputs/single/photo.jpeg"}, 2, "image too large"},
        {{"badinputs/pairs/sideways-no-exif/small1.jpg", "badinputs/pairs/sideways-no-exif/small2.jpg",
          "badinputs/pairs/sideways-no-exif/small3.jpg"}, 1, "Can't stitch images."},
    };
    testsupport::TempDir dir;
    for (const Failure& c : cases) {
        std::vector<std::string> args{"-o", dir.file("out.png")};
        for (const char* p : c.photos) args.push_back((testsupport::sharedDir() / p).string());
        SCOPED_TRACE(args[2]);
        const CliRun r = runCli(args);
        EXPECT_EQ(r.status, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // No library internals in what the person reads.
        EXPECT_EQ(r.err.find("_M_"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("OpenCV("), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
    }
}

TEST(Cli, SharedSetsStitch) {
    SKIP_WITHOUT_SHARED("badinputs/pairs/mixed-formats");
    testsupport::TempDir dir;
    for (const char* set : {"photos/weir", "badinputs/pairs/mixed-formats", "badinputs/pairs/exif-rotated-set"}) {
        SCOPED_TRACE(set);
        std::vector<std::string> args{"-o", dir.file("out.png")};
        std::vector<std::string> photos;
        for (const auto& e : std::filesystem::directory_iterator(testsupport::sharedDir() / set)) photos.push_back(e.path());
        std::sort(photos.begin(), photos.end());
        args.insert(args.end(), photos.begin(), photos.end());
        const CliRun r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GT(cv::imread(dir.file("out.png")).cols, 900);
    }
}

// On a terminal the bar names the stage; reading photos and finding their
// features run together, photo by photo, and the bar shows them as one.
TEST(Cli, TheBarShowsReadingAndFeaturesAsOneStage) {
    if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give the CLI a terminal";
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    std::string command = std::string("'") + SEAMLINE_CLI + "' -o '" + dir.file("out.png") + "' --";
    for (const std::string& p : photos) command += " '" + p + "'";
    // script(1) runs it on a terminal of its own and copies what it shows to its standard output.
    FILE* terminal = ::popen(("/usr/bin/script -qefc \"" + command + "\" /dev/null").c_str(), "r");
    ASSERT_NE(terminal, nullptr);
    std::string shown;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, terminal)) > 0;) shown.append(buffer, n);
    EXPECT_EQ(::pclose(terminal), 0) << shown;
    ASSERT_NE(shown.find("reading and features"), std::string::npos) << shown;
    for (size_t at = 0; (at = shown.find("%  ", at)) != std::string::npos; ++at) {
        const std::string words = shown.substr(at + 3, shown.find_first_of("\r\n", at) - at - 3);
        EXPECT_NE(words.rfind("features", 0), 0u) << "the bar flipped to \"" << words << "\"";
    }
}

// Runs seamline-cli and sends it `signal` once its standard error shows
// `trigger`; returns how it ended.
CliRun runCliAndSignal(const std::vector<std::string>& args, int signal, const std::string& trigger) {
    return testsupport::ChildProcess::runAndSignal(SEAMLINE_CLI, args, signal, trigger);
}

// Ctrl+C or SIGTERM during a stitch: a clean stop with the shell's status,
// the file already there untouched and nothing left beside it.
TEST(Cli, StopSignalsLeaveTheOutputAsItWas) {
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    const std::string out = dir.file("out") + "/panorama.png";
    std::filesystem::create_directory(dir.file("out"));
    std::ofstream(out, std::ios::binary) << "the panorama made yesterday";
    struct Case { int signal; const char* trigger; int status; };
    for (const Case& c : {Case{SIGINT, "reading", 130}, Case{SIGTERM, "matching", 143}, Case{SIGINT, "cameras", 130}}) {
        SCOPED_TRACE(c.trigger);
        std::vector<std::string> args{"-o", out, "--"};
        args.insert(args.end(), photos.begin(), photos.end());
        const CliRun r = runCliAndSignal(args, c.signal, c.trigger);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("was left as it was"), std::string::npos) << r.err;
        EXPECT_EQ(contents(out), "the panorama made yesterday");
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file("out"))) ++files;
        EXPECT_EQ(files, 1u) << "a working file was left behind";
    }
}

// Photos that join no group, or cannot be read, are named, each on a
// warning line with why; the panorama comes without them, or, with
// --strict, not at all.
TEST(Cli, LeftOutPhotosAreNamedAndStrictFails) {
    SKIP_WITHOUT_SHARED("photos/flower");
    SKIP_WITHOUT_SHARED("badinputs/pairs/one-unreadable");
    testsupport::TempDir dir;
    std::vector<std::string> photos = testsupport::photoSet("weir");
    const auto flower = testsupport::photoSet("flower");
    const std::string unreadable = (testsupport::sharedDir() / "badinputs/pairs/one-unreadable/weir_2b.jpg").string();
    photos.push_back(flower[0]);
    photos.insert(photos.begin() + 1, unreadable);
    photos.push_back(flower[1]);
    std::vector<std::string> args{"-o", dir.file("out.png"), "--"};
    args.insert(args.end(), photos.begin(), photos.end());
    const CliRun r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& f : {flower[0], flower[1]})
        EXPECT_NE(r.err.find("warning: left out " + f + ": it overlaps only"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: left out " + unreadable + ": it can't be read (damaged image file)\n"),
              std::string::npos) << r.err;
    size_t warnings = 0;
    for (size_t at = 0; (at = r.err.find("warning: left out", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 3u) << r.err;
    EXPECT_GT(cv::imread(dir.file("out.png")).cols, 2000);

    args.insert(args.begin(), "--strict");
    args[2] = dir.file("strict.png");
    const CliRun strict = runCli(args);
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_NE(strict.err.find("warning: left out " + flower[0]), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("strict.png")));
}

// The first look is written before the full registration, ahead of the
// panorama, and is no larger than 2 MP; without a terminal, progress comes
// as one line per stage.
TEST(Cli, PreviewAndPlainStageLines) {
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    std::vector<std::string> args{"-o", dir.file("out.png"), "--preview", dir.file("first.jpg"), "--"};
    args.insert(args.end(), photos.begin(), photos.end());
    const CliRun r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat preview = cv::imread(dir.file("first.jpg"));
    ASSERT_FALSE(preview.empty());
    EXPECT_LE(preview.total(), 2'000'000u);
    EXPECT_GT(preview.cols, 1000);
    for (const char* stage : {"reading", "features", "matching", "cameras", "seams and exposure", "composing", "cropping", "writing"})
        EXPECT_NE(r.err.find(std::string("\n") + stage + " "), std::string::npos) << stage << "\n" << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no bar without a terminal";
}

// A framing given on the command line gives, pixel for pixel, what the app
// exports after the same framing change: the engine recomposing the
// registration of a plain stitch.
TEST(Cli, FramingIsWhatTheAppsRecompositionGives) {
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    std::vector<std::string> args{"-o",   dir.file("framed.png"), "--projection", "mercator", "--yaw", "8",
                                  "--pitch", "-5", "--roll", "2", "--crop", "3:1", "--"};
    args.insert(args.end(), photos.begin(), photos.end());
    const CliRun r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;

    cv::Mat recomposed;
    PanoramaEngine engine([&](cv::Mat m) { recomposed = m; });
    engine.setOptions({.keepForRecompose = true});
    ASSERT_EQ(engine.stitchImages(photos), nullptr);
    const Framing framing{.projection = Projection::Mercator, .yaw = 8, .pitch = -5, .roll = 2,
                          .crop = CropMode::Aspect, .aspectWidth = 3, .aspectHeight = 1};
    ASSERT_EQ(engine.recompose(framing), nullptr);
    cv::Mat expected;
    cv::cvtColor(recomposed, expected, cv::COLOR_BGRA2BGR);
    const cv::Mat written = cv::imread(dir.file("framed.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.type(), CV_8UC3) << "opaque: no alpha written";
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0);
    EXPECT_NEAR(double(written.cols) / written.rows, 3.0, 0.01);
}

// The whole canvas: PNG and TIFF keep it transparent outside the photos,
// JPEG puts the background colour there; filled edges leave nothing
// transparent.
TEST(Cli, UncroppedCanvasIsTransparentOrOnTheBackground) {
    testsupport::TempDir dir;
    const auto photos = sample(dir);
    auto stitch = [&](const std::string& out, std::vector<std::string> options) {
        options.insert(options.begin(), {"-o", dir.file(out), "--crop", "none"});
        options.push_back("--");
        options.insert(options.end(), photos.begin(), photos.end());
        const CliRun r = runCli(options);
        EXPECT_EQ(r.status, 0) << r.err;
        return cv::imread(dir.file(out), cv::IMREAD_UNCHANGED);
    };
    for (const char* out : {"whole.png", "whole.tif"}) {
        SCOPED_TRACE(out);
        const cv::Mat image = stitch(out, {});
        ASSERT_EQ(image.type(), CV_8UC4);
        cv::Mat alpha;
        cv::extractChannel(image, alpha, 3);
        const int clear = cv::countNonZero(alpha == 0);
        EXPECT_GT(clear, int(image.total() / 200)) << "the ragged edge is transparent";
        EXPECT_EQ(clear + cv::countNonZero(alpha == 255), int(image.total())) << "covered or not, nothing between";
        EXPECT_EQ(alpha.at<uchar>(image.rows / 2, image.cols / 2), 255);
    }
    const cv::Mat jpeg = stitch("whole.jpg", {"--background", "ffffff"});
    ASSERT_EQ(jpeg.type(), CV_8UC3);
    const cv::Mat png = cv::imread(dir.file("whole.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(jpeg.size(), png.size());
    cv::Mat alpha, grey;
    cv::extractChannel(png, alpha, 3);
    cv::cvtColor(jpeg, grey, cv::COLOR_BGR2GRAY);
    cv::erode(alpha == 0, alpha, cv::Mat(), cv::Point(-1, -1), 3);   // away from JPEG's ringing at the edge
    EXPECT_GT(cv::mean(grey, alpha)[0], 245) << "white where nothing was taken";

    const cv::Mat filled = stitch("filled.png", {"--fill-edges"});
    EXPECT_EQ(filled.type(), CV_8UC3) << "nothing left transparent, so no alpha";
    EXPECT_EQ(filled.size(), png.size());
}

}  // namespace
// --each-group writes a panorama of each scene, numbered in the order of
// each scene's first photo, and says which photos went into which; it
// refuses standard output, where several files cannot go.
TEST(Cli, EachGroupWritesAPanoramaOfEveryScene) {
    const auto weir = testsupport::photoSet("weir");
    const auto flower = testsupport::photoSet("flower");
    if (weir.empty() || flower.empty()) GTEST_SKIP() << "../shared/photos is not available";
    testsupport::TempDir dir;
    std::vector<std::string> args{"--each-group", "-o", dir.file("pano.jpg"), flower[0], weir[0]};
    args.insert(args.end(), weir.begin() + 1, weir.end());
    args.insert(args.end(), flower.begin() + 1, flower.end());
    const CliRun r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat first = cv::imread(dir.file("pano-1.jpg")), second = cv::imread(dir.file("pano-2.jpg"));
    ASSERT_FALSE(first.empty()) << r.err;
    ASSERT_FALSE(second.empty()) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("pano.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("pano-3.jpg")));
    // The flower came first in the list; the weir panorama is the wider one.
    EXPECT_LT(first.cols, second.cols);
    const size_t one = r.err.find("panorama 1: 4 photos"), two = r.err.find("panorama 2: 3 photos");
    ASSERT_NE(one, std::string::npos) << r.err;
    ASSERT_NE(two, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::filesystem::path(flower[2]).filename().string(), one), std::string::npos);
    EXPECT_NE(r.err.find(std::filesystem::path(weir[2]).filename().string(), two), std::string::npos);

    const CliRun toStdout = runCli({"--each-group", "-o", "-", weir[0], weir[1]});
    EXPECT_EQ(toStdout.status, 2);
    EXPECT_NE(toStdout.err.find("--each-group"), std::string::npos) << toStdout.err;
}
