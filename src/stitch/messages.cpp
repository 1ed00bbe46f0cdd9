/*
 * Turns stages and stitch outcomes into words for people and plain progress lines. A constant
 * table gives each stage a short name and a translatable text. Each failure kind maps to a
 * headline, and a longer reason is built from the outcome's fields. Reasons are made by
 * translating a text through the caller's Wording and then filling its %1…%9 placeholders with
 * arguments that Wording has formatted (numbers, file names, paths).
 */
#include "stitch/messages.h"

#include "base/translatable.h"
#include "stitch/stitchsettings.h"

#include <array>
#include <cstdio>

namespace {

// A stage's short name for plain progress lines and its words for people.
struct StageRow {
    Stage stage;
    const char* name;
    const char* text;
};

// Photos are read and their features found at the same time, photo by
// photo: one stage to the person, or the words would flip between the two.
constexpr const char* kReadingAndFeatures = QT_TRANSLATE_NOOP("Seamline", "Reading photos and finding features");

// rowOf indexes this array by the stage's value, so the rows must stay in the Stage enum's order,
// one per stage. Reading and Features share one text, so both show the same words.
constexpr std::array<StageRow, kStageCount> kStages{{
    {Stage::Reading, "reading", kReadingAndFeatures},
    {Stage::Features, "features", kReadingAndFeatures},
    {Stage::Matching, "matching", QT_TRANSLATE_NOOP("Seamline", "Matching photos")},
    {Stage::Cameras, "cameras", QT_TRANSLATE_NOOP("Seamline", "Estimating cameras")},
    {Stage::Seams, "seams and exposure", QT_TRANSLATE_NOOP("Seamline", "Finding seams and exposure")},
    {Stage::Composing, "composing", QT_TRANSLATE_NOOP("Seamline", "Composing the panorama")},
    {Stage::Cropping, "cropping", QT_TRANSLATE_NOOP("Seamline", "Cropping")},
    {Stage::Writing, "writing", QT_TRANSLATE_NOOP("Seamline", "Writing")},
}};

constexpr const char* kNeedMorePictures = QT_TRANSLATE_NOOP("Seamline", "Need more pictures.");
constexpr const char* kCantStitch = QT_TRANSLATE_NOOP("Seamline", "Can't stitch images.");

// Looks up a stage by its position in kStages, not by searching the table's `stage` field.
const StageRow& rowOf(Stage stage) {
    return kStages[size_t(stage)];
}

// Translates first and fills afterwards, so a translation may move the placeholders around. With
// no arguments, any "%1" in the text stays as it is.
std::string say(const Wording& w, const char* text, const std::vector<std::string>& args = {}) {
    return fillPlaceholders(w.translate(text), args);
}

// Decimal gigabytes with one decimal, so 3.46e9 bytes gives "3.5".
std::string gigabytes(const Wording& w, double bytes) {
    return w.number(bytes / 1e9, 1);
}

}  // namespace

