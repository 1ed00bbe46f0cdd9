#include "export/streamwriters.h"

#include "imageio/metadata.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace {

// The settings the saver has always used (OpenCV's for PNG): the "sub"
// filter, the fastest deflate level and run-length matching. Large files
// come out a little bigger than at the default level, several times faster.
void configure(png_structp png) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
    // libpng refuses sides above a million pixels unless told otherwise.
    png_set_user_limits(png, 0x7fffffffU, 0x7fffffffU);
}

class PngStreamWriter : public ImageStreamWriter {
public:
    PngStreamWriter(cv::Size size, ImageSink& sink, bool alpha, int bits)
        : ImageStreamWriter(size), m_sink(sink), m_bAlpha(alpha), m_nBits(bits) {}

    ~PngStreamWriter() override {
        if (m_png) png_destroy_write_struct(&m_png, &m_info);
    }

    bool start(const std::vector<uint8_t>& chunks, std::string& error) {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (m_png) m_info = png_create_info_struct(m_png);
        if (!m_info) {
            error = "out of memory";
            return false;
        }
        return call(error, [&] {
            png_set_write_fn(m_png, this, onWrite, onFlush);
            configure(m_png);
            png_set_IHDR(m_png, m_info, png_uint_32(size().width), png_uint_32(size().height), m_nBits,
                         m_bAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(m_png, m_info);
            writeChunks(chunks);
            png_set_bgr(m_png);
            // PNG's 16-bit samples are big-endian; the rows' are the machine's.
            if (m_nBits == 16 && cv::Mat(1, 1, CV_16U, cv::Scalar(1)).data[0] == 1) png_set_swap(m_png);
        });
    }

protected:
    bool writeRows(const cv::Mat& rows, std::string& error) override {
        if (m_bAlpha && rows.channels() != 4) {
            error = "rows with alpha were expected";
            return false;
        }
        m_rowPointers.resize(size_t(rows.rows));
        for (int y = 0; y < rows.rows; ++y) m_rowPointers[size_t(y)] = const_cast<png_bytep>(rows.ptr<png_byte>(y));
        const bool dropAlpha = !m_bAlpha && rows.channels() == 4 && !m_bFillerSet;
        return call(error, [&] {
            // On writing, a filler is a fourth byte that is left out.
            if (dropAlpha) png_set_filler(m_png, 0, PNG_FILLER_AFTER);
            m_bFillerSet = m_bFillerSet || dropAlpha;
            png_write_rows(m_png, m_rowPointers.data(), png_uint_32(rows.rows));
        });
    }

    bool finishFile(std::string& error) override {
        return call(error, [&] { png_write_end(m_png, nullptr); });
    }

private:
    // Runs libpng calls; an error inside them jumps back here. Nothing with
    // a destructor may live in `fn` across a libpng call.
    template <typename Fn>
    bool call(std::string& error, Fn&& fn) {
        if (setjmp(png_jmpbuf(m_png))) {
            error = m_sink.failure().empty() ? "PNG: " + m_message : m_sink.failure();
            return false;
        }
        fn();
        if (!m_sink.failure().empty()) {
            error = m_sink.failure();
            return false;
        }
        return true;
    }

    // Chunks as the metadata gives them: length, type, data, CRC each.
    void writeChunks(const std::vector<uint8_t>& chunks) {
        for (size_t at = 0; at + 12 <= chunks.size();) {
            const size_t length = size_t(chunks[at]) << 24 | size_t(chunks[at + 1]) << 16 |
                                  size_t(chunks[at + 2]) << 8 | chunks[at + 3];
            if (length > chunks.size() - at - 12) break;
            png_write_chunk(m_png, &chunks[at + 4], &chunks[at + 8], length);
            at += 12 + length;
        }
    }

    static void onError(png_structp png, png_const_charp message) {
        static_cast<PngStreamWriter*>(png_get_error_ptr(png))->m_message = message;
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    // A failed write is kept in the sink and reported after the call returns.
    static void onWrite(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngStreamWriter*>(png_get_io_ptr(png));
        if (self->m_sink.failure().empty()) self->m_sink.append(data, length);
    }
    static void onFlush(png_structp) {}

    ImageSink& m_sink;
    bool m_bAlpha;
    int m_nBits;
    bool m_bFillerSet = false;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    std::vector<png_bytep> m_rowPointers;
    std::string m_message;
};

}  // namespace

std::unique_ptr<ImageStreamWriter> createPngWriter(cv::Size size, ImageSink& sink, const StreamWriterOptions& options,
                                                   std::string& error) {
    std::vector<uint8_t> chunks;
    std::string why;
    // The pixels matter more than their description: without it the file is still written.
    if (options.metadata && !options.metadata->pngChunks(chunks, &why)) noteMetadataLeftOut(options, why);
    auto writer = std::make_unique<PngStreamWriter>(size, sink, options.alpha, options.bitsPerSample);
    if (!writer->start(chunks, error)) return nullptr;
    return writer;
}
