/*
 * Free space is statvfs's count of blocks available to non-root writers times the fragment size.
 */
#include "base/diskspace.h"

#include <sys/statvfs.h>

double freeDiskSpace(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    return double(fs.f_bavail) * double(fs.f_frsize);
}
