#include "base/atomicfile.h"
#include "base/tempdir.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/stitchresult.h"
#include "support/scopedcachehome.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

// The intermediate file goes to a fresh cache folder for each test.
class WrittenResultTest : public ::testing::Test {
protected:

    // Smooth photo-like content with noise, opaque, odd sizes.
    static cv::Mat panorama(int cols = 331, int rows = 117) {
        cv::Mat bgr(rows, cols, CV_8UC3);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y * 2), uchar(x + y));
        cv::Mat noise(rows, cols, CV_8UC3);
        cv::randu(noise, 0, 40);
        bgr += noise;
        cv::Mat bgra;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        return bgra;
    }

    testsupport::ScopedCacheHome m_home;
};

TEST_F(WrittenResultTest, RecordedImageIsWhatDecodingTheFileGives) {
    for (const cv::Size size : {cv::Size(331, 117), cv::Size(1, 1), cv::Size(2048, 3)}) {
        SCOPED_TRACE(size);
        const WrittenResult written = writeStitchResult(panorama(size.width, size.height));
        EXPECT_EQ(written.path, stitchResultPath());
        EXPECT_EQ(fileIdentity(stitchResultPath()), written.identity);

        const cv::Mat decoded = cv::imread(stitchResultPath(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.type(), written.image.type());
        ASSERT_EQ(decoded.size(), written.image.size());
        EXPECT_EQ(cv::norm(decoded, written.image, cv::NORM_INF), 0);
    }
}

TEST_F(WrittenResultTest, IdentityTellsARewrittenFileApart) {
    const WrittenResult first = writeStitchResult(panorama());
    // Replaced by the next job, and rewritten in place by someone else: the
    // recorded identity no longer matches, so the file must be decoded.
    const WrittenResult second = writeStitchResult(panorama());
    EXPECT_NE(first.identity, second.identity);
    {
        std::ofstream overwrite(stitchResultPath(), std::ios::binary | std::ios::app);
        overwrite << "x";
    }
    EXPECT_NE(fileIdentity(stitchResultPath()), second.identity);
}

}  // namespace
