#pragma once

#include "imageio/photoreader.h"
#include "stitch/progress.h"
#include "stitch/stitchoutcome.h"

#include <string>
#include <vector>

// Everything a stitch has to tell a person, in one table: the stages, the
// headlines and reasons of failures, why a photo was left out and why it
// could not be read. The texts are English sentences with placeholders (%1,
// %2, ...), marked for the app's translation files, whose English wording is
// the key; the app and the command line both word them from here.

// How a front end puts a text of the table into words. The plain one leaves
// the English as it is and writes numbers in the C locale; the app's
// translates and writes numbers and file names for the person's locale.
class Wording {
public:
    virtual ~Wording() = default;
    // The text in the person's language (UTF-8), placeholders left in.
    virtual std::string translate(const char* english) const { return english; }
    // A number with `decimals` digits after the point.
    virtual std::string number(double value, int decimals) const;
    // The last part of a path (its bytes as they are).
    virtual std::string fileName(const std::string& path) const;
    // A folder or file path as the person reads it.
    virtual std::string path(const std::string& path) const { return path; }
};

// `text` with %1, %2, ... replaced by `args` in one pass (a %n inside an
// argument stays as it is); a placeholder without its argument stays too.
std::string fillPlaceholders(const std::string& text, const std::vector<std::string>& args);

// Short lower-case name of a stage, for plain progress lines ("reading",
// "seams and exposure"); not translated.
const char* stageName(Stage stage);
// The stage in words for a status line or a sentence ("Reading photos"),
// marked for translation.
const char* stageText(Stage stage);

// The headline of a failed run ("Need more pictures." or "Can't stitch
// images."); null for an outcome that is no failure.
const char* failureHeadline(StitchOutcome::Kind kind);

// Why a run failed, in one sentence; empty for an outcome that is no failure.
std::string failureReason(const StitchOutcome& outcome, const Wording& wording = Wording());

// Why a photo was left out, in a clause ("no photo overlapped it enough (best
// match confidence 0.42, needs 1.00)"); `neededConfidence` is what a match needs.
std::string leftOutReason(const StitchOutcome::LeftOut& photo, double neededConfidence,
                          const Wording& wording = Wording());

// Why a photo cannot be read, in a few words ("permission denied").
std::string readFailure(PhotoReadError::Reason reason, const Wording& wording = Wording());
// The same in a sentence that names the photo by its path.
std::string unreadablePhoto(const std::string& path, PhotoReadError::Reason reason,
                            const Wording& wording = Wording());
