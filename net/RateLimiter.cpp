/*
 * Lazy token buckets: no timer refills them, Allow looks up the key's bucket and Take works out
 * from the clock what it regained since the last call before it spends one token.
 */
#include "net/RateLimiter.h"

#include <algorithm>
#include <chrono>

namespace tovrin {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool TTokenBucket::Take(const TRateLimit& ALimit, int64_t ANowMs) {
  if (!FStarted) {
    FStarted = true;
    FTokens = ALimit.Burst;
    FStampMs = ANowMs;
  } else if (ANowMs > FStampMs) {
    // With the defaults, 300 ms at 5 a second regain 1.5 tokens; fractions are kept, so frequent
    // calls lose nothing.
    FTokens = std::min(ALimit.Burst,
                       FTokens + static_cast<double>(ANowMs - FStampMs) * ALimit.PerSecond / 1000);
    FStampMs = ANowMs;
  }
  if (FTokens < 1) return false;
  FTokens -= 1;
  return true;
}

TRateLimiter::TRateLimiter(const TRateLimit& ALimit, TMillisecondClock AClock)
    : FLimit(ALimit),
      FClock(AClock ? std::move(AClock) : TMillisecondClock(SteadyMilliseconds)),
      FBuckets(ALimit.MaxKeys) {}

bool TRateLimiter::Allow(const QString& AKey) {
  return FBuckets.Touch(AKey).Take(FLimit, FClock());
}

}  // namespace tovrin
