/*
 * Holds the format limits and the pieces of streamed image writing that all formats share: sinks
 * that take bytes at given offsets, and the base writer that checks each strip before handing it
 * to a format's writeRows. A writer comes from create, which refuses a format that cannot stream,
 * a size it cannot hold, a pipe for a format written at offsets, alpha outside PNG and TIFF, and
 * any depth but 8, or 16 for PNG and TIFF. Callers then write strips in order until every row is
 * in and call finish; after the first failure the writer refuses every later call.
 */
#include "export/imagestream.h"

#include "export/streamwriters.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kJpegMaxSide = 65500;   // JPEG_MAX_DIMENSION in libjpeg
constexpr int kGifMaxSide = 65535;
constexpr uint64_t kBmpHeaderBytes = 54;
// BMP keeps its file size in a 32-bit field, and a TIFF that could reach this size is switched to
// BigTIFF.
constexpr uint64_t kFourGigabytes = uint64_t(1) << 32;

bool refuse(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

std::string sizeText(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
}

}  // namespace

const char* formatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Jpeg2000: return "JPEG 2000";
    }
    return "?";
}

bool canHold(ImageFormat format, cv::Size size, std::string* why) {
    if (size.width <= 0 || size.height <= 0) return refuse(why, "the image is empty");
    const std::string name = formatName(format);
    const int maxSide = format == ImageFormat::Jpeg ? kJpegMaxSide : format == ImageFormat::Gif ? kGifMaxSide : 0;
    // A maxSide of 0 means no side limit; for JPEG and GIF the longer side decides, so a 70000 x
    // 10 image is refused by both.
    if (maxSide && std::max(size.width, size.height) > maxSide) {
        return refuse(why, name + " cannot hold " + sizeText(size) + ": a " + name + " image stops at " +
                               std::to_string(maxSide) + " pixels a side; PNG and TIFF have no such limit");
    }
    if (format == ImageFormat::Bmp) {
        // Each row padded to four bytes: width 5 gives 15 bytes, (15 + 3) & ~3 = 16.
        const uint64_t stride = (uint64_t(size.width) * 3 + 3) & ~uint64_t(3);
        // The whole file, header included, must stay below 2^32 bytes so that the size written
        // into its header fits.
        if (kBmpHeaderBytes + stride * uint64_t(size.height) >= kFourGigabytes) {
            return refuse(why, "BMP cannot hold " + sizeText(size) +
                                   ": a BMP file stops at 4 GB, which its header's 32-bit size field cannot pass; "
                                   "PNG and TIFF have no such limit");
        }
    }
    return true;
}

bool tiffNeedsBigTiff(cv::Size size, uint64_t metadataBytes, int bitsPerSample) {
    // Three samples of bitsPerSample / 8 bytes per pixel: for 1000 x 1000 at 16 bits that is
    // 6,000,000 bytes, and the worst case below adds 3,000,000, 32 bytes for each of the 1000
    // strips, the metadata and one megabyte of slack.
    const uint64_t samples = uint64_t(size.width) * uint64_t(size.height) * 3 * uint64_t(bitsPerSample / 8);
    // LZW codes are at most 12 bits a byte; each strip adds its clear and end
    // codes, and its offset and length in the directory.
    const uint64_t strips = uint64_t(size.height);
    const uint64_t worstCase = samples + samples / 2 + strips * 32 + metadataBytes + (uint64_t(1) << 20);
    return worstCase >= kFourGigabytes;
}

bool formatStreams(ImageFormat format) {
    return format == ImageFormat::Png || format == ImageFormat::Jpeg || format == ImageFormat::Tiff ||
           format == ImageFormat::Bmp;
}

bool formatNeedsSeeking(ImageFormat format) {
    return format == ImageFormat::Tiff || format == ImageFormat::Bmp;
}

// --- Sinks -------------------------------------------------------------------------

bool ImageSink::failed(int err) {
    // Keeps only the first failure's text, and always returns false so a caller can return its
    // result directly.
    if (m_failure.empty()) m_failure = std::strerror(err);
    return false;
}

MemorySink::MemorySink(std::vector<uchar>& bytes) : m_bytes(bytes) {}

bool MemorySink::writeAt(uint64_t offset, const void* data, size_t size) {
    try {
        // Writes past the end grow the vector with zero bytes in any gap, so a header can be
        // filled later and strips can land anywhere.
        if (offset + size > m_bytes.size()) m_bytes.resize(size_t(offset + size));
    } catch (const std::bad_alloc&) {
        return failed(ENOMEM);
    }
    // An empty write copies nothing.
    if (size) std::memcpy(m_bytes.data() + offset, data, size);
    return true;
}

size_t MemorySink::readAt(uint64_t offset, void* data, size_t size) {
    // A read starting at or beyond the end gives 0; one crossing the end is cut short to the bytes
    // there.
    if (offset >= m_bytes.size()) return 0;
    const size_t n = std::min(size, size_t(m_bytes.size() - offset));
    std::memcpy(data, m_bytes.data() + offset, n);
    return n;
}

