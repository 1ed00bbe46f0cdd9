/*
 * Builds paired test photos, each a 16-bit file with an 8-bit PNG copy made from its samples, and
 * counts the distinct values one channel takes in a region. Both builders push the deep entry
 * first and derive the eight entry from it, so the two lists keep the same length and order.
 */
#include "support/deepfixtures.h"

#include "cli/samplescene.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <set>

namespace deepfixtures {

namespace {

// `deep` brought to 8 bits as 8-bit reading rounds it, written beside as PNG.
std::string eightBitCopy(const cv::Mat& deep, const std::string& dir, const std::string& name) {
    cv::Mat eight;
    // Dividing by 257 maps 65535 to 255, and convertTo rounds, so 1000 becomes 4 rather than 3.
    deep.convertTo(eight, CV_8U, 1.0 / 257.0);
    const std::string path = (std::filesystem::path(dir) / (name + ".png")).string();
    if (!cv::imwrite(path, eight)) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace

PhotoPair sample(const std::string& dir) {
    PhotoPair pair;
    // Five 800 by 600 frames at depth 16 go under dir/deep; each is read back unchanged, so its
    // 8-bit copy comes from the stored samples.
    pair.deep = samplescene::write(dir + "/deep", 5, {800, 600}, 16);
    std::filesystem::create_directories(dir + "/eight");
    for (const std::string& path : pair.deep)
        pair.eight.push_back(eightBitCopy(cv::imread(path, cv::IMREAD_UNCHANGED), dir + "/eight",
                                          std::filesystem::path(path).stem().string()));
    return pair;
}

std::optional<PhotoPair> fromSharedSet(const std::string& name, const std::string& dir) {
    const std::vector<std::string> photos = testsupport::photoSet(name);
    // An empty set returns nothing before any folder is made.
    if (photos.empty()) return std::nullopt;
    PhotoPair pair;
    std::filesystem::create_directories(dir + "/deep");
    std::filesystem::create_directories(dir + "/eight");
    for (const std::string& photo : photos) {
        const cv::Mat eight = cv::imread(photo, cv::IMREAD_COLOR);
        cv::Mat deep(eight.size(), CV_16UC3);
        for (int y = 0; y < eight.rows; ++y) {
            // Light falls from 1.0 on the top row to just above 0.75 on the last; on row 300 of
            // 600 it is 0.875, so an 8-bit 200 becomes 200 × 257 × 0.875 = 44975, whose 8-bit copy
            // is 175.
            const double light = 1.0 - 0.25 * double(y) / eight.rows;
            eight.row(y).convertTo(deep.row(y), CV_16U, 257.0 * light);
        }
        const std::string stem = std::filesystem::path(photo).stem().string();
        pair.deep.push_back((std::filesystem::path(dir) / "deep" / (stem + ".tif")).string());
        if (!cv::imwrite(pair.deep.back(), deep)) throw std::runtime_error("cannot write " + pair.deep.back());
        pair.eight.push_back(eightBitCopy(deep, dir + "/eight", stem));
    }
    return pair;
}

size_t distinctLevels(const cv::Mat& image, int channel, cv::Rect region) {
    std::set<int> levels;
    const cv::Mat part = image(region);
    for (int y = 0; y < part.rows; ++y) {
        for (int x = 0; x < part.cols; ++x) {
            // Samples are interleaved, so channel c of pixel x sits at x times the channel count
            // plus c; any depth other than 16-bit unsigned is read as 8-bit.
            const int at = x * part.channels() + channel;
            levels.insert(part.depth() == CV_16U ? part.ptr<uint16_t>(y)[at] : part.ptr<uint8_t>(y)[at]);
        }
    }
    return levels.size();
}

}  // namespace deepfixtures
