/*
 * Parses seamline-cli's command line with getopt_long and builds its help text, both from the one
 * kOptions table. Each row gives a long name, a code (a letter for options with a short form,
 * 0x100 and up for the rest), a value name and help lines. parseCliOptions fills CliOptions as the
 * options come, checks each value when it is read, and returns the first error as a message, or an
 * empty string on success. The arguments left over become photos. outputFormat and
 * pngFallbackNotice later pick the format to write from --format or OUT's extension and explain a
 * fallback to PNG.
 */
#include "cli/clioptions.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Option codes: a short option's letter, or a number past every character.
enum OptionCode : int {
    // Only output and help have letters (-o, -h); every other code is 0x100 or more, which is how
    // isShort tells them apart.
    kOptOutput = 'o',
    kOptHelp = 'h',
    // Starts past every unsigned char value, so a long-only code can never equal a letter or
    // getopt's '?' and ':' returns; the codes below count up from here.
    kOptVersion = 0x100,
    kOptFormat,
    kOptDepth,
    kOptUncropped,
    kOptStripMetadata,
    kOptPreview,
    kOptStrict,
    kOptExhaustive,
    kOptEachGroup,
    kOptMemoryLimit,
    kOptMakeSample,
    kOptCount,
    kOptSize,
    kOptProjection,
    kOptYaw,
    kOptPitch,
    kOptRoll,
    kOptFov,
    kOptCrop,
    kOptFillEdges,
    kOptBackground,
    kOptSaturation,   // the seven adjustments, in the order of kAdjustments
    kOptBrightness,
    kOptContrast,
    kOptExposure,
    kOptSharpen,
    kOptTemperature,
    // Inserting a code among the seven adjustment codes would shift code - kOptSaturation in the
    // parser and set the wrong slider.
    kOptTint,
};

// The slider each adjustment option sets, indexed from kOptSaturation.
constexpr int SliderValues::*kAdjustments[] = {
    &SliderValues::saturation, &SliderValues::brightness, &SliderValues::contrast, &SliderValues::exposure,
    &SliderValues::sharpen,    &SliderValues::temperature, &SliderValues::tint,
};

// A row of kOptions. Whether value is null also decides required_argument versus no_argument for
// getopt_long and whether a short letter is followed by ':'.
struct CliOption {
    const char* name;
    int code;
    const char* value;   // the value's name in the help; nullptr for a switch
    const char* help;    // lines after the first are indented under it
};

