#pragma once

#include <string>

// Bytes free for an unprivileged writer in the file system holding `folder`,
// or -1 when it cannot be asked. In a file of its own, so that tests can put
// a full disk in its place at link time.
double freeDiskSpace(const std::string& folder);
