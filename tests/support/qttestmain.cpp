// main() for tests that need a Qt application: offscreen, so no display is needed.
#include <QApplication>

#include <opencv2/core/utility.hpp>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot see how OpenCV's TBB threads synchronise; one
    // thread keeps its reports to what our own threads do.
    cv::setNumThreads(1);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