// Every option, once: the parser and the help are made from this table.
constexpr CliOption kOptions[] = {
    {"output", kOptOutput, "OUT", "where to write the panorama (default panorama.png);\n- writes it to standard output"},
    {"format", kOptFormat, "FMT", "png, jpg, bmp, tif, gif or jpf: the format to write,\nwhatever OUT's extension (png for -o - unless given)"},
    {"depth", kOptDepth, "BITS", "8 or 16: bits per channel of a PNG or TIFF (default: 16\nfor a deep panorama, else 8); other formats get 8,\ndithered from a deep one"},
    {"uncropped", kOptUncropped, nullptr, "write the stitched panorama as it is, before the border\ncrop (to compare it with the stitcher's own output)"},
    {"strip-metadata", kOptStripMetadata, nullptr, "leave out what the photos tell of camera, date, place\nand rights; the colour profile and sphere geometry stay"},
    {"preview", kOptPreview, "FILE", "also write the first look (at most 2 MP), from a quick\nregistration before the full one"},
    {"strict", kOptStrict, nullptr, "fail (exit status 1) when a photo has to be left out"},
    {"projection", kOptProjection, "NAME", "spherical (the default), cylindrical, rectilinear, mercator,\ntransverse-mercator, stereographic, fisheye, panini, or\nlittle-planet (stereographic looking straight down)"},
    {"yaw", kOptYaw, "DEG", "turn the view right (negative: left) from the stitched centre"},
    {"pitch", kOptPitch, "DEG", "turn the view up (negative: down), -90 to 90"},
    {"roll", kOptRoll, "DEG", "turn the picture clockwise about its centre"},
    {"fov", kOptFov, "DEG", "the horizontal field the panorama may cover, 1 to 360\n(default: as far as the photos reach)"},
    {"crop", kOptCrop, "MODE", "auto (the largest clean rectangle, the default), none\n(the whole canvas, transparent outside the photos),\nW:H (an aspect) or X,Y,W,H (pixels of the whole canvas)"},
    {"fill-edges", kOptFillEdges, nullptr, "invent the parts of the crop the photos do not cover"},
    {"background", kOptBackground, "RRGGBB", "colour under transparent parts in formats without\nalpha (default 000000, black)"},
    {"each-group", kOptEachGroup, nullptr, "make a panorama of every group of photos that belong\ntogether, in the order of each group's first photo:\nOUT-1.ext, OUT-2.ext, ... (not with -o -)"},
    {"exhaustive", kOptExhaustive, nullptr, "match every pair of photos and refine the cameras with\nOpenCV's own adjuster: exactly the plain stitcher's\npanorama, at a cost that grows with the square of the\nphotos"},
    {"memory-limit", kOptMemoryLimit, "SIZE", "compose in strips through files in $TMPDIR when the\nwhole panorama would need more (4G, 1500M; default\nhalf the memory, at most 8G)"},
    {"make-sample", kOptMakeSample, "DIR", "write the built-in sample photos into DIR and exit"},
    {"count", kOptCount, "N", "with --make-sample: this many photos (default 5)"},
    {"size", kOptSize, "WxH", "with --make-sample: photos of this size (default 800x600)"},
    {"saturation", kOptSaturation, "N", "adjustments: the app's slider positions, whole numbers"},
    {"brightness", kOptBrightness, "N", "from -100 to 100 (0, the default, leaves the panorama"},
    {"contrast", kOptContrast, "N", "as stitched); the output is exactly what the app"},
    {"exposure", kOptExposure, "N", "exports with its sliders at the same positions"},
    {"sharpen", kOptSharpen, "N", ""},
    {"temperature", kOptTemperature, "N", ""},
    {"tint", kOptTint, "N", ""},
    {"help", kOptHelp, nullptr, "show this help"},
    {"version", kOptVersion, nullptr, "show the version"},
};

struct FormatName {
    const char* name;
    ImageFormat format;
};
// The names --format accepts, matched exactly and lowercase only; pngFallbackNotice also uses them
// to decide whether OUT's extension names a format.
constexpr FormatName kFormats[] = {
    {"png", ImageFormat::Png}, {"jpg", ImageFormat::Jpeg}, {"bmp", ImageFormat::Bmp},
    {"tif", ImageFormat::Tiff}, {"gif", ImageFormat::Gif}, {"jpf", ImageFormat::Jpeg2000},
};

// A linear search of kFormats; anything not listed, such as "JPG" or "jpeg", gives nullopt.
std::optional<ImageFormat> formatNamed(const std::string& name) {
    for (const FormatName& f : kFormats)
        if (name == f.name) return f.format;
    return std::nullopt;
}

// Letters sit below 0x100; kOptVersion and every code after it have no short form.
bool isShort(int code) {
    return code < 0x100;
}

// "--name" of an option code from the table; "-x" when it was given short.
std::string optionName(int code, bool asShort) {
    // For example, optionName(kOptOutput, true) gives "-o" and optionName(kOptOutput, false) gives
    // "--output"; a long-only code always gives its "--" name.
    if (asShort && isShort(code)) return std::string("-") + char(code);
    for (const CliOption& c : kOptions)
        if (c.code == code) return std::string("--") + c.name;
    return {};
}

