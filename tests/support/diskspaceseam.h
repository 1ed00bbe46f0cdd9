#pragma once

namespace testsupport {

// The free space every working folder seems to have while the object lives
// (tests/support/diskspaceseam.cpp takes the place of freeDiskSpace at link
// time in the executables that list it); outside, the real figure.
class PretendFreeDiskSpace {
public:
    explicit PretendFreeDiskSpace(double bytes);
    ~PretendFreeDiskSpace();
    PretendFreeDiskSpace(const PretendFreeDiskSpace&) = delete;
    PretendFreeDiskSpace& operator=(const PretendFreeDiskSpace&) = delete;
};

}  // namespace testsupport
