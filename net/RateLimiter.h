#pragma once
// Token buckets keyed by address: each key may have a burst of events at once and then a steady
// number a second. What the client side limits its answers and restarts per destination with,
// and what TLogLimiter builds on.

#include <QString>
#include <cstdint>
#include <functional>

#include "net/LruTable.h"

namespace tovrin {

// Milliseconds of a clock that never goes back; tests inject their own.
using TMillisecondClock = std::function<int64_t()>;
// The system's monotonic clock.
int64_t SteadyMilliseconds();

struct TRateLimit {
  double Burst = 10;       // events a new or long-quiet key may have at once
  double PerSecond = 5;    // events regained per second, up to Burst
  int32_t MaxKeys = 4096;  // keys remembered; the least recently used is forgotten first
};

// One key's bucket. A new bucket is full.
class TTokenBucket {
 public:
  // Refills for the time since the last call (never above ALimit.Burst), then takes one token;
  // false when there was none.
  bool Take(const TRateLimit& ALimit, int64_t ANowMs);

 private:
  bool FStarted = false;
  double FTokens = 0;
  int64_t FStampMs = 0;
};

class TRateLimiter {
 public:
  // An empty clock is the system's monotonic clock.
  explicit TRateLimiter(const TRateLimit& ALimit = {}, TMillisecondClock AClock = {});

  // Whether one more event of AKey is within its limit now; counts it when it is. A key that was
  // forgotten (more than MaxKeys keys since its last event) starts with a full bucket again.
  bool Allow(const QString& AKey);
  // The keys remembered now, at most MaxKeys.
  int32_t KeyCount() const { return FBuckets.Count(); }
  const TRateLimit& Limit() const { return FLimit; }

 private:
  TRateLimit FLimit;
  TMillisecondClock FClock;
  TLruTable<QString, TTokenBucket> FBuckets;
};

}  // namespace tovrin