FdSink::FdSink(int fd, bool seekable) : m_nFd(fd), m_bSeekable(seekable) {}

bool FdSink::writeAt(uint64_t offset, const void* data, size_t size) {
    // A pipe can only be appended to, so any offset other than the current end fails with ESPIPE.
    if (!m_bSeekable && offset != m_nSize) return failed(ESPIPE);
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        // pwrite ignores the file position; write depends on it, which is what the offset check
        // above keeps consistent.
        const ssize_t n = m_bSeekable ? ::pwrite(m_nFd, p + done, size - done, off_t(offset + done))
                                      : ::write(m_nFd, p + done, size - done);
        // Interrupted calls are retried; a write of zero bytes counts as EIO so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(n < 0 ? errno : EIO);
        done += size_t(n);
    }
    // The highest end written so far, which the pipe check compares against.
    m_nSize = std::max(m_nSize, offset + size);
    return true;
}

size_t FdSink::readAt(uint64_t offset, void* data, size_t size) {
    if (!m_bSeekable) return 0;
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_nFd, p + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Stops at end of file or on error; the caller gets a short count, as from MemorySink.
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

// --- Writer -------------------------------------------------------------------------

std::unique_ptr<ImageStreamWriter> ImageStreamWriter::create(ImageFormat format, cv::Size size, ImageSink& sink,
                                                             const StreamWriterOptions& options, std::string* error) {
    std::string why;
    if (!formatStreams(format)) {
        why = std::string(formatName(format)) + " is encoded from the whole image, not in strips";
    } else if (canHold(format, size, &why)) {
        if (formatNeedsSeeking(format) && !sink.seekable()) {
            why = std::string(formatName(format)) + " is written at offsets and cannot go into a pipe";
        } else if (options.alpha && format != ImageFormat::Png && format != ImageFormat::Tiff) {
            why = "only PNG and TIFF are written with alpha";
        } else if (options.bitsPerSample != 8 &&
                   (options.bitsPerSample != 16 || (format != ImageFormat::Png && format != ImageFormat::Tiff))) {
            why = std::string(formatName(format)) + " is not written with " + std::to_string(options.bitsPerSample) +
                  " bits per sample";
        } else {
            std::unique_ptr<ImageStreamWriter> writer;
            switch (format) {
            case ImageFormat::Png: writer = createPngWriter(size, sink, options, why); break;
            case ImageFormat::Jpeg: writer = createJpegWriter(size, sink, options, why); break;
            case ImageFormat::Tiff: writer = createTiffWriter(size, sink, options, why); break;
            case ImageFormat::Bmp: writer = createBmpWriter(size, sink, why); break;
            default: break;
            }
            if (writer) {
                // The depth every later strip must have, taken from the options once the format's
                // writer exists.
                writer->m_nDepth = options.bitsPerSample == 16 ? CV_16U : CV_8U;
                return writer;
            }
        }
    }
    if (error) *error = why;
    return nullptr;
}

bool ImageStreamWriter::write(const cv::Mat& rows, std::string* error) {
    std::string why;
    if (m_bFailed || m_bFinished) {
        why = m_bFailed ? "the file could not be written" : "the image is complete";
    } else if (rows.depth() != m_nDepth || (rows.channels() != 3 && rows.channels() != 4) || rows.cols != m_size.width) {
        why = std::string("rows of ") + (m_nDepth == CV_16U ? "16" : "8") + "-bit BGR or BGRA, " +
              std::to_string(m_size.width) + " pixels wide, were expected";
    } else if (m_nChannels && rows.channels() != m_nChannels) {
        why = "every strip must have the same channels";
    } else if (rows.rows > m_size.height - m_nRowsWritten) {
        why = "more rows than the image has";
    } else {
        m_nChannels = rows.channels();
        // An empty strip still fixes the channel count but writes nothing and counts no rows.
        if (rows.empty()) return true;
        if (writeRows(rows, why)) {
            m_nRowsWritten += rows.rows;
            return true;
        }
        // A failed strip marks the writer failed, so every later write and finish is refused.
        m_bFailed = true;
    }
    if (error) *error = why;
    return false;
}

bool ImageStreamWriter::finish(std::string* error) {
    std::string why;
    if (m_bFailed) {
        why = "the file could not be written";
    } else if (m_nRowsWritten != m_size.height) {
        why = "the image has " + std::to_string(m_size.height) + " rows; " + std::to_string(m_nRowsWritten) +
              " were written";
    } else if (m_bFinished) {
        return true;
    } else if (finishFile(why)) {
        m_bFinished = true;
        return true;
    } else {
        m_bFailed = true;
    }
    if (error) *error = why;
    return false;
}

void noteMetadataLeftOut(const StreamWriterOptions& options, const std::string& why) {
    // Without a notes list the reason is dropped.
    if (options.notes) options.notes->push_back(why);
}
