#include "export/streamwriters.h"

#include "imageio/metadata.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// libtiff's file access, through an ImageSink.
struct TiffIo {
    ImageSink* sink = nullptr;
    uint64_t position = 0;
};

tmsize_t readIo(thandle_t h, void* data, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(h);
    const size_t n = io->sink->readAt(io->position, data, size_t(size));
    io->position += n;
    return tmsize_t(n);
}

tmsize_t writeIo(thandle_t h, void* data, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(h);
    if (!io->sink->writeAt(io->position, data, size_t(size))) return -1;
    io->position += uint64_t(size);
    return size;
}

toff_t seekIo(thandle_t h, toff_t offset, int whence) {
    auto* io = static_cast<TiffIo*>(h);
    if (whence == SEEK_CUR) offset += io->position;
    else if (whence == SEEK_END) offset += io->sink->size();
    io->position = offset;
    return offset;
}

int closeIo(thandle_t) {
    return 0;
}

toff_t sizeIo(thandle_t h) {
    return static_cast<TiffIo*>(h)->sink->size();
}

int mapIo(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapIo(thandle_t, void*, toff_t) {}

// --- Metadata directories -------------------------------------------------------------
//
// libtiff writes the main directory; the EXIF and GPS directories are laid
// out here, as bytes placed right after the header,
// and the main directory points to them. Each tag's value was made in
// little-endian order, which is the file's.

void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

size_t inlineBytes(bool big) {
    return big ? 8 : 4;
}

uint64_t directoryBytes(const std::vector<TiffTag>& tags, bool big) {
    uint64_t n = (big ? 16 : 6) + tags.size() * (big ? 20 : 12);
    for (const TiffTag& t : tags) {
        if (t.value.size() > inlineBytes(big)) n += (t.value.size() + 1) & ~size_t(1);
    }
    return n;
}

// Appends a directory that starts at file offset `at` (even), its long values after it.
void putDirectory(std::vector<uint8_t>& out, const std::vector<TiffTag>& tags, uint64_t at, bool big) {
    const int wide = big ? 8 : 4;
    putLe(out, tags.size(), big ? 8 : 2);
    uint64_t data = at + (big ? 16 : 6) + tags.size() * (big ? 20 : 12);
    for (const TiffTag& t : tags) {
        putLe(out, t.tag, 2);
        putLe(out, t.type, 2);
        putLe(out, t.count, wide);
        if (t.value.size() <= inlineBytes(big)) {
            out.insert(out.end(), t.value.begin(), t.value.end());
            out.resize(out.size() + inlineBytes(big) - t.value.size(), 0);
        } else {
            putLe(out, data, wide);
            data += (t.value.size() + 1) & ~size_t(1);
        }
    }
    putLe(out, 0, wide);   // no next directory
    for (const TiffTag& t : tags) {
        if (t.value.size() <= inlineBytes(big)) continue;
        out.insert(out.end(), t.value.begin(), t.value.end());
        if (t.value.size() % 2) out.push_back(0);
    }
}

struct SubDirectories {
    std::vector<uint8_t> bytes;   // to be placed at the offset given
    uint64_t exif = 0, gps = 0;   // their offsets, 0 when absent
};

SubDirectories layOutSubDirectories(const TiffMetadata& m, uint64_t base, bool big) {
    SubDirectories s;
    uint64_t at = base;
    if (!m.exif.empty()) {
        s.exif = at;
        putDirectory(s.bytes, m.exif, at, big);
        at += directoryBytes(m.exif, big);
    }
    if (!m.gps.empty()) {
        s.gps = at;
        putDirectory(s.bytes, m.gps, at, big);
    }
    return s;
}

uint64_t metadataBytes(const TiffMetadata& m) {
    uint64_t n = m.xmp.size() + m.iptc.size() + m.icc.size();
    for (const std::vector<TiffTag>* tags : {&m.image, &m.exif, &m.gps}) n += directoryBytes(*tags, true);
    return n;
}

// One EXIF tag of the main directory, through libtiff. Tags it does not know
// are declared as they come; of those it knows, text and the few it stores
// as numbers (orientation, resolution) are set. Others it knows describe
// the image's structure, which is the writer's own.
void setImageTag(TIFF* tif, const TiffTag& t) {
    const TIFFField* field = TIFFFindField(tif, t.tag, TIFF_ANY);
    if (!field) {
        static char name[] = "ExifImageTag";
        const TIFFFieldInfo info{ttag_t(t.tag), TIFF_VARIABLE2, TIFF_VARIABLE2, TIFFDataType(t.type), FIELD_CUSTOM, 1, 1, name};
        if (TIFFMergeFieldInfo(tif, &info, 1) == 0) TIFFSetField(tif, t.tag, t.count, t.value.data());
        return;
    }
    if (TIFFFieldDataType(field) != TIFFDataType(t.type) || t.count == 0) return;
    const auto u16 = [&] { return int(t.value[0] | t.value[1] << 8); };
    const auto u32 = [&](size_t at) {
        return uint32_t(t.value[at]) | uint32_t(t.value[at + 1]) << 8 | uint32_t(t.value[at + 2]) << 16 |
               uint32_t(t.value[at + 3]) << 24;
    };
    switch (t.tag) {
    case TIFFTAG_ORIENTATION:
    case TIFFTAG_RESOLUTIONUNIT: TIFFSetField(tif, t.tag, u16()); return;
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
        if (u32(4) != 0) TIFFSetField(tif, t.tag, double(u32(0)) / double(u32(4)));
        return;
    default: break;
    }
    if (t.type == TIFF_ASCII) {
        const std::string text(t.value.begin(), std::find(t.value.begin(), t.value.end(), uint8_t(0)));
        TIFFSetField(tif, t.tag, text.c_str());
    }
}

// Untiled RGB, LZW with horizontal prediction in strips of about 8 KB, as
// the saver has always written TIFF (OpenCV's choice); RGBA with unassociated
// alpha when the image has transparency.
class TiffStreamWriter : public ImageStreamWriter {
public:
    TiffStreamWriter(cv::Size size, ImageSink& sink, bool alpha, int bits)
        : ImageStreamWriter(size), m_nSamples(alpha ? 4 : 3), m_nBytes(bits / 8) {
        m_io.sink = &sink;
        m_row.resize(size_t(size.width) * size_t(m_nSamples) * size_t(m_nBytes));
    }

    ~TiffStreamWriter() override {
        if (m_tiff) TIFFClose(m_tiff);
    }

    bool start(const TiffMetadata& metadata, bool bigTiff, std::string& error) {
        const bool big = bigTiff || tiffNeedsBigTiff(size(), metadataBytes(metadata), 8 * m_nBytes);
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, onMessage, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, this);
        m_tiff = TIFFClientOpenExt("image", big ? "w8l" : "wl", &m_io, readIo, writeIo, seekIo, closeIo, sizeIo,
                                   mapIo, unmapIo, options);
        TIFFOpenOptionsFree(options);
        if (!m_tiff) return failed(error);

        const int rowBytes = size().width * m_nSamples * m_nBytes;
        const uint32_t rowsPerStrip = uint32_t(std::clamp(8192 / rowBytes, 1, size().height));
        TIFFSetField(m_tiff, TIFFTAG_IMAGEWIDTH, uint32_t(size().width));
        TIFFSetField(m_tiff, TIFFTAG_IMAGELENGTH, uint32_t(size().height));
        TIFFSetField(m_tiff, TIFFTAG_BITSPERSAMPLE, 8 * m_nBytes);
        TIFFSetField(m_tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, m_nSamples);
        if (m_nSamples == 4) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(m_tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(m_tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(m_tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (!m_message.empty()) return failed(error);
        return addMetadata(metadata, big, error);
    }

protected:
    bool writeRows(const cv::Mat& rows, std::string& error) override {
        const int channels = rows.channels();
        if (m_nSamples == 4 && channels != 4) {
            error = "rows with alpha were expected";
            return false;
        }
        for (int y = 0; y < rows.rows; ++y) {
            if (m_nBytes == 2) toRgb(rows.ptr<uint16_t>(y), reinterpret_cast<uint16_t*>(m_row.data()), channels);
            else toRgb(rows.ptr<uint8_t>(y), m_row.data(), channels);
            if (TIFFWriteScanline(m_tiff, m_row.data(), uint32_t(rowsWritten() + y), 0) < 0) return failed(error);
        }
        return true;
    }

    bool finishFile(std::string& error) override {
        const bool flushed = TIFFFlush(m_tiff) == 1;
        TIFFClose(m_tiff);
        m_tiff = nullptr;
        return flushed && m_io.sink->failure().empty() ? true : failed(error);
    }

private:
    // BGR(A) rows to RGB(A) samples, 8 or 16 bits each.
    template <typename Sample>
    void toRgb(const Sample* src, Sample* dst, int channels) const {
        for (int x = 0; x < size().width; ++x, src += channels, dst += m_nSamples) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (m_nSamples == 4) dst[3] = src[3];
        }
    }

    bool addMetadata(const TiffMetadata& m, bool big, std::string& error) {
        // Right after the header, before the first strip (which libtiff puts at the end of the file).
        const SubDirectories sub = layOutSubDirectories(m, m_io.sink->size(), big);
        if (!sub.bytes.empty() && !m_io.sink->append(sub.bytes.data(), sub.bytes.size())) return failed(error);
        if (sub.exif) TIFFSetField(m_tiff, TIFFTAG_EXIFIFD, sub.exif);
        if (sub.gps) TIFFSetField(m_tiff, TIFFTAG_GPSIFD, sub.gps);
        for (const TiffTag& t : m.image) setImageTag(m_tiff, t);
        if (!m.xmp.empty()) TIFFSetField(m_tiff, TIFFTAG_XMLPACKET, uint32_t(m.xmp.size()), m.xmp.data());
        if (!m.icc.empty()) TIFFSetField(m_tiff, TIFFTAG_ICCPROFILE, uint32_t(m.icc.size()), m.icc.data());
        if (!m.iptc.empty()) {
            // Older libtiff counts this block in 32-bit words, newer in bytes.
            const TIFFField* field = TIFFFindField(m_tiff, TIFFTAG_RICHTIFFIPTC, TIFF_ANY);
            std::vector<uint8_t> block = m.iptc;
            const bool words = field && TIFFFieldDataType(field) == TIFF_LONG;
            if (words) block.resize((block.size() + 3) & ~size_t(3), 0);
            TIFFSetField(m_tiff, TIFFTAG_RICHTIFFIPTC, uint32_t(words ? block.size() / 4 : block.size()), block.data());
        }
        // A tag libtiff refused is left out; the image is still written.
        m_message.clear();
        return true;
    }

    bool failed(std::string& error) {
        if (!m_io.sink->failure().empty()) error = m_io.sink->failure();
        else error = "TIFF: " + (m_message.empty() ? std::string("the file could not be written") : m_message);
        return false;
    }

    static int onMessage(TIFF*, void* self, const char*, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        auto* writer = static_cast<TiffStreamWriter*>(self);
        if (writer->m_message.empty()) writer->m_message = text;
        return 1;
    }
    static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    int m_nSamples;
    TiffIo m_io;
    int m_nBytes;   // per sample
    TIFF* m_tiff = nullptr;
    std::vector<uint8_t> m_row;
    std::string m_message;
};

}  // namespace

std::unique_ptr<ImageStreamWriter> createTiffWriter(cv::Size size, ImageSink& sink, const StreamWriterOptions& options,
                                                    std::string& error) {
    TiffMetadata tags;
    std::string why;
    // The pixels matter more than their description: without it the file is still written.
    if (options.metadata && !options.metadata->tiffTags(tags, &why)) {
        noteMetadataLeftOut(options, why);
        tags = {};
    }
    auto writer = std::make_unique<TiffStreamWriter>(size, sink, options.alpha, options.bitsPerSample);
    if (!writer->start(tags, options.bigTiff, error)) return nullptr;
    return writer;
}