// A whole number from -100 to 100, nothing else; returns an error message.
std::string parseSlider(const std::string& option, const std::string& text, int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a leading '-' but not '+', so one '+' is skipped by hand: "+5" parses like
    // "5", while "++5" still fails.
    if (first != last && *first == '+') ++first;
    int parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed);
    // end != last refuses trailing text such as "5%", and a number too large for an int reports
    // result_out_of_range.
    if (text.empty() || ec != std::errc() || end != last)
        return "option '" + option + "' needs a whole number from -100 to 100, not '" + text + "'";
    if (parsed < -100 || parsed > 100) return "option '" + option + "' must lie between -100 and 100, not " + text;
    // value is written only on success, so a refused option leaves the slider as it was.
    value = parsed;
    return {};
}

// An angle in degrees within [lowest, highest].
std::string parseAngle(const std::string& option, const std::string& text, double lowest, double highest,
                       double& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    double parsed = 0;
    // from_chars for double accepts "inf" and "nan", so the isfinite test below is what refuses
    // them.
    const auto [end, ec] = std::from_chars(first, last, parsed);
    if (text.empty() || ec != std::errc() || end != last || !std::isfinite(parsed))
        return "option '" + option + "' needs an angle in degrees, not '" + text + "'";
    if (parsed < lowest || parsed > highest) {
        char range[64];
        // %g keeps the bounds short: for pitch the message reads "between -90 and 90 degrees".
        std::snprintf(range, sizeof range, "%g and %g", lowest, highest);
        return "option '" + option + "' must lie between " + range + " degrees, not " + text;
    }
    value = parsed;
    return {};
}

// A name with one dash may well be a photo's.
std::string unknownOption(const std::string& arg) {
    std::string message = "unknown option '" + arg + "'";
    // Any argument that does not start with "--", such as "-photo.jpg", gets the hint about '--'
    // or "./".
    if (arg.rfind("--", 0) != 0) message += " (a photo whose name starts with '-' goes after '--' or as ./" + arg + ")";
    return message;
}

// "--st" could be --strip-metadata or --strict: getopt_long takes no guess.
std::string ambiguousOrUnknown(const std::string& arg) {
    // typed is the name between "--" and any '='; for example, "--st=x" gives "st". With no '=',
    // find returns npos and substr takes the rest of the argument.
    const std::string typed = arg.substr(2, arg.find('=') - 2);
    std::string candidates;
    for (const CliOption& c : kOptions) {
        // Every table name that starts with typed is a candidate, so "--st" lists --strip-metadata
        // and --strict. An argument without "--" collects no candidates.
        if (arg.rfind("--", 0) == 0 && std::string(c.name).rfind(typed, 0) == 0)
            candidates += (candidates.empty() ? "--" : ", --") + std::string(c.name);
    }
    // A comma means two or more candidates; with one candidate or none the message falls back to
    // the unknown-option text.
    if (candidates.find(',') != std::string::npos) return "option '--" + typed + "' is ambiguous: " + candidates;
    return unknownOption(arg);
}

}  // namespace

// Reads a number and at most one unit letter, in binary multiples: "1500M" is 1500 × 1048576 =
// 1572864000 bytes and "4G" is 4294967296. A bare number counts as bytes.
double parseSize(const std::string& text) {
    double value = 0;
    char unit = 0, tail = 0;
    const int got = std::sscanf(text.c_str(), "%lf%c%c", &value, &unit, &tail);
    // got > 2 refuses text after the unit, such as "4GB". An unknown unit (a space included),
    // zero, a negative number or unreadable text also gives 0, which the callers treat as an
    // error.
    if (got < 1 || got > 2 || value <= 0) return 0;
    switch (got == 2 ? unit : 'B') {
    case 'B': return value;
    case 'K': case 'k': return value * 1024;
    case 'M': case 'm': return value * 1024 * 1024;
    case 'G': case 'g': return value * 1024 * 1024 * 1024;
    case 'T': case 't': return value * 1024 * 1024 * 1024 * 1024;
    default: return 0;
    }
}

