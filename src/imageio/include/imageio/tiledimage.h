#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

// A panorama too large for memory, kept on disk as a tiled BigTIFF (RGB, or
// RGBA where the panorama has transparent parts, of 8 bits per channel or
// 16 for a deep panorama; uncompressed 256 x 256 tiles) through libtiff:
// written once, strip by strip from the top, then read by region or reduced.
// Pixels come and go at the file's depth.
class TiledImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kTileSize = 256;

class TiledImageWriter {
public:
    // Creates `path` for an image of `size`, 3 channels (BGR) or 4 (BGRA),
    // of `depth` (CV_8U or CV_16U). Throws TiledImageError.
    TiledImageWriter(const std::string& path, cv::Size size, int channels = 3, int depth = CV_8U);
    ~TiledImageWriter();
    TiledImageWriter(const TiledImageWriter&) = delete;
    TiledImageWriter& operator=(const TiledImageWriter&) = delete;

    // Appends rows (BGR or BGRA of the depth created, the image's width), in order from the top;
    // rows are written out whenever a row of tiles is complete.
    void append(const cv::Mat& rows);
    // Writes what remains and closes the file. Throws TiledImageError.
    void finish();

    cv::Size size() const { return m_size; }

private:
    void flushTileRow(int tileRow);

    std::string m_path;
    cv::Size m_size;
    int m_nChannels = 3;
    int m_nDepth = CV_8U;
    void* m_tiff = nullptr;   // TIFF*
    cv::Mat m_pending;        // rows of the tile row being filled (RGB or RGBA)
    int m_nRowsWritten = 0;   // rows appended so far
};

// Safe to use from several threads (reads take turns).
class TiledImageReader {
public:
    // Opens `path`. Throws TiledImageError.
    explicit TiledImageReader(const std::string& path);
    ~TiledImageReader();
    TiledImageReader(const TiledImageReader&) = delete;
    TiledImageReader& operator=(const TiledImageReader&) = delete;

    cv::Size size() const { return m_size; }
    int channels() const { return m_nChannels; }
    int depth() const { return m_nDepth; }
    // The pixels of `region` (BGR, or BGRA for a file with alpha, at the file's depth);
    // parts outside the image take `outside`.
    cv::Mat read(cv::Rect region, cv::Scalar outside = cv::Scalar::all(0)) const;
    // `region` reduced to `target` size by area averaging, read a band of
    // tiles at a time so that memory stays small.
    cv::Mat readReduced(cv::Rect region, cv::Size target, cv::Scalar outside = cv::Scalar::all(0)) const;

private:
    std::string m_path;
    cv::Size m_size;
    int m_nChannels = 3;
    int m_nDepth = CV_8U;
    void* m_tiff = nullptr;   // TIFF*
    mutable std::mutex m_mutex;
};

// A finished panorama kept on disk: the uncropped canvas in a tiled BigTIFF
// and the part of it that the border crop kept. The file goes when the last
// copy of this value does.
class DiskPanorama {
public:
    DiskPanorama() = default;
    // Takes ownership of the file at `path` (removed when no copy is left).
    DiskPanorama(const std::string& path, cv::Rect crop);

    bool empty() const { return !m_reader; }
    const std::string& path() const;
    cv::Size canvasSize() const { return m_reader ? m_reader->size() : cv::Size(); }
    // 3 (BGR), or 4 (BGRA) when the panorama has transparent parts.
    int channels() const { return m_reader ? m_reader->channels() : 3; }
    // CV_8U, or CV_16U for a deep panorama.
    int depth() const { return m_reader ? m_reader->depth() : CV_8U; }
    // The kept part, in the canvas's coordinates; it may reach past the
    // canvas's edge, where the crop's frame colour fills in.
    cv::Rect crop() const { return m_crop; }
    cv::Size size() const { return m_crop.size(); }
    // Rows [y0, y1) of the cropped panorama, BGR (BGRA with alpha) at its depth.
    cv::Mat rows(int y0, int y1) const;
    // Any region of the cropped panorama, BGR (BGRA with alpha) at its depth; past
    // the canvas the frame colour, transparent.
    cv::Mat region(cv::Rect r) const;
    // The cropped panorama reduced to `target` size (area averaging).
    cv::Mat reduced(cv::Size target) const;
    // The same file seen whole, before the crop.
    DiskPanorama uncropped() const;
    // The same file with another crop (canvas coordinates; it may reach past
    // the canvas, where the frame colour fills in).
    DiskPanorama withCrop(cv::Rect crop) const;

    // The colour of the frame the crop puts round the panorama.
    static cv::Scalar frameColour() { return cv::Scalar(1, 0, 0); }

private:
    struct Owner;
    std::shared_ptr<Owner> m_owner;
    std::shared_ptr<TiledImageReader> m_reader;
    cv::Rect m_crop;
};
