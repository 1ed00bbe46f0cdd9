#pragma once

#include "imageio/panoramainfo.h"
#include "imageio/photoreader.h"
#include "stitch/progress.h"
#include "stitch/stripcomposition.h"

#include <string>
#include <vector>

// What a stitch run came to, as one value: how it ended and why, the photos
// it used and left out, and what is known of the panorama. The engine says
// what happened; the front ends word it from one table (messages.h).
struct StitchOutcome {
    enum class Kind {
        Stitched,          // the panorama was handed on
        Cancelled,         // stopped: the cancel flag, the caller's "no" (registered, size check) or its exception
        // Failures: stitchImages returns the kind's headline (failureHeadline).
        PhotoUnreadable,   // `photos[0]` cannot be read, for `readReason`
        TooFewPhotos,      // fewer than two photos given
        NothingOverlaps,   // no photo matched any other at all
        TooFewMatches,     // matches too weak to join two photos; `photos` came closest
        CameraEstimation,  // the directions could not be estimated
        CameraRefinement,  // ... or not refined; `photos`: the weakest pair holding them, when it matched weakly
        TooLarge,          // the directions give an absurd panorama
        OutOfMemory,
        StageFailed,       // the library gave up in `stage`
        DiskFull,          // `folder` has too little space for the working files
        WorkFiles,         // a working file could not be written or read: `message`
        OutOfField,        // the framing's view holds none of the photos
        NothingToRecompose,   // PanoramaEngine::recompose without a stitch to lay out again
    };
    static constexpr int kKindCount = int(Kind::NothingToRecompose) + 1;

    // A photo that was given but left out of the panorama, and why.
    struct LeftOut {
        enum class Why {
            Overlap,          // it did not overlap the panorama's photos enough
            Unreadable,       // it cannot be read, for `readReason`
            TooFewFeatures,   // only `features` were found in it, too few to place it
        };
        std::string path;
        double bestConfidence = 0;             // its best match with a photo of the panorama
        std::vector<std::string> groupMates;   // left-out photos it did join (a smaller group)
        Why why = Why::Overlap;
        PhotoReadError::Reason readReason = PhotoReadError::Reason::NotAnImage;
        int features = 0;
    };

    Kind kind = Kind::Stitched;
    Stage stage = Stage::Reading;          // the stage reached: where a failure happened
    // PhotoUnreadable: the photo; TooFewMatches: the two closest; CameraRefinement: the weakest pair, or none
    std::vector<std::string> photos;
    PhotoReadError::Reason readReason = PhotoReadError::Reason::NotAnImage;   // PhotoUnreadable
    double bestConfidence = 0;             // TooFewMatches, CameraRefinement: that pair's match
    double neededConfidence = 1.0;         // what a match needs for two photos to be joined
    std::string folder;                    // DiskFull: where the working files go
    double neededBytes = 0;                // DiskFull: what they need
    double freeBytes = 0;                  // DiskFull: what is free there
    std::string message;                   // WorkFiles: what went wrong, with the file

    std::vector<LeftOut> leftOut;          // known once the photos are registered
    // The photos of each panorama handed on, in the order they were made.
    std::vector<std::vector<std::string>> groups;
    // Groups of two or more joined photos the set holds, made or not: more
    // than one means other panoramas could be made from the same set.
    int groupsFound = 0;
    int pairsMatched = 0;                  // pairs of photos matched in full ...
    int pairsTotal = 0;                    // ... of all pairs
    PanoramaInfo info;                     // grows as the run goes; whole when the result is handed on
    CompositionPlan plan;                  // whole canvas or strips

    bool failed() const { return kind != Kind::Stitched && kind != Kind::Cancelled; }
};
