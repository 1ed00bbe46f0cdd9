/*
 * Writes and reads uncompressed, tiled BigTIFF RGB or RGBA images with 8 or 16 bits per sample, in
 * square tiles kTileSize wide. The writer takes rows top to bottom through append and gathers them
 * in m_pending, which is one tile row high. It writes each tile row once it is full. finish pads
 * the last tile row and writes the directory, reporting failures as exceptions with the system's
 * reason. The reader opens only files laid out this way. read copies a region tile by tile and
 * fills the parts outside the image. readReduced builds a smaller image from bands read this way.
 * DiskPanorama copies share one reader and one Owner, which deletes the file after the last copy
 * is gone. Each copy has its own crop.
 */
#include "imageio/tiledimage.h"

#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

TIFF* asTiff(void* p) {
    return static_cast<TIFF*>(p);
}

// libtiff reports through global handlers; its messages would go to stderr
// unasked, so they are dropped and failures are reported by return values.
void quietHandler(const char*, const char*, va_list) {}

// "cannot write PATH: No space left on device": libtiff's own messages say
// nothing of why a write failed, the system's error does.
std::string failure(const char* what, const std::string& path, int err) {
    // For example, failure("cannot write", "/tmp/p.tif", ENOSPC) gives "cannot write /tmp/p.tif:
    // No space left on device". With err 0, nothing is appended.
    std::string text = std::string(what) + " " + path;
    if (err != 0) text += std::string(": ") + std::strerror(err);
    return text;
}

void silenceLibtiff() {
    // The handlers are process-wide, so call_once installs them a single time, even when several
    // threads construct writers or readers at once.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(quietHandler);
        TIFFSetErrorHandler(quietHandler);
    });
}

}  // namespace

