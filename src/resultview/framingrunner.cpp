/*
 * Renders framing previews on one worker thread through the supplied previewer: a single look, or
 * a list of thumbnails, each tagged with a generation. Requests may come from any thread. A new
 * request of either kind replaces the pending one under the mutex and wakes the worker. The worker
 * serves a pending look before thumbnails and hands results to the done callbacks on its own
 * thread. It abandons a thumbnail list when stopped, replaced or interrupted by a look.
 */
#include "resultview/framingrunner.h"

#include <exception>

FramingRunner::FramingRunner(Previewer previewer, LookDone lookDone, ThumbnailsDone thumbnailsDone)
    : m_previewer(std::move(previewer)), m_lookDone(std::move(lookDone)), m_thumbnailsDone(std::move(thumbnailsDone)),
      m_thread([this] { run(); }) {}

FramingRunner::~FramingRunner() {
    {
        std::scoped_lock lock(m_mutex);
        m_bStop = true;
        // Clearing the pending requests means nothing queued is rendered after stop; a render
        // already under way finishes before join returns.
        m_look.reset();
        m_thumbnails.reset();
    }
    m_cond.notify_all();
    m_thread.join();
}

void FramingRunner::requestLook(uint64_t generation, const Framing& framing, double maxPixels) {
    {
        std::scoped_lock lock(m_mutex);
        m_look = LookRequest{generation, framing, maxPixels};
    }
    m_cond.notify_all();
}

void FramingRunner::requestThumbnails(uint64_t generation, std::vector<Framing> framings, double maxPixels) {
    {
        std::scoped_lock lock(m_mutex);
        m_thumbnails = ThumbnailRequest{generation, std::move(framings), maxPixels};
    }
    m_cond.notify_all();
}

// Forgets queued requests without waking the worker; a render already in progress still completes
// and is reported.
void FramingRunner::drop() {
    std::scoped_lock lock(m_mutex);
    m_look.reset();
    m_thumbnails.reset();
}

void FramingRunner::run() {
    for (;;) {
        std::optional<LookRequest> look;
        std::optional<ThumbnailRequest> thumbnails;
        {
            std::unique_lock lock(m_mutex);
            m_cond.wait(lock, [&] { return m_bStop || m_look || m_thumbnails; });
            if (m_bStop) return;
            // A quick look goes first: it is what a moving slider waits for.
            if (m_look) look.swap(m_look);
            else thumbnails.swap(m_thumbnails);
        }
        if (look) {
            Look out;
            out.generation = look->generation;
            out.framing = look->framing;
            try {
                out.bgra = m_previewer(look->framing, look->maxPixels, &out.info);
            } catch (const std::exception&) {
                out.bgra.release();   // out of memory or a framing OpenCV refused: nothing to show
            }
            m_lookDone(std::move(out));
            continue;
        }
        Thumbnails out;
        out.generation = thumbnails->generation;
        // Taken before the loop so a list cut short is never reported: 5 framings stopped after 3
        // give 3 images, and 3 != 5 sends nothing.
        const size_t wanted = thumbnails->framings.size();
        for (const Framing& f : thumbnails->framings) {
            {
                // A newer list replaces this one; a look asked for meanwhile
                // comes first, and this list starts again after it.
                std::scoped_lock lock(m_mutex);
                if (m_bStop || m_thumbnails) break;
                if (m_look) {
                    // The unfinished list goes back whole, so after the look it restarts from its
                    // first framing and the images made so far are discarded.
                    m_thumbnails = *thumbnails;
                    break;
                }
            }
            cv::Mat image;
            try {
                image = m_previewer(f, thumbnails->maxPixels, nullptr);
            } catch (const std::exception&) {
                // A failed thumbnail still takes its slot as an empty image, keeping images
                // aligned with framings by index.
                image.release();
            }
            out.bgra.push_back(image);
        }
        if (out.bgra.size() == wanted) m_thumbnailsDone(std::move(out));
    }
}
