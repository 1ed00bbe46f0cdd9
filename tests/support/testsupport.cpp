#include "support/testsupport.h"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace testsupport {

std::filesystem::path sharedDir() {
    const std::filesystem::path dir(SEAMLINE_SHARED_DIR);
    std::error_code ec;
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
    std::sort(out.begin(), out.end());
    return out;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "seamline-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace testsupport