TiledImageWriter::TiledImageWriter(const std::string& path, cv::Size size, int channels, int depth)
    : m_path(path), m_size(size), m_nChannels(channels), m_nDepth(depth) {
    CV_Assert(channels == 3 || channels == 4);
    CV_Assert(depth == CV_8U || depth == CV_16U);
    silenceLibtiff();
    // This check comes before TIFFOpen, so an empty size never creates a file.
    if (size.width <= 0 || size.height <= 0) throw TiledImageError("empty image");
    // errno is cleared so that a stale value is not reported as the reason the open failed.
    errno = 0;
    TIFF* t = TIFFOpen(path.c_str(), "w8");   // BigTIFF: past 4 GB
    if (!t) throw TiledImageError(failure("cannot create", path, errno));
    m_tiff = t;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(size.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(size.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, depth == CV_16U ? 16 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
    if (channels == 4) {
        // The fourth sample is declared as unassociated alpha, with colour not premultiplied.
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(kTileSize));
    TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(kTileSize));
    // One full-width tile row of pixels in RGB(A) order. append fills it, and flushTileRow cuts it
    // into tiles.
    m_pending = cv::Mat::zeros(kTileSize, size.width, CV_MAKETYPE(depth, channels));
}

TiledImageWriter::~TiledImageWriter() {
    if (m_tiff) TIFFClose(asTiff(m_tiff));
}

void TiledImageWriter::flushTileRow(int tileRow) {
    const size_t pixel = m_pending.elemSize();
    // One contiguous kTileSize-square tile buffer. It is reused for every tile of the row, and
    // each source row lands at a stride of kTileSize pixels.
    std::vector<uint8_t> tile(size_t(kTileSize) * kTileSize * pixel, 0);
    for (int x0 = 0; x0 < m_size.width; x0 += kTileSize) {
        // The last tile of a row takes only the m_size.width - x0 columns left.
        const int w = std::min(kTileSize, m_size.width - x0);
        for (int y = 0; y < kTileSize; ++y) {
            const uint8_t* src = m_pending.ptr<uint8_t>(y) + size_t(x0) * pixel;
            std::copy(src, src + size_t(w) * pixel, tile.data() + size_t(y) * kTileSize * pixel);
        }
        errno = 0;
        // A tile is addressed by the pixel position of its top-left corner. A negative result
        // becomes an exception carrying errno.
        if (TIFFWriteTile(asTiff(m_tiff), tile.data(), uint32_t(x0), uint32_t(tileRow * kTileSize), 0, 0) < 0)
            throw TiledImageError(failure("cannot write", m_path, errno));
    }
}

void TiledImageWriter::append(const cv::Mat& rows) {
    // rows must be BGR or BGRA of the writer's depth and must be exactly as wide as the image.
    CV_Assert(rows.type() == CV_MAKETYPE(m_nDepth, m_nChannels) && rows.cols == m_size.width);
    for (int r = 0; r < rows.rows;) {
        // A chunk never crosses a tile-row boundary. With T for kTileSize and 5 rows already
        // pending, appending 2T rows goes in chunks of T-5, then T, then 5.
        const int inTile = m_nRowsWritten % kTileSize;
        const int n = std::min(rows.rows - r, kTileSize - inTile);
        cv::Mat to = m_pending.rowRange(inTile, inTile + n);
        // This writes through the rowRange header into m_pending and swaps to RGB(A) order on the
        // way.
        cv::cvtColor(rows.rowRange(r, r + n), to, m_nChannels == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGB);
        r += n;
        m_nRowsWritten += n;
        // The row just completed is flushed: after 2T rows in total, that is tile row 1.
        if (m_nRowsWritten % kTileSize == 0) flushTileRow(m_nRowsWritten / kTileSize - 1);
    }
}

void TiledImageWriter::finish() {
    // After one finish, m_tiff is null, so a second call does nothing.
    if (!m_tiff) return;
    if (m_nRowsWritten % kTileSize != 0) {
        const int inTile = m_nRowsWritten % kTileSize;
        // Rows below the last one appended would still hold the previous tile row's pixels, so
        // they are zeroed before the flush.
        m_pending.rowRange(inTile, kTileSize).setTo(cv::Scalar::all(0));
        flushTileRow(m_nRowsWritten / kTileSize);
    }
    TIFF* t = asTiff(m_tiff);
    // m_tiff is cleared first, so the destructor will not close the handle again, even if this
    // method throws.
    m_tiff = nullptr;
    errno = 0;
    const bool written = TIFFWriteDirectory(t) != 0;
    // errno is kept before TIFFClose can change it.
    const int err = errno;
    TIFFClose(t);
    if (!written) throw TiledImageError(failure("cannot finish", m_path, err));
}

TiledImageReader::TiledImageReader(const std::string& path) : m_path(path) {
    silenceLibtiff();
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) throw TiledImageError("cannot open " + path);
    m_tiff = t;
    uint32_t w = 0, h = 0, tw = 0, th = 0;
    uint16_t spp = 0, bps = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    // Samples per pixel and bits per sample use their defaults when absent. Any file that is not
    // tiled in kTileSize squares, with 3 or 4 samples of 8 or 16 bits and a size that fits an int,
    // is refused.
    if (!TIFFIsTiled(t) || tw != kTileSize || th != kTileSize || (spp != 3 && spp != 4) || (bps != 8 && bps != 16) ||
        w == 0 || h == 0 ||
        w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX))
        throw TiledImageError(path + " is not one of our panorama files");
    m_size = cv::Size(int(w), int(h));
    m_nChannels = spp;
    m_nDepth = bps == 16 ? CV_16U : CV_8U;
}

TiledImageReader::~TiledImageReader() {
    if (m_tiff) TIFFClose(asTiff(m_tiff));
}

