#pragma once
// What /proc tells about another process, for measuring it from outside.

#include <cstdint>
#include <optional>

namespace tovrin {

// User plus system CPU time, in seconds, of thread ATid of process APid (the main thread when
// ATid equals APid); -1 when it cannot be read.
double ThreadCpuSeconds(int64_t APid, int64_t ATid);
// The same for the whole process, every thread counted.
double ProcessCpuSeconds(int64_t APid);
// VmRSS in KiB; -1 when it cannot be read.
int64_t ResidentKiB(int64_t APid);
// The number of threads; -1 when it cannot be read.
int64_t ThreadCount(int64_t APid);

struct TUdpSocketStat {
  int64_t QueuedBytes;  // the receive queue, as the system accounts it
  int64_t Drops;        // datagrams the system discarded for the socket
};
// The IPv4 UDP socket of this network namespace bound to APort (on any address), from
// /proc/net/udp; nothing when there is none.
std::optional<TUdpSocketStat> UdpSocketStat(uint16_t APort);

}  // namespace tovrin
