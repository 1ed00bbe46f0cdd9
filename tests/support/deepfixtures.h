#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

// Photos of more than 8 bits per channel, made at test time: 16-bit TIFF
// files whose smooth parts hold thousands of levels, and the same photos
// brought to 8 bits (rounded, as reading them at 8 bits would), as PNG.
namespace deepfixtures {

struct PhotoPair {
    std::vector<std::string> deep;    // 16-bit TIFF
    std::vector<std::string> eight;   // the same at 8 bits, PNG
};

// The built-in sample at 16 bits (samplescene, depth 16) in `dir`.
PhotoPair sample(const std::string& dir);

// The shared set `name` at 16 bits in `dir`: each photo widened and its
// light falling off smoothly towards its bottom (a sky's gradient, nearly
// the same in neighbouring photos of a level sweep); nothing without
// ../shared.
std::optional<PhotoPair> fromSharedSet(const std::string& name, const std::string& dir);

// How many distinct values channel `channel` takes over `region` of an
// 8-bit or 16-bit image.
size_t distinctLevels(const cv::Mat& image, int channel, cv::Rect region);

}  // namespace deepfixtures
