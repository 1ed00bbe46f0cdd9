#include "export/streamwriters.h"

#include "imageio/metadata.h"

#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

// libjpeg's error manager with a way back: error_exit jumps to `jump`.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Baseline JPEG at the saver's quality, 4:2:0 chroma, libjpeg's defaults
// otherwise. libjpeg reads BGR or BGRX rows directly.
class JpegStreamWriter : public ImageStreamWriter {
public:
    JpegStreamWriter(cv::Size size, ImageSink& sink, std::vector<uint8_t> segments)
        : ImageStreamWriter(size), m_sink(sink), m_segments(std::move(segments)), m_buffer(kBufferBytes) {
        m_cinfo.err = jpeg_std_error(&m_error.manager);
        m_error.manager.error_exit = onError;
        m_error.manager.output_message = [](j_common_ptr) {};
        m_destination.init_destination = onInit;
        m_destination.empty_output_buffer = onBufferFull;
        m_destination.term_destination = onTerm;
        m_cinfo.client_data = this;
    }

    ~JpegStreamWriter() override {
        if (m_bCreated) jpeg_destroy_compress(&m_cinfo);
    }

    bool create(std::string& error) {
        if (!call(error, [&] { jpeg_create_compress(&m_cinfo); })) return false;
        m_bCreated = true;
        m_cinfo.dest = &m_destination;
        return true;
    }

protected:
    bool writeRows(const cv::Mat& rows, std::string& error) override {
        if (!m_bStarted && !start(rows.channels(), error)) return false;
        m_rowPointers.resize(size_t(rows.rows));
        for (int y = 0; y < rows.rows; ++y) m_rowPointers[size_t(y)] = const_cast<JSAMPROW>(rows.ptr<JSAMPLE>(y));
        return call(error, [&] {
            for (JDIMENSION done = 0; done < JDIMENSION(rows.rows);)
                done += jpeg_write_scanlines(&m_cinfo, m_rowPointers.data() + done, JDIMENSION(rows.rows) - done);
        });
    }

    bool finishFile(std::string& error) override {
        return call(error, [&] { jpeg_finish_compress(&m_cinfo); });
    }

private:
    // The colour layout of the rows is known with the first strip.
    bool start(int channels, std::string& error) {
        m_cinfo.image_width = JDIMENSION(size().width);
        m_cinfo.image_height = JDIMENSION(size().height);
        m_cinfo.input_components = channels;
        m_cinfo.in_color_space = channels == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
        m_bStarted = call(error, [&] {
            jpeg_set_defaults(&m_cinfo);
            jpeg_set_quality(&m_cinfo, kJpegQuality, TRUE);
            jpeg_start_compress(&m_cinfo, TRUE);
            writeSegments();
        });
        return m_bStarted;
    }

    // Segments as the metadata gives them (marker, length, payload each);
    // libjpeg puts them right after its JFIF segment.
    void writeSegments() {
        for (size_t at = 0; at + 4 <= m_segments.size();) {
            const size_t length = size_t(m_segments[at + 2]) << 8 | m_segments[at + 3];
            if (length < 2 || length > m_segments.size() - at - 2) break;
            jpeg_write_marker(&m_cinfo, m_segments[at + 1], &m_segments[at + 4], unsigned(length - 2));
            at += 2 + length;
        }
    }

    // Runs libjpeg calls; an error inside them jumps back here. Nothing with
    // a destructor may live in `fn` across a libjpeg call.
    template <typename Fn>
    bool call(std::string& error, Fn&& fn) {
        if (setjmp(m_error.jump)) {
            error = m_sink.failure().empty() ? std::string("JPEG: ") + m_error.message : m_sink.failure();
            return false;
        }
        fn();
        if (!m_sink.failure().empty()) {
            error = m_sink.failure();
            return false;
        }
        return true;
    }

    static JpegStreamWriter* self(j_compress_ptr cinfo) {
        return static_cast<JpegStreamWriter*>(cinfo->client_data);
    }
    static void onError(j_common_ptr cinfo) {
        auto* error = reinterpret_cast<JpegError*>(cinfo->err);
        (*cinfo->err->format_message)(cinfo, error->message);
        longjmp(error->jump, 1);
    }
    static void onInit(j_compress_ptr cinfo) {
        JpegStreamWriter* w = self(cinfo);
        w->m_destination.next_output_byte = w->m_buffer.data();
        w->m_destination.free_in_buffer = w->m_buffer.size();
    }
    // A failed write is kept in the sink and reported after the call returns.
    static boolean onBufferFull(j_compress_ptr cinfo) {
        JpegStreamWriter* w = self(cinfo);
        if (w->m_sink.failure().empty()) w->m_sink.append(w->m_buffer.data(), w->m_buffer.size());
        onInit(cinfo);
        return TRUE;
    }
    static void onTerm(j_compress_ptr cinfo) {
        JpegStreamWriter* w = self(cinfo);
        const size_t used = w->m_buffer.size() - w->m_destination.free_in_buffer;
        if (w->m_sink.failure().empty()) w->m_sink.append(w->m_buffer.data(), used);
    }

    ImageSink& m_sink;
    std::vector<uint8_t> m_segments;
    std::vector<JOCTET> m_buffer;
    jpeg_compress_struct m_cinfo{};
    JpegError m_error{};
    jpeg_destination_mgr m_destination{};
    std::vector<JSAMPROW> m_rowPointers;
    bool m_bCreated = false;
    bool m_bStarted = false;
};

}  // namespace

std::unique_ptr<ImageStreamWriter> createJpegWriter(cv::Size size, ImageSink& sink, const StreamWriterOptions& options,
                                                    std::string& error) {
    std::vector<uint8_t> segments;
    std::string why;
    // The pixels matter more than their description: without it the file is still written.
    if (options.metadata && !options.metadata->jpegSegments(segments, &why)) noteMetadataLeftOut(options, why);
    auto writer = std::make_unique<JpegStreamWriter>(size, sink, std::move(segments));
    if (!writer->create(error)) return nullptr;
    return writer;
}
