// seamline-cli's command line, parsed in-process.

#include "cli/clioptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Carries both results of one parseCliOptions call; an empty error means the arguments were
// accepted, which every passing case asserts before it looks at the options.
struct Parsed {
    CliOptions options;
    std::string error;
};

// Takes the arguments by value so it can put the program name in front and hand out mutable
// pointers into its own strings, giving a null-terminated argv with argc entries as a C main
// receives it.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "seamline-cli");
    std::vector<char*> argv;
    // The pointers stay valid because args is not resized after this loop and lives until parse
    // returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A fresh Parsed per call means each case starts from default CliOptions, so values left over
    // from an earlier parse would show up as failures.
    Parsed p;
    p.error = parseCliOptions(int(args.size()), argv.data(), p.options);
    return p;
}

// Joins the arguments, each followed by a space, so {"a", "-o"} becomes "a -o "; failure messages
// then append "-> " and the error after it.
std::string trace(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += a + ' ';
    return out;
}

TEST(CliOptions, OptionsAnywhereInEveryWrittenForm) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::vector<std::string> photos;
        SliderValues sliders;
    };
    // The cases cover "-ox.jpg" with the value joined to a short option, "--name=value", the
    // shortened names --out and --temp, "-" as both output and photo, "--" turning every later
    // word into a photo, "+7" read as 7, and "panorama.png" as the output when no -o is given.
    const Case cases[] = {
        {{"a.jpg", "-o", "x.png", "--tint", "-5", "b.jpg", "--saturation=20"}, "x.png", {"a.jpg", "b.jpg"}, {.saturation = 20, .tint = -5}},
        {{"-ox.jpg", "a.jpg"}, "x.jpg", {"a.jpg"}, {}},
        {{"--output=x.bmp", "a.jpg", "--contrast", "+7"}, "x.bmp", {"a.jpg"}, {.contrast = 7}},
        {{"--out", "x.tif", "--temp", "100", "a.jpg"}, "x.tif", {"a.jpg"}, {.temperature = 100}},   // unambiguous prefixes
        {{"-o", "-", "a.jpg", "-"}, "-", {"a.jpg", "-"}, {}},
        {{"--", "-a.jpg", "--tint", "-o"}, "panorama.png", {"-a.jpg", "--tint", "-o"}, {}},
        {{"--brightness", "-100", "--exposure", "100", "--sharpen=0", "a"}, "panorama.png", {"a"}, {.brightness = -100, .exposure = 100}},
    };
    // ASSERT_EQ stops the test at the first refused case, since options from a failed parse would
    // make the later checks meaningless.
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(trace(c.args));
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.options.output, c.output);
        EXPECT_EQ(p.options.photos, c.photos);
        // "--sharpen=0" is absent from the expected sliders, so a parsed 0 must equal the
        // default-constructed value.
        EXPECT_EQ(p.options.sliders, c.sliders);
    }
    EXPECT_TRUE(parse({"--version"}).options.version);
    EXPECT_TRUE(parse({"-h"}).options.help);
    EXPECT_TRUE(parse({"--uncropped", "a"}).options.uncropped);
    EXPECT_EQ(parse({"--make-sample", "dir"}).options.sampleDir, "dir");
    EXPECT_EQ(parse({"--format", "jpf", "a"}).options.format, ImageFormat::Jpeg2000);
    EXPECT_EQ(parse({"--depth", "16", "a"}).options.depth, 16);
    EXPECT_EQ(parse({"--depth=8", "a"}).options.depth, 8);
    // Without --depth the depth stays 0.
    EXPECT_EQ(parse({"a"}).options.depth, 0);
    // Parsing twice in one process starts afresh.
    EXPECT_EQ(parse({"a", "b"}).options.photos, (std::vector<std::string>{"a", "b"}));
}

TEST(CliOptions, UsageErrorsNameWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Messages are matched as substrings, so the second case passes whether or not the hint about
    // '--' follows, and "whole number" alone suffices for "5.5".
    const Case cases[] = {
        {{"-photo.jpg"}, "unknown option '-photo.jpg' (a photo whose name starts with '-' goes after '--' or as ./-photo.jpg)"},
        {{"a.jpg", "-photo.jpg"}, "unknown option '-photo.jpg'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--frobnicate=3", "a"}, "unknown option '--frobnicate=3'"},
        {{"--st", "a"}, "option '--st' is ambiguous: --strip-metadata, --strict"},
        {{"a", "-o"}, "option '-o' needs a value"},
        {{"a", "--tint"}, "option '--tint' needs a value"},
        {{"--tint", "x", "a"}, "option '--tint' needs a whole number from -100 to 100, not 'x'"},
        {{"--tint=101", "a"}, "option '--tint' must lie between -100 and 100, not 101"},
        {{"--tint", "5.5", "a"}, "whole number"},
        {{"--uncropped=1", "a"}, "option '--uncropped' takes no value"},
        {{"--format", "JPG", "a"}, "option '--format' takes png, jpg, bmp, tif, gif or jpf, not 'JPG'"},
        {{"-o", "", "a"}, "the output path is empty"},
        {{"--depth", "12", "a"}, "option '--depth' takes 8 or 16, not '12'"},
        {{"--depth", "16bit", "a"}, "option '--depth' takes 8 or 16, not '16bit'"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_NE(p.error.find(c.says), std::string::npos) << trace(c.args) << "-> " << p.error;
    }
}

