#pragma once
// What /proc tells about another process, for measuring it from outside.

#include <cstdint>

// User plus system CPU time, in seconds, of thread ATid of process APid (the main thread when
// ATid equals APid); -1 when it cannot be read.
double ThreadCpuSeconds(int64_t APid, int64_t ATid);
// The same for the whole process, every thread counted.
double ProcessCpuSeconds(int64_t APid);
// VmRSS in KiB; -1 when it cannot be read.
int64_t ResidentKiB(int64_t APid);
// The number of threads; -1 when it cannot be read.
int64_t ThreadCount(int64_t APid);
