#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// ../shared beside the repository, or empty when it is absent.
std::filesystem::path sharedDir();

// The photos of a set in ../shared/photos (sorted by name), or empty.
std::vector<std::string> photoSet(const std::string& name);

// A file or folder under ../shared, or empty when it is absent.
std::filesystem::path sharedPath(const std::string& relative);

// A fresh empty directory, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Takes from the calling thread, for the life of the object, root's power
// to read, write and enter any file whatever its mode (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so permission checks can be tested when the tests run
// as root. Threads started meanwhile inherit the restriction. active() is
// false when the powers could not be dropped while the process has them:
// such a test must skip rather than pass.
class WithoutFileAccessOverride {
public:
    WithoutFileAccessOverride();
    ~WithoutFileAccessOverride();
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;
    bool active() const { return m_bActive; }

private:
    bool m_bActive = false;
    bool m_bDropped = false;
};

}  // namespace testsupport

// Skips the current test when ../shared (or the named part of it) is missing.
#define SKIP_WITHOUT_SHARED(path)                                                  \
    do {                                                                            \
        if (testsupport::sharedPath(path).empty())                                  \
            GTEST_SKIP() << "../shared/" << (path) << " is not available";          \
    } while (0)