// The framing options: each sets its part of one Framing value.
TEST(CliOptions, FramingOptions) {
    struct Case {
        std::vector<std::string> args;
        Framing framing;
    };
    // little-planet means Stereographic with pitch -90, but an explicit --pitch wins even when it
    // comes before --projection, as the -60 case shows. "FF8000" is read as red, green, blue and
    // stored in OpenCV's blue-first order, giving Scalar(0, 128, 255). A crop rectangle may start
    // at a negative X.
    const Case cases[] = {
        {{"a"}, Framing{}},
        {{"--projection", "rectilinear", "--yaw=-30.5", "--pitch", "10", "--roll", "+2", "--fov", "120", "a"},
         {.projection = Projection::Rectilinear, .yaw = -30.5, .pitch = 10, .roll = 2, .fov = 120}},
        {{"--projection=little-planet", "a"}, {.projection = Projection::Stereographic, .pitch = -90}},
        {{"--pitch", "-60", "--projection", "little-planet", "a"}, {.projection = Projection::Stereographic, .pitch = -60}},
        {{"--crop", "16:9", "--fill-edges", "a"},
         {.crop = CropMode::Aspect, .aspectWidth = 16, .aspectHeight = 9, .fillEdges = true}},
        {{"--crop=none", "--background", "FF8000", "a"}, {.crop = CropMode::None, .background = cv::Scalar(0, 128, 255)}},
        {{"--crop", "-4,8,640,480", "a"}, {.crop = CropMode::Rect, .cropRect = {-4, 8, 640, 480}}},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(trace(c.args));
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.options.framing, c.framing);
    }
    struct Refused {
        std::vector<std::string> args;
        std::string says;
    };
    // The projection message is checked only up to its first two names.
    const Refused refused[] = {
        {{"--projection", "globe", "a"}, "option '--projection' takes spherical, cylindrical"},
        {{"--pitch", "91", "a"}, "option '--pitch' must lie between -90 and 90 degrees, not 91"},
        {{"--fov", "0", "a"}, "option '--fov' must lie between 1 and 360 degrees"},
        {{"--yaw", "left", "a"}, "option '--yaw' needs an angle in degrees, not 'left'"},
        {{"--crop", "wide", "a"}, "option '--crop' takes auto, none, W:H or X,Y,W,H, not 'wide'"},
        {{"--background", "white", "a"}, "option '--background' needs a colour as six hex digits"},
        {{"--fill-edges=yes", "a"}, "option '--fill-edges' takes no value"},
    };
    for (const Refused& r : refused) {
        const Parsed p = parse(r.args);
        EXPECT_NE(p.error.find(r.says), std::string::npos) << trace(r.args) << "-> " << p.error;
    }
}

TEST(CliOptions, FormatAndThePngNotice) {
    struct Case {
        std::vector<std::string> args;
        ImageFormat format;
        bool notice;
    };
    // Only an exact lowercase extension picks a format: ".JPG", ".jpeg" and ".webp" fall back to
    // PNG with a notice. The dot in "dir.d" is not taken as an extension. "-" gives PNG silently,
    // and --format overrides the extension without any notice.
    const Case cases[] = {
        {{"-o", "p.jpg"}, ImageFormat::Jpeg, false},
        {{"-o", "dir.d/p.gif"}, ImageFormat::Gif, false},
        {{"-o", "p.JPG"}, ImageFormat::Png, true},
        {{"-o", "p.jpeg"}, ImageFormat::Png, true},
        {{"-o", "p.webp"}, ImageFormat::Png, true},
        {{"-o", "dir.d/pano"}, ImageFormat::Png, true},
        {{"-o", "p.png"}, ImageFormat::Png, false},
        {{"-o", "-"}, ImageFormat::Png, false},
        {{"-o", "-", "--format", "bmp"}, ImageFormat::Bmp, false},
        {{"-o", "p.webp", "--format", "tif"}, ImageFormat::Tiff, false},   // asked for: nothing falls back
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(trace(c.args));
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(outputFormat(p.options), c.format);
        const std::string notice = pngFallbackNotice(p.options);
        // The notice is expected to be non-empty exactly when the case says so; when it is, it
        // must mention PNG and fit on one line.
        EXPECT_EQ(!notice.empty(), c.notice) << notice;
        if (c.notice) {
            EXPECT_NE(notice.find("PNG"), std::string::npos);
            EXPECT_EQ(notice.find('\n'), std::string::npos) << "one line";
        }
    }
}

}  // namespace
