#pragma once

#include "platform/urlopener.h"

#include <vector>

// Installs, for the lifetime of the object, a URL opener that records the
// URLs instead of handing them to the desktop.
class ScopedRecordingUrlOpener {
public:
    ScopedRecordingUrlOpener() {
        auto recorder = std::make_unique<Recorder>();
        m_recorder = recorder.get();
        m_previous = setUrlOpener(std::move(recorder));
    }
    ~ScopedRecordingUrlOpener() { setUrlOpener(std::move(m_previous)); }

    const std::vector<QUrl>& opened() const { return m_recorder->opened; }
    // What the desktop answers: false as when no program takes the URL.
    void setAnswer(bool taken) { m_recorder->taken = taken; }

private:
    struct Recorder final : UrlOpener {
        std::vector<QUrl> opened;
        bool taken = true;
        bool openUrl(const QUrl& url) override {
            opened.push_back(url);
            return taken;
        }
    };
    Recorder* m_recorder;
    std::unique_ptr<UrlOpener> m_previous;
};
