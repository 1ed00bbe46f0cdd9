// Reading the photo formats other libraries decode, timed against what the
// same photos cost as JPEG:
//   12 photos of 12 MP read for stitching, as HEIC and as JPEG (quality 90);
//   the photo list's thumbnails of 40 camera raw files of 24 MP, from their
//   embedded previews.
// Photos are made here (HEIC by libheif's encoder, DNG through libtiff) from
// a shared photo when ../shared is there, else from a rendered texture.
//
//   build/bench/formats-bench [WORK_DIR]

#include "imageio/photoreader.h"
#include "photolist/thumbnailloader.h"
#include "support/formatfixtures.h"
#include "support/testsupport.h"

#include <QCoreApplication>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

double secondsOf(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

cv::Mat scene(cv::Size size) {
    const fs::path shared = testsupport::sharedPath("photos/weir/weir_1.jpg");
    cv::Mat photo = shared.empty() ? cv::Mat() : cv::imread(shared.string());
    if (photo.empty()) {
        photo = cv::Mat(600, 800, CV_8UC3);
        cv::randu(photo, 0, 256);
        cv::GaussianBlur(photo, photo, cv::Size(7, 7), 0);
    }
    cv::resize(photo, photo, size, 0, 0, cv::INTER_CUBIC);
    return photo;
}

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "seamline-formats-bench";
    fs::create_directories(work);

    // --- 12 photos of 12 MP: HEIC against JPEG --------------------------------------
    if (!formatfixtures::canEncodeHeic()) {
        std::printf("no HEVC encoder: HEIC reading not measured\n");
    } else {
        const cv::Mat photo = scene({4000, 3000});
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
        const std::string heic = formatfixtures::heifBytes({.bgr = photo, .quality = 90});
        std::vector<std::string> jpegs, heics;
        for (int i = 0; i < 12; ++i) {
            jpegs.push_back((work / ("p" + std::to_string(i) + ".jpg")).string());
            heics.push_back((work / ("p" + std::to_string(i) + ".heic")).string());
            write(jpegs.back(), std::string(jpeg.begin(), jpeg.end()));
            write(heics.back(), heic);
        }
        readPhotos(jpegs);   // warm the page cache and the decoders
        readPhotos(heics);
        const double tJpeg = secondsOf([&] { readPhotos(jpegs); });
        const double tHeic = secondsOf([&] { readPhotos(heics); });
        std::printf("12 x 12 MP read (readPhotos, %d threads): JPEG %.2f s, HEIC %.2f s, ratio %.2f\n",
                    cv::getNumThreads(), tJpeg, tHeic, tHeic / tJpeg);
    }

    // --- Thumbnails of 40 camera raw files of 24 MP -----------------------------------
    {
        cv::Mat linear;
        scene({6000, 4000}).convertTo(linear, CV_16U, 257.0);
        cv::Mat preview;
        cv::resize(scene({6000, 4000}), preview, {1620, 1080}, 0, 0, cv::INTER_AREA);
        const std::string dng = formatfixtures::dngBytes({.linear = linear, .preview = preview});
        const fs::path first = work / "raw0.dng";
        write(first, dng);
        std::vector<QString> paths;
        for (int i = 0; i < 40; ++i) {
            const fs::path p = work / ("raw" + std::to_string(i) + ".dng");
            if (i > 0) {
                fs::remove(p);
                fs::create_hard_link(first, p);   // 40 names, one file's worth of disk
            }
            paths.push_back(QString::fromStdString(p.string()));
        }
        const QSize box(156, 109);
        ThumbnailLoader::readThumbnail(paths[0], box);   // page cache
        std::atomic<int> shown{0};
        const double t = secondsOf([&] {
            cv::parallel_for_(cv::Range(0, int(paths.size())), [&](const cv::Range& r) {
                for (int i = r.start; i < r.end; ++i)
                    if (!ThumbnailLoader::readThumbnail(paths[size_t(i)], box).isNull()) ++shown;
            }, double(paths.size()));
        });
        std::printf("40 raw thumbnails of 24 MP DNGs (%zu MB each, preview 1620 x 1080): %d shown in %.2f s\n",
                    dng.size() >> 20, shown.load(), t);
    }
    fs::remove_all(work);
    return 0;
}
