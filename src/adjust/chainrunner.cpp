/*
 * Runs display adjustments on a worker thread started by the constructor and joined by the
 * destructor. request() overwrites one pending slot, so older requests that have not started are
 * dropped. The worker loads the source, falling back to the request's image when the load is
 * empty, adjusts it with its own buffer pool and passes the result, tagged with the request's
 * generation, to the callback on that thread.
 */
#include "adjust/chainrunner.h"

#include "adjust/sourcecache.h"

#include <new>

// Without a loader, sources come from the shared source cache.
ChainRunner::ChainRunner(Callback callback, Loader loader)
    : m_callback(std::move(callback)),
      m_loader(loader ? std::move(loader) : Loader([](const std::string& path) { return SourceCache::shared().load(path); })),
      m_thread([this] { run(); }) {}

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

void ChainRunner::setLoader(Loader loader) {
    std::scoped_lock lock(m_mutex);
    m_loader = std::move(loader);
}

void ChainRunner::releaseBuffers() {
    std::unique_lock lock(m_mutex);
    m_pending.reset();
    // Each caller waits for its own ticket; a release served by the worker counts for every ticket
    // up to it.
    const uint64_t asked = ++m_nReleasesAsked;
    m_cond.notify_all();
    m_cond.wait(lock, [&] { return m_nReleasesDone >= asked || m_bStop; });
}

size_t ChainRunner::pooledBytes() const {
    std::scoped_lock lock(m_mutex);
    return m_nPooledBytes;
}

void ChainRunner::run() {
    for (;;) {
        Request request;
        Loader loader;
        {
            std::unique_lock lock(m_mutex);
            m_cond.wait(lock, [&] { return m_bStop || m_pending.has_value() || m_nReleasesDone != m_nReleasesAsked; });
            if (m_bStop) return;
            if (m_nReleasesDone != m_nReleasesAsked) {
                const uint64_t asked = m_nReleasesAsked;
                // The pool is freed without holding the lock, so request() and pooledBytes() are
                // not held up meanwhile.
                lock.unlock();
                m_pool = MatPool();
                m_sizeLast = {};
                lock.lock();
                m_nPooledBytes = 0;
                m_nReleasesDone = asked;
                m_cond.notify_all();
                continue;
            }
            request = std::move(*m_pending);
            m_pending.reset();
            loader = m_loader;
        }
        Result result;
        result.generation = request.generation;
        try {
            // Always from the file's current content; the cache makes that a
            // stat() when the file has not changed.
            result.source = loader(request.path);
            if (result.source.empty()) result.source = request.fallback;
            // Idle buffers of the old size could not be reused, so a size change frees them.
            if (result.source.size() != m_sizeLast) m_pool.releaseFree();
            m_sizeLast = result.source.size();
            result.image = adjustForDisplay(result.source, request.params, &m_pool);
        } catch (const std::bad_alloc&) {
            result.image = {};
            result.failure = "out of memory";
        } catch (const std::exception&) {
            // cv::Exception, or std::length_error from a file too large to hold.
            result.image = {};
            result.failure = "the image could not be adjusted";
        }
        {
            std::scoped_lock lock(m_mutex);
            m_nPooledBytes = m_pool.bytes();
        }
        // Called without the lock, so the callback may call request() without deadlock.
        m_callback(std::move(result));
    }
}
