#pragma once

#include "adjust/adjustment.h"
#include "export/imagesaver.h"
#include "stitch/framing.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

// What the command line asks seamline-cli to do.
struct CliOptions {
    std::string output = "panorama.png";   // "-" is standard output
    std::optional<ImageFormat> format;     // --format; otherwise OUT's extension decides
    int depth = 0;                         // --depth 8 or 16; 0: the panorama's own
    SliderValues sliders;
    std::string sampleDir;                 // --make-sample
    int sampleCount = 5;                   // --count: photos of the sample
    cv::Size sampleSize{800, 600};         // --size: their size
    std::string preview;                   // --preview: where the first look goes
    double memoryLimit = 0;                // --memory-limit in bytes; 0: the engine's default
    Framing framing;                       // --projection, --yaw, --pitch, --roll, --fov, --crop, --fill-edges, --background
    std::vector<std::string> photos;       // in the order given
    bool help = false;
    bool version = false;
    bool uncropped = false;
    bool strict = false;                   // --strict: a left-out photo fails the run
    bool exhaustive = false;               // --exhaustive: every pair, OpenCV's adjuster
    bool eachGroup = false;                // --each-group: a panorama of every group, OUT-1, OUT-2, ...
    bool stripMetadata = false;            // --strip-metadata
};

// "4G", "1500M", "800000K" or plain bytes; 0 when it is none of them.
double parseSize(const std::string& text);

// Parses the arguments with getopt_long (options may come anywhere, "--" ends
// them, long names may be shortened while unambiguous). Returns a usage error
// message, empty when the arguments are fine. Reorders argv, as getopt does.
std::string parseCliOptions(int argc, char** argv, CliOptions& options);

// The text of --help, options listed from the same table the parser uses.
std::string cliUsage();

// The format to write: --format, else PNG for standard output, else OUT's extension.
ImageFormat outputFormat(const CliOptions& options);

// When OUT's extension names none of the formats written (".JPG", ".jpeg",
// ".webp", none at all) and no --format was given, the one-line notice that
// PNG is written instead; empty otherwise.
std::string pngFallbackNotice(const CliOptions& options);
