// Defines freeDiskSpace for the test executable, so that the one in the base
// library (alone in its object file) is never linked in.

#include "base/diskspace.h"
#include "support/diskspaceseam.h"

#include <sys/statvfs.h>

#include <atomic>

namespace {

std::atomic<double> g_pretended{-1};

}  // namespace

double freeDiskSpace(const std::string& folder) {
    if (const double pretended = g_pretended.load(); pretended >= 0) return pretended;
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    return double(fs.f_bavail) * double(fs.f_frsize);
}

namespace testsupport {

PretendFreeDiskSpace::PretendFreeDiskSpace(double bytes) {
    g_pretended = bytes;
}

PretendFreeDiskSpace::~PretendFreeDiskSpace() {
    g_pretended = -1;
}

}  // namespace testsupport
