/*
 * Worker loop for ChainRunner. The thread sleeps on the condition variable until a request is
 * pending or stop is set, and takes the request out under the lock. It then loads the source and
 * runs adjustForDisplay outside the lock, so request() never blocks on a run. Every result,
 * including one with an empty image, goes to the callback on this thread.
 */
#include "resultview/chainrunner.h"

#include "resultview/sourcecache.h"

#include <new>

ChainRunner::ChainRunner(Callback callback) : m_callback(std::move(callback)), m_thread([this] { run(); }) {}

ChainRunner::~ChainRunner() {
    {
        std::scoped_lock lock(m_mutex);
        m_bStop = true;
        m_pending.reset();
    }
    m_cond.notify_all();
    m_thread.join();
}

void ChainRunner::request(Request request) {
    {
        std::scoped_lock lock(m_mutex);
        m_pending = std::move(request);
    }
    m_cond.notify_all();
}

void ChainRunner::run() {
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_cond.wait(lock, [&] { return m_bStop || m_pending.has_value(); });
            // Stop is checked before any pending request, so the destructor's join waits for the
            // run already under way and nothing more.
            if (m_bStop) return;
            request = std::move(*m_pending);
            m_pending.reset();
        }
        Result result;
        result.generation = request.generation;
        // Always from the file's current content; the cache makes that a
        // stat() when the file has not changed.
        result.source = SourceCache::shared().load(request.path);
        if (result.source.empty()) result.source = request.fallback;
        // The pool's free buffers are released when the source size changes; with an unchanged
        // size they are kept for reuse.
        if (result.source.size() != m_sizeLast) m_pool.releaseFree();
        m_sizeLast = result.source.size();
        // Running out of memory or an OpenCV error gives an empty image instead of ending the
        // thread.
        try {
            result.image = adjustForDisplay(result.source, request.params, &m_pool);
        } catch (const std::bad_alloc&) {
            result.image = {};
        } catch (const cv::Exception&) {
            result.image = {};
        }
        m_callback(std::move(result));
    }
}
