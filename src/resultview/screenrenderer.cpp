#include "resultview/screenrenderer.h"

#include "adjust/filterchain.h"

#include <exception>

ScreenRenderer::ScreenRenderer(Callback callback) : m_callback(std::move(callback)), m_thread([this] { run(); }) {}

ScreenRenderer::~ScreenRenderer() {
    {
        std::scoped_lock lock(m_mutex);
        m_bStop = true;
        m_pending.reset();
    }
    m_cond.notify_all();
    m_thread.join();
}

void ScreenRenderer::request(Request request) {
    {
        std::scoped_lock lock(m_mutex);
        m_pending = std::move(request);
    }
    m_cond.notify_all();
}

ScreenRenderer::Part ScreenRenderer::render(const Request& request) {
    Part part{request.generation, {}, request.area};
    if (request.source.empty() || request.inner.empty()) return part;
    try {
        const cv::Mat adjusted = applyAdjustments(request.source, request.params);
        const cv::Mat inner = adjusted(request.inner);
        // Format_ARGB32 is B, G, R, A in memory on little-endian machines; the
        // panorama is opaque, and the colour transform is quicker without alpha.
        part.image = QImage(inner.data, inner.cols, inner.rows, qsizetype(inner.step), QImage::Format_ARGB32)
                         .convertToFormat(QImage::Format_RGB32);
        if (!request.toDisplay.isIdentity()) part.image.applyColorTransform(request.toDisplay);
    } catch (const std::exception&) {
        part.image = QImage();   // out of memory or the like: the full chain will tell
    }
    return part;
}

void ScreenRenderer::run() {
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_cond.wait(lock, [&] { return m_bStop || m_pending.has_value(); });
            if (m_bStop) return;
            request = std::move(*m_pending);
            m_pending.reset();
        }
        m_callback(render(request));
    }
}
