#include "cluster/TuningSettings.h"

#include <array>

namespace tovrin {

namespace {

constexpr std::array kRanges = {
    // The console binds the port and the nine above it.
    TTuningRange{"DefaultPort", 1, 65526, 20000},
    // Ten minutes of a 10 s tick: a client silent longer is gone.
    TTuningRange{"DropAfterMissedTicks", 1, 60, 2},
    // 8192: the largest datagram; 16 MiB a drain is some 270,000 requests a second.
    TTuningRange{"SendBytesPerDrain", 8192, 16 << 20, 131072},
    // Shorter would resend before an answer from a slow link could come back; longer than a tick
    // never retries.
    TTuningRange{"RetryAfterMs", 100, 10000, 1000},
    // 0: one request a tick.
    TTuningRange{"RetriesPerTick", 0, 10, 3},
    // Of a client not responding, from what the budget leaves after the responding clients'
    // retries; at most RetriesPerTick. 1: one retry a tick.
    TTuningRange{"SilentRetriesPerTick", 0, 10, 3},
};

}  // namespace

std::span<const TTuningRange> TuningRanges() { return kRanges; }

const TTuningRange* TuningRange(const QString& AKey) {
  for (const TTuningRange& range : kRanges)
    if (AKey == QLatin1String(range.Key)) return &range;
  return nullptr;
}

int32_t TunedValue(const TTuningRange& ARange, int32_t AStored,
                   const std::function<void(const QString&)>& ALog) {
  if (AStored >= ARange.Minimum && AStored <= ARange.Maximum) return AStored;
  const bool above = AStored > ARange.Maximum;
  const int32_t used = above ? ARange.Maximum : ARange.Default;
  if (ALog)
    ALog(QStringLiteral("The setting %1=%2 is %3 its range (%4 to %5); %6 is used.")
             .arg(QLatin1String(ARange.Key))
             .arg(AStored)
             .arg(above ? QStringLiteral("above") : QStringLiteral("below"))
             .arg(ARange.Minimum)
             .arg(ARange.Maximum)
             .arg(used));
  return used;
}

}  // namespace tovrin
