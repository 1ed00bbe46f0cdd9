#pragma once

#include "base/fileio.h"
#include "imageio/photometadata.h"
#include "imageio/photoreader.h"
#include "stitch/framing.h"
#include "stitch/registrationcache.h"
#include "stitch/registrationmode.h"

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/camera.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/matchers.hpp>

#include <optional>
#include <string>
#include <vector>

// The plain data that the stages of a stitch hand on, one to the next:
// photos -> registration -> seam plan -> canvas -> panorama.

// A photo given that takes no part in matching: it cannot be read, or too
// few features were found in it for it to be placed.
struct UnusablePhoto {
    std::optional<PhotoReadError::Reason> readFailure;   // nothing: it was read
    int features = 0;                                     // else: what was found in it
};

// The photos as read, in the order given, each file read once
// (imageio/photoreader.h: Photo) unless it must be read again for
// composition.
struct PhotoSet {
    std::vector<std::string> paths;
    // BGR at full resolution, 8 bits per channel, or 16 for a photo that
    // holds more (depths); empty: read again when needed.
    std::vector<cv::Mat> images;
    std::vector<int> depths;                   // CV_8U, or CV_16U for a photo of more than 8 bits per channel
    std::vector<cv::Mat> coverage;             // 8-bit, 0 where transparent; empty when all opaque
    std::vector<std::optional<FileIdentity>> identities;
    std::vector<cv::Size> sizes;               // full-resolution sizes
    std::vector<std::vector<uint8_t>> profiles;   // each photo's ICC profile; empty: sRGB
    std::vector<PhotoMetadata> metadata;       // what each photo carried, read with its pixels
    std::vector<uint8_t> profile;              // the one the images are brought into (the first's)
    std::vector<std::string> notes;            // one line each about metadata left out
    std::vector<RegistrationCache::PhotoKey> keys;   // each photo as the registration cache knows it
    std::vector<std::optional<UnusablePhoto>> unusable;   // each photo's, when it is
};

// A photo that did not join the panorama's group.
struct LeftOutPhoto {
    int index = -1;                  // into the photo set
    double bestConfidence = 0;       // its best match confidence with a photo of the panorama
    std::vector<int> groupMates;     // left-out photos it did join (a smaller group)
};

// What registration found: which photos go together and where each camera looked.
struct Registration {
    RegistrationMode mode = RegistrationMode::Scalable;
    double workScale = 1;            // photo scale of features and cameras
    double seamScale = 1;            // photo scale of seams and exposure
    std::vector<int> kept;           // indices into the photo set, in input order
    std::vector<LeftOutPhoto> leftOut;
    int pairsMatched = 0;            // pairs matched in full, of the set's n (n - 1) / 2
    // The two photos given that came closest to joining, and their match's confidence.
    std::pair<int, int> closestPair{-1, -1};
    double closestConfidence = 0;
    std::vector<cv::detail::ImageFeatures> features;   // of the kept photos
    std::vector<cv::detail::MatchesInfo> matches;      // kept x kept, as the matcher gave them
    std::vector<cv::detail::CameraParams> cameras;     // at work scale, one per kept photo
    float warpedImageScale = 0;      // median focal length at work scale
    std::vector<cv::Mat> seamImages;  // kept photos at seam scale (8-bit BGR, also of deep photos)
    std::vector<cv::Mat> seamCoverage;  // their coverage at seam scale; empty for opaque photos

    double seamWorkAspect() const { return seamScale / workScale; }
};

// Seams and exposure, found at seam scale.
struct SeamPlan {
    std::vector<cv::Point> corners;                  // warped photos' corners at seam scale
    std::vector<cv::UMat> masks;                     // each photo's share after the seams
    cv::Ptr<cv::detail::ExposureCompensator> compensator;   // fed; gains per photo
    // The same in each photo's own pixels at seam scale (mapSeamsToPhotos),
    // for a canvas of another projection or turn: a direction belongs to the
    // same photo, with the same gain, however it is drawn.
    std::vector<cv::Mat> photoGains;                 // CV_32F
    std::vector<cv::Mat> photoSeams;                 // CV_8U weights
};

// Where each photo lands on the panorama.
struct Canvas {
    double composeScale = 1;                         // scale of the panorama (1: the photos' resolution)
    double photoScale = 1;                           // scale of the photos warped onto it
    float warpScale = 0;                             // the warper's scale
    Projection projection = Projection::Spherical;
    // Not the stitcher's own layout (another projection, a turn, a field):
    // gains and seams come through the photos' own pixels.
    bool framed = false;
    bool clipped = false;                            // the projection's field cut photos off
    // Warp maps are computed exactly on a grid and filled in between (where
    // all four corners map into the photo), sixteen times fewer evaluations
    // of the projection: quick looks, and framed canvases at full size.
    bool quick = false;
    // A kept photo holds more than 8 bits per channel: the photos are warped,
    // evened out and blended in 16 bits, and the panorama comes out in 16.
    bool deep = false;
    cv::Rect field;                                  // the projection's field, in warper coordinates
    std::vector<cv::detail::CameraParams> cameras;   // scaled to photoScale, turned by the framing
    std::vector<cv::Size> photoSizes;                // the kept photos at photoScale
    std::vector<cv::Point> corners;
    std::vector<cv::Size> sizes;                     // warped photo sizes; empty for a photo out of the field
    cv::Rect photos;                                 // the union of the warped photos, in warper coordinates
    cv::Rect roi;                                    // what is composed: the union, or more for a crop past it

    double pixels() const { return double(roi.width) * double(roi.height); }   // past INT_MAX for wide fields
    int depth() const { return deep ? CV_16U : CV_8U; }                        // of the composed pixels
};
