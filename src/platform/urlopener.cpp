#include "platform/urlopener.h"

#include <QDesktopServices>

namespace {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

std::unique_ptr<UrlOpener>& installed() {
    static std::unique_ptr<UrlOpener> opener = makeDesktopUrlOpener();
    return opener;
}

}  // namespace

std::unique_ptr<UrlOpener> makeDesktopUrlOpener() {
    return std::make_unique<DesktopUrlOpener>();
}

UrlOpener& urlOpener() {
    return *installed();
}

std::unique_ptr<UrlOpener> setUrlOpener(std::unique_ptr<UrlOpener> opener) {
    std::unique_ptr<UrlOpener> previous = std::move(installed());
    installed() = std::move(opener);
    return previous;
}
