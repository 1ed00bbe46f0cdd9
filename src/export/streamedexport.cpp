#include "export/streamedexport.h"

#include "adjust/filterchain.h"
#include "base/atomicfile.h"
#include "base/processtuning.h"
#include "export/imagestream.h"

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>

namespace {

constexpr int kMaxStripRows = 256;
constexpr int kMinStripRows = 16;
constexpr double kStripBytes = 32.0 * 1024 * 1024;   // of adjusted BGRA pixels

// Peak memory, per pixel, of the formats encoded whole: the adjusted BGRA
// image and the encoder's own copies (GIF: an RGBA copy, the palette
// indices, libimagequant's working set; JPEG 2000: a BGR copy and
// OpenJPEG's 32-bit samples), and the encoded file for TIFF and BMP made
// in memory (LZW's worst case for TIFF).
double wholeBytesPerPixel(ImageFormat format) {
    switch (format) {
    case ImageFormat::Gif: return 12;
    case ImageFormat::Jpeg2000: return 24;
    case ImageFormat::Tiff: return 4.5;
    case ImageFormat::Bmp: return 3;
    default: return 0;
    }
}

bool toStdout(const std::string& path) {
    return path == "-";
}

// Whether the file is made whole in memory before it is written.
bool madeWhole(const std::string& path, ImageFormat format) {
    return !formatStreams(format) || (toStdout(path) && formatNeedsSeeking(format));
}

// Whether the adjusted image is needed whole (GIF, JPEG 2000), not just its encoding.
bool pixelsWhole(ImageFormat format) {
    return !formatStreams(format);
}

double limitOrDefault(double limit) {
    return limit > 0 ? limit : defaultMemoryLimit();
}

std::string gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

int stripRowsFor(const StreamedExport& job) {
    if (job.stripRows > 0) return job.stripRows;
    const int rows = int(kStripBytes / ((job.deep ? 8.0 : 4.0) * job.size.width));
    return std::clamp(rows, kMinStripRows, kMaxStripRows);
}

// Whether a PNG or TIFF of `job` is written in 16 bits.
bool sixteenBits(const StreamedExport& job) {
    const bool holds = job.format == ImageFormat::Png || job.format == ImageFormat::Tiff;
    return holds && (job.depth == 16 || (job.depth == 0 && job.deep));
}

// Rows [y0, y1) with the adjustments applied: the same rows as
// applyAdjustments gives for the whole image. Sharpening reads a row above
// and below each row, so a strip is read with those halo rows, except at the
// image's own edges, where the filter repeats the edge row as it does on
// the whole image.
class StripAdjuster {
public:
    explicit StripAdjuster(const StreamedExport& job) : m_job(job), m_bNeutral(isNeutral(job.adjustments)) {}

    // BGR or BGRA of the rows' depth; valid until the next call. Throws on a bad source.
    cv::Mat rows(int y0, int y1) {
        const int halo = m_job.adjustments.sharpness != 0.f ? 1 : 0;
        const int top = std::max(0, y0 - halo), bottom = std::min(m_job.size.height, y1 + halo);
        cv::Mat source = m_job.rows(top, bottom);
        if (source.depth() != (m_job.deep ? CV_16U : CV_8U) || (source.channels() != 3 && source.channels() != 4) ||
            source.cols != m_job.size.width || source.rows != bottom - top) {
            throw std::runtime_error("the row source gave " + std::to_string(source.cols) + " x " +
                                     std::to_string(source.rows) + " pixels of the wrong kind for rows " +
                                     std::to_string(top) + " to " + std::to_string(bottom));
        }
        if (m_bNeutral) return source;
        cv::Mat bgra = source;
        if (source.channels() == 3) {
            cv::cvtColor(source, m_bgra, cv::COLOR_BGR2BGRA);
            bgra = m_bgra;
        }
        m_adjusted = applyAdjustments(bgra, m_job.adjustments, m_adjusted);
        return m_adjusted.rowRange(y0 - top, y1 - top);
    }

private:
    const StreamedExport& m_job;
    bool m_bNeutral;
    cv::Mat m_bgra, m_adjusted;
};

// Where the bytes go: a file replaced safely, or standard output.
class Target {
public:
    explicit Target(const std::string& path) : m_path(path) {}

    bool open(std::string* error) {
        if (toStdout(m_path)) {
            // Whatever the program printed there before must come first.
            std::fflush(stdout);
            m_sink = std::make_unique<FdSink>(STDOUT_FILENO, false);
            return true;
        }
        m_file = std::make_unique<AtomicFileWriter>(m_path, SymbolicLink::WriteThrough, Durability::Synced);
        if (!m_file->open(error)) return false;
        m_sink = std::make_unique<FdSink>(m_file->fd(), true);
        return true;
    }

    ImageSink& sink() { return *m_sink; }

