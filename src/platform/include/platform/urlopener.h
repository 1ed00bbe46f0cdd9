#pragma once

#include <QUrl>

#include <memory>

// Hands URLs (mail messages, the store page) to the desktop. Replaceable, so
// that tests record what would have been opened instead of launching anything.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the desktop took the URL; callers may ignore the answer.
    virtual bool openUrl(const QUrl& url) = 0;
};

UrlOpener& urlOpener();
// Installs `opener` and returns the one it replaces (tests put it back).
std::unique_ptr<UrlOpener> setUrlOpener(std::unique_ptr<UrlOpener> opener);

// The desktop's own opener (QDesktopServices), installed by default. A
// "mailto:" URL counts as opened only when the desktop has a mail program
// for it: xdg-open starts, and says nothing, even when there is none.
std::unique_ptr<UrlOpener> makeDesktopUrlOpener();

// Puts `text` on the desktop's clipboard.
void copyToClipboard(const QString& text);
