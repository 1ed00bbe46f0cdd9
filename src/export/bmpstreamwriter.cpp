#include "export/streamwriters.h"

#include <cstring>

namespace {

constexpr uint32_t kHeaderBytes = 54;   // file header and BITMAPINFOHEADER

void putLe16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void putLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// 24-bit BMP without a palette. Its rows are stored bottom-up, so each strip
// goes, reversed, to the place its rows take near the end of the file.
class BmpStreamWriter : public ImageStreamWriter {
public:
    BmpStreamWriter(cv::Size size, ImageSink& sink)
        : ImageStreamWriter(size), m_sink(sink), m_nStride((uint64_t(size.width) * 3 + 3) & ~uint64_t(3)) {}

    bool start(std::string& error) {
        uint8_t header[kHeaderBytes] = {'B', 'M'};
        putLe32(header + 2, uint32_t(kHeaderBytes + m_nStride * uint64_t(size().height)));
        putLe32(header + 10, kHeaderBytes);
        putLe32(header + 14, 40);
        putLe32(header + 18, uint32_t(size().width));
        putLe32(header + 22, uint32_t(size().height));
        putLe16(header + 26, 1);    // planes
        putLe16(header + 28, 24);   // bits per pixel; no compression, sizes and palette left 0
        if (m_sink.writeAt(0, header, sizeof header)) return true;
        error = m_sink.failure();
        return false;
    }

protected:
    bool writeRows(const cv::Mat& rows, std::string& error) override {
        const size_t n = size_t(rows.rows);
        m_buffer.assign(n * m_nStride, 0);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* src = rows.ptr<uint8_t>(int(n - 1 - i));
            uint8_t* dst = m_buffer.data() + i * m_nStride;
            if (rows.channels() == 3) {
                std::memcpy(dst, src, size_t(size().width) * 3);
            } else {
                for (int x = 0; x < size().width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
            }
        }
        // The strip's last row is the lowest in the file.
        const uint64_t firstFileRow = uint64_t(size().height - rowsWritten()) - n;
        if (m_sink.writeAt(kHeaderBytes + firstFileRow * m_nStride, m_buffer.data(), m_buffer.size())) return true;
        error = m_sink.failure();
        return false;
    }

    bool finishFile(std::string&) override { return true; }

private:
    ImageSink& m_sink;
    uint64_t m_nStride;
    std::vector<uint8_t> m_buffer;
};

}  // namespace

std::unique_ptr<ImageStreamWriter> createBmpWriter(cv::Size size, ImageSink& sink, std::string& error) {
    auto writer = std::make_unique<BmpStreamWriter>(size, sink);
    if (!writer->start(error)) return nullptr;
    return writer;
}
