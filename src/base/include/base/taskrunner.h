#pragma once

#include <functional>

// Runs task(0) ... task(count - 1) on `threads` threads (the caller's among
// them), each task once, taken in order as threads come free. A task that
// throws stops the hand-out of further tasks; the first exception (in task
// order) is rethrown once the running ones have finished. threads <= 0 means
// one per core.
void runTasks(int count, int threads, const std::function<void(int)>& task);

// Cores this process may use, at least 1.
int coreCount();
