/*
 * Finds the shared test data, makes self-removing temporary directories, and drops root's
 * file-access capabilities for the calling thread. sharedPath and photoSet build on sharedDir and
 * yield empty results when anything is absent. WithoutFileAccessOverride drops the capabilities
 * through raw capget/capset calls in its constructor and restores them in its destructor.
 */
#include "support/testsupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <linux/capability.h>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

std::filesystem::path sharedDir() {
    const std::filesystem::path dir(SEAMLINE_SHARED_DIR);
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable directory into an empty path instead
    // of an exception.
    return std::filesystem::is_directory(dir, ec) ? std::filesystem::canonical(dir, ec) : std::filesystem::path();
}

std::filesystem::path sharedPath(const std::string& relative) {
    const auto dir = sharedDir();
    if (dir.empty()) return {};
    const auto p = dir / relative;
    std::error_code ec;
    return std::filesystem::exists(p, ec) ? p : std::filesystem::path();
}

std::vector<std::string> photoSet(const std::string& name) {
    const auto dir = sharedPath("photos/" + name);
    std::vector<std::string> out;
    if (dir.empty()) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.is_regular_file()) out.push_back(e.path().string());
    }
    // Sorting fixes the order, which directory_iterator leaves unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "seamline-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

namespace {

constexpr uint32_t kFileAccessOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Version 3 headers use two 32-bit data words, and pid 0 selects the calling thread.
bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

WithoutFileAccessOverride::WithoutFileAccessOverride() {
    __user_cap_data_struct data[2]{};
    if (!capabilities(data)) return;
    // Both capability bits fall in the first word, so only data[0] is checked and changed.
    if ((data[0].effective & kFileAccessOverrides) == 0) {
        m_bActive = true;   // nothing to drop: permissions already apply
        return;
    }
    data[0].effective &= ~kFileAccessOverrides;
    // m_bDropped is set only after a successful capset, so the destructor restores only what this
    // object removed.
    m_bDropped = m_bActive = setCapabilities(data);
}

WithoutFileAccessOverride::~WithoutFileAccessOverride() {
    if (!m_bDropped) return;
    __user_cap_data_struct data[2]{};
    if (!capabilities(data)) return;
    // Only bits still in the permitted set are made effective again.
    data[0].effective |= data[0].permitted & kFileAccessOverrides;
    setCapabilities(data);
}

}  // namespace testsupport
