/*
 * Opens links through a replaceable process-wide opener, and copies text to the clipboard.
 * installed() holds a function-local static that starts as the desktop opener. urlOpener() returns
 * a reference to whatever is installed, and setUrlOpener() swaps in another and hands back the one
 * it replaced. The desktop opener refuses mailto links when xdg-mime reports that no handler is
 * set, and passes every other URL to QDesktopServices.
 */
#include "platform/urlopener.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>

#include <optional>

namespace {

// The desktop file that handles `scheme` as xdg-mime knows it; empty when
// none, nothing when xdg-mime itself is not there to ask.
std::optional<QString> schemeHandler(const QString& scheme) {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                              QStringLiteral("x-scheme-handler/") + scheme});
    // Each wait is bounded, so a hung or absent xdg-mime costs at most about six seconds. A
    // timeout kills the process and counts as an unknown answer.
    if (!query.waitForStarted(2000)) return std::nullopt;
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return std::nullopt;
    }
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        if (url.scheme() == QLatin1String("mailto")) {
            // Only an empty answer refuses the link. When xdg-mime could not be asked, the link is
            // still handed on.
            if (const std::optional<QString> handler = schemeHandler(url.scheme()); handler && handler->isEmpty())
                return false;
        }
        return QDesktopServices::openUrl(url);
    }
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
    // urlOpener() dereferences whatever is installed, so passing null leaves it nothing to return
    // until another opener is set.
    std::unique_ptr<UrlOpener> previous = std::move(installed());
    installed() = std::move(opener);
    return previous;
}

void copyToClipboard(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}
