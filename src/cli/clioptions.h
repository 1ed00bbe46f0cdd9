#pragma once

#include "resultview/adjustment.h"
#include "resultview/imagesaver.h"

#include <optional>
#include <string>
#include <vector>

// What the command line asks seamline-cli to do.
struct CliOptions {
    std::string output = "panorama.png";   // "-" is standard output
    std::optional<ImageFormat> format;     // --format; otherwise OUT's extension decides
    SliderValues sliders;
    std::string sampleDir;                 // --make-sample
    std::vector<std::string> photos;       // in the order given
    bool help = false;
    bool version = false;
    bool uncropped = false;
};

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
