#pragma once

#include "base/tempdir.h"
#include "support/testsupport.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

// Points $XDG_CACHE_HOME, and with it the app's temporary directory and the
// intermediate file, at a fresh folder for the life of the object.
class ScopedCacheHome {
public:
    ScopedCacheHome() {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) m_old = old;
        ::setenv("XDG_CACHE_HOME", m_dir.path().c_str(), 1);
        resetTemporaryDirectory();
    }
    ~ScopedCacheHome() {
        if (m_old) ::setenv("XDG_CACHE_HOME", m_old->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        resetTemporaryDirectory();
    }
    ScopedCacheHome(const ScopedCacheHome&) = delete;
    ScopedCacheHome& operator=(const ScopedCacheHome&) = delete;

    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::optional<std::string> m_old;
};

}  // namespace testsupport
