// seamline-cli --exhaustive's uncropped panorama against the plain reference program's
// (cv::imread, cv::Stitcher::stitch, cv::imwrite, same settings): the staged
// pipeline (its own matching order and seeds, seams cut pair by pair,
// warping in bands, its own multi-band blender) and everything around it
// (parallel reading, huge-page mappings) must give every pixel exactly as the
// stitcher alone makes it.

#include "support/childprocess.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

using ProcessRun = testsupport::ChildProcess::Finished;

// Runs `program` with `args`, the environment's `setting` ("NAME=value") added when given.
ProcessRun run(const std::string& setting, const std::string& program, const std::vector<std::string>& args) {
    testsupport::ChildProcess::Options options;
    if (!setting.empty()) options.environment.push_back(setting);
    return testsupport::ChildProcess::run(program, args, options, 1800);
}

bool hugePagesSwitchedOff() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(f, modes);
    return modes.find("[never]") != std::string::npos;
}

// Pixels of both files equal; the CLI writes an opaque panorama without alpha.
void expectSamePixels(const std::string& reference, const std::string& cli) {
    const cv::Mat ref = cv::imread(reference, cv::IMREAD_UNCHANGED);
    const cv::Mat ours = cv::imread(cli, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(ref.type(), CV_8UC3);
    ASSERT_EQ(ours.type(), CV_8UC3);
    ASSERT_EQ(ref.size(), ours.size());
    EXPECT_EQ(cv::norm(ours, ref, cv::NORM_INF), 0) << cli << " differs from " << reference;
}

void expectIdenticalToReference(const std::vector<std::string>& photos, const testsupport::TempDir& dir) {
    const std::string reference = dir.file("reference.png");
    const ProcessRun ref = run("", REFERENCE_STITCH, [&] {
        std::vector<std::string> a{reference};
        a.insert(a.end(), photos.begin(), photos.end());
        return a;
    }());
    ASSERT_EQ(ref.status, 0) << ref.output();

    // With the huge-page allocator (the default) and without it.
    struct Variant { const char* environment; const char* marker; const char* file; };
    for (const Variant& v : {Variant{"SEAMLINE_NO_HUGEPAGES=0", "huge pages on", "tuned.png"},
                             Variant{"SEAMLINE_NO_HUGEPAGES=1", "huge pages off", "plain.png"}}) {
        SCOPED_TRACE(v.environment);
        std::vector<std::string> args{"--exhaustive", "--uncropped", "-o", dir.file(v.file), "--"};
        args.insert(args.end(), photos.begin(), photos.end());
        const ProcessRun cli = run(v.environment, SEAMLINE_CLI, args);
        ASSERT_EQ(cli.status, 0) << cli.output();
        const std::string marker = hugePagesSwitchedOff() ? "huge pages off" : v.marker;
        EXPECT_NE(cli.output().find(marker), std::string::npos) << cli.output();
        expectSamePixels(reference, dir.file(v.file));
    }
}

TEST(StitchIdentity, BuiltInSampleMatchesThePlainStitcher) {
    testsupport::TempDir dir;
    const ProcessRun sample = run("", SEAMLINE_CLI, {"--make-sample", dir.file("sample")});
    ASSERT_EQ(sample.status, 0) << sample.output();
    std::vector<std::string> photos;
    size_t start = 0;
    for (size_t end; (end = sample.out.find('\n', start)) != std::string::npos; start = end + 1)
        photos.push_back(sample.out.substr(start, end - start));
    ASSERT_GE(photos.size(), 2u);
    expectIdenticalToReference(photos, dir);
}

TEST(StitchIdentity, SharedSetsMatchThePlainStitcher) {
    SKIP_WITHOUT_SHARED("photos/weir");
    // weir: colour photos; flower: EXIF-oriented photos, read by both
    // programs' own readers; budapest: greyscale photos in two rows; myself:
    // eleven photos round a near-full circle.
    for (const char* set : {"weir", "flower", "budapest", "myself"}) {
        SCOPED_TRACE(set);
        testsupport::TempDir dir;
        expectIdenticalToReference(testsupport::photoSet(set), dir);
    }
}

}  // namespace
