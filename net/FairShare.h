#pragma once
// TFairShare: a total limit of events (answers, restarts) that one crowd of sources cannot take
// from another. While the total's bucket has tokens, every source is let through; once others
// have used it up, a source still is while it stays within its share: the total's rate divided
// between the sources heard in this slot or the last (whichever are more), a new source
// starting with nothing. And a steady source, let through in every slot of
// the last minute (a console asks each client once a tick), keeps a few events a slot whatever
// the others do, the longest-steady first, as many as the total's rate pays for: a crowd of
// forged sources that appears later cannot push out the console that was there before it.
//
// So the events let through stay within twice the total (the bucket's, and the shares that sum
// to its rate) plus what the steady sources keep (at most the rate again). Window thread (or the
// agent's thread) only.

#include <QString>
#include <cstdint>

#include "net/LruTable.h"
#include "net/RateLimiter.h"

namespace tovrin {

struct TFairShareLimit {
  TRateLimit Total{50, 20, 1};
  // Sources remembered; the least recently heard is forgotten first.
  int32_t MaxSources = 4096;
  int64_t SlotMs = 10000;
  // Slots in a row a source must have been let through in to count as steady.
  int32_t SteadySlots = 6;
  // What a steady source keeps each slot.
  int32_t SteadyPerSlot = 3;
};

class TFairShare {
 public:
  // An empty clock is the system's monotonic clock.
  explicit TFairShare(const TFairShareLimit& ALimit = {}, TMillisecondClock AClock = {});

  // Whether one more event of ASource is let through now; counts it when it is.
  bool Allow(const QString& ASource);

 private:
  struct TSource {
    int64_t HeardSlot = -1;
    int64_t LetThroughSlot = -1;  // the last slot it was let through in
    int64_t RunStartSlot = -1;    // the first of the slots in a row it was let through in
    int32_t InSlot = 0;           // let through in LetThroughSlot
    bool Kept = false;            // among the steady sources that keep their events this slot
    double ShareTokens = 0;
    int64_t ShareStampMs = -1;
  };
  void StartSlot(int64_t ASlot);
  bool TakeShare(TSource& ASource, int64_t ANowMs) const;
  void LetThrough(TSource& ASource, int64_t ASlot);

  TFairShareLimit FLimit;
  TMillisecondClock FClock;
  TTokenBucket FTotal;
  TLruTable<QString, TSource> FSources;
  int64_t FSlot = -1;
  int32_t FHeardLastSlot = 0;
  int32_t FHeardThisSlot = 0;
};

}  // namespace tovrin
