#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The built-in sample: overlapping photos rendered from a procedural landscape
// by a camera turning about its own centre, so they stitch without any files
// from outside the program.
namespace samplescene {

struct Shot {
    double yawDegrees;   // camera turned to the right by this angle
    cv::Mat image;       // 8-bit BGR
};

// Renders the shots, left to right, each `size` pixels with `hfovDegrees` of view.
std::vector<Shot> render(int count = 5, cv::Size size = {800, 600}, double hfovDegrees = 50.0,
                         double stepDegrees = 20.0);

// Writes the shots as sample_1.jpg ... into `dir` (created if missing) and
// returns their paths.
std::vector<std::string> write(const std::string& dir);

// A set of any size for benchmarks: `count` photos of `size` pixels taken of
// a full-circle scene. Up to twelve make one row turning 20 degrees a shot
// with 50 degrees of view; more make rows round the full circle, each photo
// sharing about a third with its neighbours: rows of twelve up to eight rows
// (96 photos), then eight rows of as many as it takes. Five 800 x
// 600 photos are the built-in sample above.
//
// With `depth` 16 the same photos at 16 bits per channel, as uncompressed
// TIFF files (sample_1.tif ...), from the scene as a raw developer would give it: its
// sky a smooth gradient at full depth, and the light falling off smoothly
// across it, so that the sky holds thousands of levels where 8 bits hold a
// few dozen.
std::vector<std::string> write(const std::string& dir, int count, cv::Size size, int depth = 8);

// Where the camera of one photo of such a set looked: turned to the right by
// `yawDegrees`, tilted up by `pitchDegrees`, with `hfovDegrees` of view
// across. A pixel (u, v) of a photo of width w and height h looks along
// Ry(yaw) Rx(pitch) (u - w / 2, v - h / 2, f), with f = (w / 2) / tan(hfov / 2),
// right-handed rotations about the y axis (pointing down) and the x axis:
// the truth that registration should recover.
struct Pose {
    double yawDegrees, pitchDegrees, hfovDegrees;
};

// The poses of the photos write(dir, count, size) makes, in their order.
std::vector<Pose> poses(int count, cv::Size size);

}  // namespace samplescene
