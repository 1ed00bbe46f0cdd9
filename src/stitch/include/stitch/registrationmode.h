#pragma once

// How photos are matched and their cameras refined, and so how the later
// stages treat them.
enum class RegistrationMode {
    // Candidate pairs ranked by a cheap first pass, then matched; cameras
    // refined by the sparse adjuster; gains and seams worked out only where
    // photos meet. Grows with the number of photos.
    Scalable,
    // Every pair matched, OpenCV's own adjuster, gains and seams: exactly
    // what the plain cv::Stitcher does, pixel for pixel, at a cost that
    // grows with the square of the photos (and more).
    Exhaustive,
};