cv::Mat TiledImageReader::read(cv::Rect region, cv::Scalar outside) const {
    // The handle's read state is shared, so reads from several threads take turns.
    std::scoped_lock lock(m_mutex);
    // Everything starts out as outside, and only the part of the region that overlaps the image is
    // overwritten.
    cv::Mat out(region.size(), CV_MAKETYPE(m_nDepth, m_nChannels), outside);
    const cv::Rect inside = region & cv::Rect(cv::Point(0, 0), m_size);
    if (inside.empty()) return out;
    std::vector<uint8_t> tile(size_t(TIFFTileSize(asTiff(m_tiff))));
    // br() is exclusive, hence the -1. With T for kTileSize, a region from x = T-1 two pixels wide
    // touches tiles 0 and 1.
    const int tx0 = inside.x / kTileSize, tx1 = (inside.br().x - 1) / kTileSize;
    const int ty0 = inside.y / kTileSize, ty1 = (inside.br().y - 1) / kTileSize;
    for (int ty = ty0; ty <= ty1; ++ty) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            const cv::Rect tileRect(tx * kTileSize, ty * kTileSize, kTileSize, kTileSize);
            const cv::Rect part = tileRect & inside;
            if (part.empty()) continue;
            const ttile_t index = TIFFComputeTile(asTiff(m_tiff), uint32_t(tileRect.x), uint32_t(tileRect.y), 0, 0);
            if (TIFFReadEncodedTile(asTiff(m_tiff), index, tile.data(), tsize_t(tile.size())) < 0)
                throw TiledImageError("cannot read " + m_path);
            // This wraps the tile buffer without copying. The tile holds the samples contiguously
            // in RGB(A) order.
            const cv::Mat rgb(kTileSize, kTileSize, CV_MAKETYPE(m_nDepth, m_nChannels), tile.data());
            // part is moved into out's coordinates here and into the tile's coordinates on the
            // next line.
            cv::Mat to = out(part - region.tl());
            cv::cvtColor(rgb(part - tileRect.tl()), to, m_nChannels == 4 ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGB2BGR);
        }
    }
    return out;
}

cv::Mat TiledImageReader::readReduced(cv::Rect region, cv::Size target, cv::Scalar outside) const {
    cv::Mat out(target, CV_MAKETYPE(m_nDepth, m_nChannels));
    // Bands of whole tile rows of the source, each reduced on its own to the
    // target rows it covers (area sampling reads no row twice).
    const double fy = double(region.height) / target.height;
    int done = 0;
    while (done < target.height) {
        const int y0 = region.y + int(std::floor(done * fy));
        // Each band yields about 4 tile rows' worth of source. With fy = 10, that is
        // 4*kTileSize/10 target rows, and always at least 1.
        int rowsOut = std::max(1, int(kTileSize * 4 / fy));
        rowsOut = std::min(rowsOut, target.height - done);
        // y0 is rounded down and y1 up, so a band includes every source row its target rows draw
        // from.
        const int y1 = region.y + int(std::ceil((done + rowsOut) * fy));
        const cv::Mat band = read(cv::Rect(region.x, y0, region.width, y1 - y0), outside);
        // The destination already has the right size and type, so resize fills those rows of out
        // in place.
        cv::resize(band, out.rowRange(done, done + rowsOut), cv::Size(target.width, rowsOut), 0, 0, cv::INTER_AREA);
        done += rowsOut;
    }
    return out;
}

// Deletes the file when the last DiskPanorama sharing it is gone. It is not copyable, so only the
// shared_ptr decides when that happens. remove's result is ignored.
struct DiskPanorama::Owner {
    explicit Owner(std::string p) : path(std::move(p)) {}
    ~Owner() { std::remove(path.c_str()); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    std::string path;
};

DiskPanorama::DiskPanorama(const std::string& path, cv::Rect crop)
    : m_owner(std::make_shared<Owner>(path)), m_reader(std::make_shared<TiledImageReader>(path)), m_crop(crop) {}

const std::string& DiskPanorama::path() const {
    // Without an owner, the result is a reference to a static empty string.
    static const std::string none;
    return m_owner ? m_owner->path : none;
}

cv::Mat DiskPanorama::rows(int y0, int y1) const {
    // Rows y0 up to y1 (exclusive), across the whole crop width, in crop coordinates.
    return region(cv::Rect(0, y0, m_crop.width, y1 - y0));
}

cv::Mat DiskPanorama::region(cv::Rect r) const {
    // The crop origin shifts the request into canvas coordinates. frameColour fills whatever falls
    // outside the canvas.
    return m_reader->read(r + m_crop.tl(), frameColour());
}

DiskPanorama DiskPanorama::uncropped() const {
    // The copy shares the file and the reader; only its crop differs.
    DiskPanorama whole = *this;
    whole.m_crop = cv::Rect(cv::Point(), canvasSize());
    return whole;
}

DiskPanorama DiskPanorama::withCrop(cv::Rect crop) const {
    DiskPanorama other = *this;
    other.m_crop = crop;
    return other;
}

cv::Mat DiskPanorama::reduced(cv::Size target) const {
    return m_reader->readReduced(m_crop, target, frameColour());
}
