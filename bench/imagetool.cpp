// bench-imagetool: the image chores of the stitch benchmark, so that it needs
// no other image program.
//
//   bench-imagetool upscale FACTOR IN OUT   resize by FACTOR (bicubic), write OUT
//   bench-imagetool same-pixels A B         exit 0 when the colour pixels are
//                                           equal and any alpha is 255
//   bench-imagetool megapixels IMAGE        print its size in megapixels
//   bench-imagetool difference A B          print the largest difference of a
//                                           colour value, how many differ and
//                                           the mean difference
//   bench-imagetool eight IN OUT            a 16-bit image brought to 8 bits as
//                                           8-bit reading rounds it, written OUT
//   bench-imagetool tiff IN OUT BITS COMP   IN as a TIFF of BITS (16: as it is;
//                                           8: as eight does) with COMP none or
//                                           lzw
//   bench-imagetool levels IMAGE [ROWS]     print the distinct levels of blue,
//                                           green and red, and the bits per
//                                           channel, over the top ROWS (a
//                                           fraction; default 1, all rows)

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Colour channels, with a check that alpha (if any) is fully opaque.
bool colourOf(const char* path, cv::Mat& bgr) {
    const cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (m.empty() || m.depth() != CV_8U) return false;
    if (m.channels() == 4) {
        std::vector<cv::Mat> ch;
        cv::split(m, ch);
        if (cv::countNonZero(ch[3] != 255) != 0) return false;
        ch.pop_back();
        cv::merge(ch, bgr);
    } else if (m.channels() == 3) {
        bgr = m;
    } else {
        cv::cvtColor(m, bgr, cv::COLOR_GRAY2BGR);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "upscale" && argc == 5) {
        const double factor = std::atof(argv[2]);
        const cv::Mat in = cv::imread(argv[3], cv::IMREAD_COLOR);
        if (in.empty() || factor <= 0) return 2;
        cv::Mat out;
        cv::resize(in, out, cv::Size(), factor, factor, cv::INTER_CUBIC);
        return cv::imwrite(argv[4], out, {cv::IMWRITE_JPEG_QUALITY, 95}) ? 0 : 1;
    }
    if (command == "same-pixels" && argc == 4) {
        cv::Mat a, b;
        if (!colourOf(argv[2], a) || !colourOf(argv[3], b)) return 1;
        if (a.size() != b.size()) return 1;
        return cv::norm(a, b, cv::NORM_INF) == 0 ? 0 : 1;
    }
    if (command == "difference" && argc == 4) {
        cv::Mat a, b;
        if (!colourOf(argv[2], a) || !colourOf(argv[3], b) || a.size() != b.size()) return 1;
        cv::Mat d;
        cv::absdiff(a, b, d);
        const cv::Scalar mean = cv::mean(d);
        std::printf("max %.0f, %d values differ, mean %.3f\n", cv::norm(d, cv::NORM_INF),
                    cv::countNonZero(d.reshape(1, int(d.total()))), (mean[0] + mean[1] + mean[2]) / 3);
        return 0;
    }
    if (command == "eight" && argc == 4) {
        const cv::Mat in = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
        if (in.empty()) return 1;
        cv::Mat out = in;
        if (in.depth() == CV_16U) in.convertTo(out, CV_8U, 1.0 / 257.0);
        return cv::imwrite(argv[3], out) ? 0 : 1;
    }
    if (command == "tiff" && argc == 6) {
        const cv::Mat in = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
        const std::string bits = argv[4], compression = argv[5];
        if (in.empty() || (bits != "8" && bits != "16") || (compression != "none" && compression != "lzw")) return 2;
        cv::Mat out = in;
        if (bits == "8" && in.depth() == CV_16U) in.convertTo(out, CV_8U, 1.0 / 257.0);
        if (bits == "16" && in.depth() == CV_8U) in.convertTo(out, CV_16U, 257.0);
        // libtiff's codes: 1 none, 5 LZW.
        return cv::imwrite(argv[3], out, {cv::IMWRITE_TIFF_COMPRESSION, compression == "none" ? 1 : 5}) ? 0 : 1;
    }
    if (command == "levels" && (argc == 3 || argc == 4)) {
        const cv::Mat m = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
        if (m.empty() || m.channels() < 3) return 1;
        const double share = argc == 4 ? std::atof(argv[3]) : 1.0;
        const cv::Mat part = m.rowRange(0, std::max(1, std::min(m.rows, int(m.rows * share))));
        cv::Mat wide;
        part.convertTo(wide, CV_32S);
        for (int c = 0; c < 3; ++c) {
            std::set<int> seen;
            for (int y = 0; y < wide.rows; ++y) {
                const int* row = wide.ptr<int>(y);
                for (int x = 0; x < wide.cols; ++x) seen.insert(row[x * wide.channels() + c]);
            }
            std::printf("%zu ", seen.size());
        }
        std::printf("%d\n", m.depth() == CV_16U ? 16 : 8);
        return 0;
    }
    if (command == "megapixels" && argc == 3) {
        const cv::Mat m = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
        if (m.empty()) return 1;
        std::printf("%.1f\n", double(m.total()) / 1e6);
        return 0;
    }
    std::fprintf(stderr, "Usage: bench-imagetool upscale FACTOR IN OUT\n"
                         "       bench-imagetool same-pixels A B\n"
                         "       bench-imagetool megapixels IMAGE\n"
                         "       bench-imagetool difference A B\n"
                         "       bench-imagetool eight IN OUT\n"
                         "       bench-imagetool tiff IN OUT 8|16 none|lzw\n"
                         "       bench-imagetool levels IMAGE [ROWS]\n");
    return 2;
}
