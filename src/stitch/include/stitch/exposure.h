#pragma once

#include <opencv2/stitching/detail/exposure_compensate.hpp>

// Block gains as cv::detail::BlocksGainCompensator finds them (the same
// blocks, sums, weights and smoothing of the gain maps), for sets of any
// size: only blocks whose rectangles meet are compared, found photo pair by
// photo pair instead of block against every block, and the normal equations,
// which link each block only to the blocks it overlaps, are solved as the
// sparse system they are. OpenCV's builds a dense matrix over all blocks and
// factors it, which for 48 photos of a sphere (7,000 blocks) takes longer
// than the rest of the stitch.
class SparseBlocksGainCompensator final : public cv::detail::ExposureCompensator {
public:
    SparseBlocksGainCompensator(int blockWidth, int blockHeight) : m_blockWidth(blockWidth), m_blockHeight(blockHeight) {}

    using cv::detail::ExposureCompensator::feed;
    void feed(const std::vector<cv::Point>& corners, const std::vector<cv::UMat>& images,
              const std::vector<std::pair<cv::UMat, uchar>>& masks) override;
    void apply(int index, cv::Point corner, cv::InputOutputArray image, cv::InputArray mask) override;
    void getMatGains(std::vector<cv::Mat>& gains) override;
    void setMatGains(std::vector<cv::Mat>& gains) override;

private:
    int m_blockWidth, m_blockHeight;
    std::vector<cv::Mat> m_gainMaps;   // CV_32F, a value per block
};
