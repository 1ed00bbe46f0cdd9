#pragma once

#include "export/imagesaver.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PanoramaMetadata;

// Writing an image file row by row from the top, so that a panorama larger
// than memory never has to be whole: PNG (libpng), JPEG (libjpeg), TIFF
// (libtiff) and BMP. The in-memory saver uses the same writers, with the
// whole image as one strip, so both give the same bytes.

// "PNG", "JPEG", "TIFF", "BMP", "GIF", "JPEG 2000".
const char* formatName(ImageFormat format);

// Whether a file of `format` can hold an image of `size`. JPEG stops at
// 65,500 pixels a side (libjpeg's limit, a little below the format's
// 65,535), GIF at 65,535; a BMP file at 4 GB, which its header's 32-bit size
// field cannot pass. PNG, TIFF and JPEG 2000 have no limit here (a TIFF that
// could pass 4 GB is written as BigTIFF). `why` (when given) gets a sentence
// naming the format and its limit.
bool canHold(ImageFormat format, cv::Size size, std::string* why = nullptr);

// Whether a TIFF of `size` is written as BigTIFF. The choice is made before
// the first byte, so it goes by the worst case: LZW can grow 8-bit samples by
// half, and a classic TIFF cannot pass 4 GB.
bool tiffNeedsBigTiff(cv::Size size, uint64_t metadataBytes = 0, int bitsPerSample = 8);

// Whether `format` is written as it is encoded (PNG, JPEG, TIFF, BMP). GIF
// and JPEG 2000 are encoded from the whole image in memory.
bool formatStreams(ImageFormat format);

// Whether a writer of `format` must write at offsets (TIFF and BMP) and so
// needs a seekable sink.
bool formatNeedsSeeking(ImageFormat format);

// Where an encoded file goes. Offsets count from the start of the file.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    // Whether writeAt and readAt take any offset; otherwise bytes may only be
    // appended (a pipe).
    virtual bool seekable() const = 0;
    // Bytes written so far up to the furthest one (the file's size).
    virtual uint64_t size() const = 0;
    virtual bool writeAt(uint64_t offset, const void* data, size_t size) = 0;
    // Up to `size` bytes at `offset`; fewer at the end of the file.
    virtual size_t readAt(uint64_t offset, void* data, size_t size) = 0;
    bool append(const void* data, size_t n) { return writeAt(size(), data, n); }
    // What the first failure said (an errno text), or empty.
    const std::string& failure() const { return m_failure; }

protected:
    bool failed(int err);
    std::string m_failure;
};

// The file in memory.
class MemorySink : public ImageSink {
public:
    explicit MemorySink(std::vector<uchar>& bytes);
    bool seekable() const override { return true; }
    uint64_t size() const override { return m_bytes.size(); }
    bool writeAt(uint64_t offset, const void* data, size_t size) override;
    size_t readAt(uint64_t offset, void* data, size_t size) override;

private:
    std::vector<uchar>& m_bytes;
};

// An open file descriptor: the temporary file of an AtomicFileWriter
// (seekable: positioned reads and writes), or standard output (written in
// order, whatever it is connected to).
class FdSink : public ImageSink {
public:
    FdSink(int fd, bool seekable);
    bool seekable() const override { return m_bSeekable; }
    uint64_t size() const override { return m_nSize; }
    bool writeAt(uint64_t offset, const void* data, size_t size) override;
    size_t readAt(uint64_t offset, void* data, size_t size) override;

private:
    int m_nFd;
    bool m_bSeekable;
    uint64_t m_nSize = 0;
};

struct StreamWriterOptions {
    // PNG and TIFF only: the rows are BGRA and their alpha is written (RGBA).
    // Every other file is written opaque, from the first three channels.
    bool alpha = false;
    // TIFF only: BigTIFF whatever the size (otherwise as tiffNeedsBigTiff says).
    bool bigTiff = false;
    // 8, or 16 for PNG and TIFF: the rows given are then 16-bit.
    int bitsPerSample = 8;
    // Written into JPEG, PNG and TIFF files before the pixels; null for none.
    const PanoramaMetadata* metadata = nullptr;
    // Gets a line when the metadata cannot be written; the file is then
    // written without it.
    std::vector<std::string>* notes = nullptr;
};

// Writes one image file of a size known in advance, a strip of rows at a
// time from the top. Memory stays at a strip's worth (and, for PNG and JPEG,
// the encoder's own small buffers). The bytes do not depend on how the rows
// are cut into strips.
class ImageStreamWriter {
public:
    // A writer of `format` (PNG, JPEG, TIFF or BMP) for an image of `size`
    // into `sink`. Null, with `error`, when the format cannot hold the size,
    // the format needs a seekable sink and `sink` is not, or the file cannot
    // be started.
    static std::unique_ptr<ImageStreamWriter> create(ImageFormat format, cv::Size size, ImageSink& sink,
                                                     const StreamWriterOptions& options = {},
                                                     std::string* error = nullptr);
    virtual ~ImageStreamWriter() = default;
    ImageStreamWriter(const ImageStreamWriter&) = delete;
    ImageStreamWriter& operator=(const ImageStreamWriter&) = delete;

    // Appends rows below those written so far: BGR or BGRA of the writer's
    // bits per sample, the image's width, every call with the same number of
    // channels.
    bool write(const cv::Mat& rows, std::string* error = nullptr);
    // Ends the file once every row is written.
    bool finish(std::string* error = nullptr);

    cv::Size size() const { return m_size; }
    int rowsWritten() const { return m_nRowsWritten; }

protected:
    explicit ImageStreamWriter(cv::Size size) : m_size(size) {}
    // `rows` are checked: the image's width, 3 or 4 channels as before, inside the image.
    virtual bool writeRows(const cv::Mat& rows, std::string& error) = 0;
    virtual bool finishFile(std::string& error) = 0;

private:
    cv::Size m_size;
    int m_nDepth = CV_8U;   // of the rows it takes
    int m_nRowsWritten = 0;
    int m_nChannels = 0;
    bool m_bFailed = false;
    bool m_bFinished = false;
};