// Fixed-point text with `decimals` digits, as printf rounds it: number(0.456, 2) gives "0.46", and
// number(7, 0) gives "7".
std::string Wording::number(double value, int decimals) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Splits only at '/'. A path without one is returned whole, and a trailing '/' gives an empty
// name.
std::string Wording::fileName(const std::string& path) const {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replaces %1 to %9 with args[0] to args[8]. For example, "needs %1 GB, %2" with {"3.5"} gives
// "needs 3.5 GB, %2", because a placeholder without an argument is copied as it stands.
std::string fillPlaceholders(const std::string& text, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only one digit counts as the index, so "%10" is %1 followed by a literal '0'. "%0", "%%"
        // and a trailing '%' are ordinary characters.
        const bool placeholder = text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9';
        const size_t index = placeholder ? size_t(text[i + 1] - '1') : 0;
        if (placeholder && index < args.size()) {
            out += args[index];
            // Skips the digit, which has already been consumed with the '%'.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

const char* stageName(Stage stage) {
    return rowOf(stage).name;
}

const char* stageText(Stage stage) {
    return rowOf(stage).text;
}

// Null for the two kinds that are not failures, matching StitchOutcome::failed(). Every failure
// shares one of two headlines, and the last return covers a value outside the enum.
const char* failureHeadline(StitchOutcome::Kind kind) {
    using Kind = StitchOutcome::Kind;
    switch (kind) {
    case Kind::Stitched:
    case Kind::Cancelled: return nullptr;
    case Kind::TooFewPhotos:
    case Kind::NothingOverlaps:
    case Kind::TooFewMatches: return kNeedMorePictures;
    case Kind::PhotoUnreadable:
    case Kind::CameraEstimation:
    case Kind::CameraRefinement:
    case Kind::TooLarge:
    case Kind::OutOfMemory:
    case Kind::StageFailed:
    case Kind::DiskFull:
    case Kind::WorkFiles:
    case Kind::OutOfField:
    case Kind::NothingToRecompose: return kCantStitch;
    }
    return kCantStitch;
}

// Empty for Stitched and Cancelled. Each failure reads only the fields its kind fills.
std::string failureReason(const StitchOutcome& o, const Wording& w) {
    using Kind = StitchOutcome::Kind;
    switch (o.kind) {
    case Kind::Stitched:
    case Kind::Cancelled: return {};
    case Kind::PhotoUnreadable:
        // An outcome without a photo still gets a sentence, just with an empty path.
        return unreadablePhoto(o.photos.empty() ? std::string() : o.photos[0], o.readReason, w);
    case Kind::TooFewPhotos: return say(w, QT_TRANSLATE_NOOP("Seamline", "A panorama needs at least two photos."));
    case Kind::NothingOverlaps: return say(w, QT_TRANSLATE_NOOP("Seamline", "None of the photos overlaps another one."));
    case Kind::TooFewMatches:
        return say(w,
                   QT_TRANSLATE_NOOP("Seamline", "No two photos overlap enough to be joined: the closest were "
                                                 "\"%1\" and \"%2\" (match confidence %3, needs %4)."),
                   {w.fileName(o.photos.size() > 0 ? o.photos[0] : std::string()),
                    w.fileName(o.photos.size() > 1 ? o.photos[1] : std::string()), w.number(o.bestConfidence, 2),
                    w.number(o.neededConfidence, 2)});
    case Kind::CameraEstimation:
        return say(w, QT_TRANSLATE_NOOP("Seamline", "The directions of the photos could not be estimated."));
    case Kind::CameraRefinement:
        // The pair is named only when exactly two photos were recorded; otherwise the general
        // sentence is used.
        if (o.photos.size() == 2)
            return say(w,
                       QT_TRANSLATE_NOOP("Seamline", "The photos do not seem to belong together: the weakest pair that "
                                                     "joins them, \"%1\" and \"%2\", matches only faintly (match "
                                                     "confidence %3)."),
                       {w.fileName(o.photos[0]), w.fileName(o.photos[1]), w.number(o.bestConfidence, 2)});
        return say(w, QT_TRANSLATE_NOOP("Seamline", "The directions of the photos could not be refined."));
    case Kind::TooLarge:
        return say(w, QT_TRANSLATE_NOOP("Seamline", "The panorama would be far larger than the photos together: "
                                                    "their directions do not fit one another."));
    case Kind::OutOfMemory:
        return say(w, QT_TRANSLATE_NOOP("Seamline", "There is not enough memory for a panorama this large."));
    case Kind::StageFailed:
        // The stage's text is translated on its own before going into the sentence, which is
        // translated separately.
        return say(w, QT_TRANSLATE_NOOP("Seamline", "The stitcher gave up at this step: %1. Is one of the photos very small?"),
                   {w.translate(stageText(o.stage))});
    case Kind::DiskFull:
        return say(w,
                   QT_TRANSLATE_NOOP("Seamline", "The panorama's working files need %1 GB in \"%2\", but only %3 GB is free there."),
                   {gigabytes(w, o.neededBytes), w.path(o.folder), gigabytes(w, o.freeBytes)});
    case Kind::WorkFiles: return say(w, QT_TRANSLATE_NOOP("Seamline", "A working file failed: %1."), {o.message});
    case Kind::OutOfField: return say(w, QT_TRANSLATE_NOOP("Seamline", "None of the photos lies within the chosen view."));
    case Kind::NothingToRecompose:
        return say(w, QT_TRANSLATE_NOOP("Seamline", "There is no stitched panorama to lay out again."));
    }
    return {};
}

// The causes are checked in order: unreadable, then too few features, then too little overlap. The
// overlap wording depends on whether the photo joined other left-out photos.
std::string leftOutReason(const StitchOutcome::LeftOut& photo, double neededConfidence, const Wording& w) {
    using Why = StitchOutcome::LeftOut::Why;
    if (photo.why == Why::Unreadable)
        return say(w, QT_TRANSLATE_NOOP("Seamline", "it can't be read (%1)"), {readFailure(photo.readReason, w)});
    if (photo.why == Why::TooFewFeatures)
        return say(w, QT_TRANSLATE_NOOP("Seamline", "too few details were found in it to place it (%1 features, needs %2)"),
                   {w.number(photo.features, 0), w.number(stitchSettings().minFeatures, 0)});
    const std::string best = w.number(photo.bestConfidence, 2), needed = w.number(neededConfidence, 2);
    if (photo.groupMates.empty())
        return say(w, QT_TRANSLATE_NOOP("Seamline", "no photo overlapped it enough (best match confidence %1, needs %2)"),
                   {best, needed});
    // Mates are listed by file name, separated by commas, in the order they were recorded.
    std::string mates;
    for (const std::string& mate : photo.groupMates) {
        if (!mates.empty()) mates += ", ";
        mates += w.fileName(mate);
    }
    return say(w,
               QT_TRANSLATE_NOOP("Seamline", "it overlaps only %1, not the photos of the panorama (best match "
                                             "confidence %2, needs %3)"),
               {mates, best, needed});
}

std::string readFailure(PhotoReadError::Reason reason, const Wording& w) {
    return w.translate(PhotoReadError::reasonText(reason));
}

// The photo is shown through Wording::path, the failure through the reason's own translated text.
std::string unreadablePhoto(const std::string& path, PhotoReadError::Reason reason, const Wording& w) {
    return say(w, QT_TRANSLATE_NOOP("Seamline", "The photo \"%1\" can't be read: %2."), {w.path(path), readFailure(reason, w)});
}