// Builds getopt_long's tables from kOptions on every call, then handles the options in order. The
// first bad value returns its message and leaves o partly filled. help and version only set flags;
// acting on them is left to the caller.
std::string parseCliOptions(int argc, char** argv, CliOptions& o) {
    std::vector<option> longOptions;
    std::string shortOptions = ":";   // ':' reports a missing value apart from an unknown option
    for (const CliOption& c : kOptions) {
        // A null flag pointer makes getopt_long return c.code itself, so the long and short forms
        // of an option meet in one switch case.
        longOptions.push_back({c.name, c.value ? required_argument : no_argument, nullptr, c.code});
        if (isShort(c.code)) shortOptions += std::string(1, char(c.code)) + (c.value ? ":" : "");
    }
    // getopt_long needs an all-zero entry to mark the end of the array.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    bool littlePlanet = false, pitchGiven = false;
    // With opterr 0 getopt prints nothing itself; every problem comes back as this function's
    // message.
    opterr = 0;
    optind = 0;   // glibc: start afresh, also when called again
    for (;;) {
        const int code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        // The argument just finished: a long option, or the one whose last
        // letter was read.
        const std::string last = optind > 1 && optind - 1 < argc ? argv[optind - 1] : "";
        switch (code) {
        case kOptOutput: o.output = optarg; break;
        case kOptFormat:
            o.format = formatNamed(optarg);
            if (!o.format) return "option '--format' takes png, jpg, bmp, tif, gif or jpf, not '" + std::string(optarg) + "'";
            break;
        case kOptDepth:
            // Only the exact strings "8" and "16" pass, so "08" or "16bit" are refused before atoi
            // ever sees them.
            if (std::strcmp(optarg, "8") != 0 && std::strcmp(optarg, "16") != 0)
                return "option '--depth' takes 8 or 16, not '" + std::string(optarg) + "'";
            o.depth = std::atoi(optarg);
            break;
        case kOptUncropped: o.uncropped = true; break;
        case kOptMakeSample: o.sampleDir = optarg; break;
        case kOptStripMetadata: o.stripMetadata = true; break;
        case kOptPreview: o.preview = optarg; break;
        case kOptStrict: o.strict = true; break;
        case kOptExhaustive: o.exhaustive = true; break;
        case kOptEachGroup: o.eachGroup = true; break;
        case kOptMemoryLimit:
            // parseSize returns 0 for anything it cannot read, so this one test covers bad units
            // as well as sizes that are not positive.
            o.memoryLimit = parseSize(optarg);
            if (o.memoryLimit <= 0)
                return "option '--memory-limit' needs a size such as 4G, 1500M or 800000K, not '" + std::string(optarg) + "'";
            break;
        case kOptCount: {
            int n = 0;
            char tail = 0;
            // The trailing %c catches extra text: "5x" reads two items and is refused, because
            // exactly one must be read.
            if (std::sscanf(optarg, "%d%c", &n, &tail) != 1 || n < 1 || n > 1000)
                return "option '--count' needs a number of photos from 1 to 1000, not '" + std::string(optarg) + "'";
            o.sampleCount = n;
            break;
        }
        case kOptSize: {
            int w = 0, h = 0;
            char tail = 0;
            // "800x600" reads two numbers, while "800x600px" reads a third item and fails; each
            // side must lie from 16 to 30000.
            if (std::sscanf(optarg, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 30000 || h > 30000)
                return "option '--size' needs WIDTHxHEIGHT from 16x16 to 30000x30000, not '" + std::string(optarg) + "'";
            o.sampleSize = {w, h};
            break;
        }
        case kOptProjection:
            // little-planet is not a projection of its own. It sets stereographic and marks that
            // the view should look straight down; a later --projection clears the mark.
            if (std::string(optarg) == "little-planet") {
                o.framing.projection = Projection::Stereographic;
                littlePlanet = true;
            } else if (const auto p = projectionNamed(optarg)) {
                o.framing.projection = *p;
                littlePlanet = false;
            } else {
                return "option '--projection' takes spherical, cylindrical, rectilinear, mercator, transverse-mercator, "
                       "stereographic, fisheye, panini or little-planet, not '" + std::string(optarg) + "'";
            }
            break;
        case kOptYaw:
            // Each angle is written into o.framing only when it parses and lies in range: yaw and
            // roll -360 to 360, pitch -90 to 90, fov 1 to 360.
            if (std::string error = parseAngle("--yaw", optarg, -360, 360, o.framing.yaw); !error.empty()) return error;
            break;
        case kOptPitch:
            if (std::string error = parseAngle("--pitch", optarg, -90, 90, o.framing.pitch); !error.empty()) return error;
            // Set only after a valid pitch, so an explicit --pitch in either order keeps the
            // little planet's -90 from replacing it.
            pitchGiven = true;
            break;
        case kOptRoll:
            if (std::string error = parseAngle("--roll", optarg, -360, 360, o.framing.roll); !error.empty()) return error;
            break;
        case kOptFov:
            if (std::string error = parseAngle("--fov", optarg, 1, 360, o.framing.fov); !error.empty()) return error;
            break;
        case kOptCrop:
            if (std::string error = parseCrop(optarg, o.framing); !error.empty()) return error;
            break;
        case kOptFillEdges: o.framing.fillEdges = true; break;
        case kOptBackground: {
            unsigned rgb = 0;
            char tail = 0;
            const std::string text = optarg;
            // Three tests together: exactly six characters, sscanf reading one hex number with
            // nothing after it, and only hex digits. %x alone would also accept a sign or a "0x"
            // prefix.
            if (text.size() != 6 || std::sscanf(text.c_str(), "%6x%c", &rgb, &tail) != 1 ||
                text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return "option '--background' needs a colour as six hex digits RRGGBB, not '" + text + "'";
            // The Scalar is in OpenCV's blue, green, red order: "FF8000" gives rgb 0xFF8000 and so
            // Scalar(0x00, 0x80, 0xFF).
            o.framing.background = cv::Scalar(rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff);
            break;
        }
        case kOptSaturation: case kOptBrightness: case kOptContrast: case kOptExposure:
        case kOptSharpen: case kOptTemperature: case kOptTint:
            // code - kOptSaturation picks the member; for example, kOptExposure gives index 3,
            // &SliderValues::exposure. The message always names the long form, because these
            // options have no letter.
            if (std::string error = parseSlider(optionName(code, false), optarg, o.sliders.*kAdjustments[code - kOptSaturation]);
                !error.empty())
                return error;
            break;
        case kOptHelp: o.help = true; break;
        case kOptVersion: o.version = true; break;
        // ':' comes back, thanks to the leading ':' in shortOptions, when a value is missing.
        // optopt holds the option's code, and last tells whether it was typed as "-o" or as
        // "--output".
        case ':': return "option '" + optionName(optopt, last.rfind("--", 0) != 0) + "' needs a value";
        case '?':
        default: {
            // A long option that takes no value but was given "=value" returns '?' with optopt set
            // to its code.
            if (optopt != 0 && last.rfind("--", 0) == 0) return "option '" + optionName(optopt, false) + "' takes no value";
            // '?' with optopt 0 is a long name getopt_long could not take: unknown, or an
            // ambiguous prefix.
            if (optopt == 0) return ambiguousOrUnknown(last);
            // An unknown letter: its argument is the one getopt is still in
            // ("-photo.jpg") or, when the letter ended it, the one before.
            const bool ended = !last.empty() && last[0] == '-' && last.back() == char(optopt);
            const std::string arg = ended || optind >= argc ? last : argv[optind];
            return unknownOption(arg);
        }
        }
    }
    // The little planet is the stereographic view from straight above.
    if (littlePlanet && !pitchGiven) o.framing.pitch = -90;
    // glibc's getopt_long moves non-option arguments behind the options, so everything from optind
    // on, including what follows "--", is a photo.
    for (int i = optind; i < argc; ++i) o.photos.emplace_back(argv[i]);
    // An empty value such as -o '' is caught here rather than when the option is read.
    if (o.output.empty()) return "the output path is empty";
    return {};
}

// Assembles the help from kOptions. Each head is "  -o, --output OUT" or "      --name VALUE",
// padded out to column 26, and every help line after the first starts at that column.
std::string cliUsage() {
    std::string text =
        "Usage: seamline-cli [OPTION]... [--] PHOTO...\n"
        "       seamline-cli --make-sample DIR [--count N] [--size WxH]\n"
        "\n"
        "Stitches overlapping photos into one panorama, lays it out (projection,\n"
        "turn, crop; by default spherical, cropped to its largest clean rectangle),\n"
        "applies the adjustments and writes it to OUT. The format follows OUT's\n"
        "extension, exactly as written (case matters): png, jpg (quality 90), bmp,\n"
        "tif, gif (256 adaptive colours, dithered), jpf (JPEG 2000); anything else,\n"
        "JPG and jpeg included, is written as PNG, with a notice. PNG and TIFF keep\n"
        "transparency (--crop none); the other formats get the background colour.\n"
        "JPEG, TIFF, PNG and JPEG 2000 keep the middle photo's EXIF, GPS, IPTC and\n"
        "XMP, the earliest date taken, the colour profile and, for a spherical\n"
        "panorama, photo-sphere XMP.\n"
        "\n";
    constexpr size_t kHelpColumn = 26;
    for (const CliOption& c : kOptions) {
        std::string head = isShort(c.code) ? std::string("  -") + char(c.code) + ", --" : std::string("      --");
        head += c.name;
        if (c.value) head += std::string(" ") + c.value;
        // A head of 25 characters or more still gets two spaces after it: "      --memory-limit
        // SIZE" is 25 long and is padded to 27, so that row's help starts past column 26.
        head.resize(std::max(head.size() + 2, kHelpColumn), ' ');
        text += head;
        // An empty help text (the later sliders) appends nothing and leaves only the head. The
        // loop after this one trims the head's padding, and any trailing spaces of a help line,
        // before the newline.
        for (const char* line = c.help; *line;) {
            const char* end = std::strchr(line, '\n');
            const size_t n = end ? size_t(end - line) : std::strlen(line);
            text.append(line, n);
            if (!end) break;
            // Each continuation line starts with 26 spaces, so it sits under the first help line.
            text += "\n" + std::string(kHelpColumn, ' ');
            line = end + 1;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += "\n";
    }
    text +=
        "  --                      everything after it is a photo, even if it starts with '-'\n"
        "\n"
        "Photos that overlap no other photo enough are left out with a warning.\n"
        "Progress goes to standard error: a bar when it is a terminal, else a line\n"
        "per stage. Exit status: 0 written; 1 the photos could not be stitched or\n"
        "written; 2 usage error or a photo that cannot be read; 130 interrupted\n"
        "(Ctrl+C), 143 terminated (SIGTERM): the output file is then left as it was.\n";
    return text;
}

// --format wins, then "-" (standard output) means PNG, and otherwise formatForPath decides from
// OUT's name.
ImageFormat outputFormat(const CliOptions& o) {
    if (o.format) return *o.format;
    if (o.output == "-") return ImageFormat::Png;
    return formatForPath(o.output);
}

// Gives a note only when the format comes from OUT's extension and that extension is not one of
// kFormats' exact lowercase names; --format or "-o -" never produce one.
std::string pngFallbackNotice(const CliOptions& o) {
    if (o.format || o.output == "-") return {};
    const std::string ext = pathExtension(o.output);
    if (formatNamed(ext)) return {};
    if (ext.empty()) return "note: " + o.output + " has no extension; writing PNG (--format picks another format)";
    return "note: ." + ext + " names no format written here (png, jpg, bmp, tif, gif, jpf; case matters); writing " +
           o.output + " as PNG";
}