    bool commit(const std::function<bool()>& cancelled, std::string* error) {
        if (!m_sink->failure().empty()) return fail(error, m_sink->failure());
        if (!m_file) return true;
        return m_file->commit(error, nullptr, [&] { return !(cancelled && cancelled()); });
    }

private:
    std::string m_path;
    std::unique_ptr<AtomicFileWriter> m_file;
    std::unique_ptr<ImageSink> m_sink;
};

struct Run {
    const StreamedExport& job;
    const PanoramaMetadata* metadata;
    std::string* error;

    bool cancelled() const { return job.cancelled && job.cancelled(); }
    void progress(double fraction) const {
        if (job.progress) job.progress(fraction);
    }

    // Feeds every adjusted strip to `take`; false when it fails or the run is cancelled.
    template <typename Take>
    bool eachStrip(double progressShare, Take take) const {
        StripAdjuster adjuster(job);
        const int step = stripRowsFor(job);
        for (int y0 = 0; y0 < job.size.height; y0 += step) {
            if (cancelled()) return fail(error, "cancelled");
            const int y1 = std::min(job.size.height, y0 + step);
            if (!take(adjuster.rows(y0, y1), y0)) return false;
            progress(progressShare * y1 / job.size.height);
        }
        return !cancelled() || fail(error, "cancelled");
    }

    bool stream(ImageSink& sink) const {
        StreamWriterOptions options;
        options.metadata = metadata;
        options.notes = job.metadata.notes;
        options.alpha = job.alpha && (job.format == ImageFormat::Png || job.format == ImageFormat::Tiff);
        const bool sixteen = sixteenBits(job);
        if (sixteen) options.bitsPerSample = 16;
        const auto writer = ImageStreamWriter::create(job.format, job.size, sink, options, error);
        cv::Mat wide;
        return writer &&
               eachStrip(1.0, [&](const cv::Mat& rows, int y0) {
                   if (!sixteen) return writer->write(ditheredToEightBits(rows, y0), error);
                   if (rows.depth() == CV_16U) return writer->write(rows, error);
                   rows.convertTo(wide, CV_16U, 257.0);
                   return writer->write(wide, error);
               }) &&
               writer->finish(error);
    }

    bool encodeWhole(std::vector<uchar>& bytes) const {
        if (!pixelsWhole(job.format)) {
            MemorySink memory(bytes);
            return stream(memory);
        }
        cv::Mat image(job.size, CV_8UC4);
        const bool read = eachStrip(0.5, [&](const cv::Mat& rows, int y0) {
            cv::Mat into = image.rowRange(y0, y0 + rows.rows);
            const cv::Mat eight = ditheredToEightBits(rows, y0);
            if (eight.channels() == 3) cv::cvtColor(eight, into, cv::COLOR_BGR2BGRA);
            else eight.copyTo(into);
            return true;
        });
        if (!read) return false;
        SaveMetadata whole = job.metadata;
        whole.built = metadata;
        return encodeImage(image, job.format, whole, bytes, error);
    }
};

}  // namespace

bool canSaveStreamed(const std::string& path, ImageFormat format, cv::Size size, double memoryLimit,
                     std::string* why) {
    if (!canHold(format, size, why)) return false;
    if (!madeWhole(path, format)) return true;
    const double needed = wholeBytesPerPixel(format) * double(size.width) * double(size.height);
    const double limit = limitOrDefault(memoryLimit);
    if (needed <= limit) return true;
    const std::string name = formatName(format);
    const std::string over = "which for " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                             " pixels needs about " + gigabytes(needed) + ", more than the memory limit of " +
                             gigabytes(limit);
    if (pixelsWhole(format))
        return fail(why, name + " is encoded from the whole image in memory, " + over +
                             "; PNG, JPEG, TIFF and BMP are written in strips");
    return fail(why, name + " goes to standard output only from memory, " + over + "; write it to a file instead");
}

bool saveStreamed(const std::string& path, const StreamedExport& job, std::string* error) {
    CV_Assert(job.rows);
    if (!canSaveStreamed(path, job.format, job.size, job.memoryLimit, error)) return false;
    try {
        const std::optional<PanoramaMetadata> metadata = panoramaMetadataFor(job.metadata, job.format, job.size);
        const Run run{job, metadata ? &*metadata : nullptr, error};
        if (run.cancelled()) return fail(error, "cancelled");
        // Made whole first, so that a failure leaves nothing behind at all.
        std::vector<uchar> bytes;
        if (madeWhole(path, job.format) && !run.encodeWhole(bytes)) return false;

        Target target(path);
        if (!target.open(error)) return false;
        if (madeWhole(path, job.format)) {
            if (!target.sink().append(bytes.data(), bytes.size())) return fail(error, target.sink().failure());
        } else if (!run.stream(target.sink())) {
            return false;
        }
        if (!target.commit(job.cancelled, error)) return false;
        run.progress(1.0);
        return true;
    } catch (const std::bad_alloc&) {
        return fail(error, "out of memory");
    } catch (const std::exception& e) {
        return fail(error, std::string("the image could not be read (") + e.what() + ")");
    }
}
