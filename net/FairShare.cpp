#include "net/FairShare.h"

#include <algorithm>
#include <vector>

namespace tovrin {

TFairShare::TFairShare(const TFairShareLimit& ALimit, TMillisecondClock AClock)
    : FLimit(ALimit),
      FClock(AClock ? std::move(AClock) : TMillisecondClock(SteadyMilliseconds)),
      FSources(ALimit.MaxSources) {}

void TFairShare::StartSlot(int64_t ASlot) {
  // Once a slot: who was heard, and which steady sources keep their events, oldest run first.
  FHeardLastSlot = FSlot == ASlot - 1 ? FHeardThisSlot : 0;
  FHeardThisSlot = 0;
  FSlot = ASlot;
  std::vector<std::pair<int64_t, TSource*>> steady;
  FSources.ForEach([&](const QString&, TSource& source) {
    source.Kept = false;
    const bool unbroken = source.LetThroughSlot >= ASlot - 1;
    if (unbroken && ASlot - source.RunStartSlot >= FLimit.SteadySlots)
      steady.emplace_back(source.RunStartSlot, &source);
  });
  const auto affordable =
      static_cast<size_t>(std::max<double>(0, FLimit.Total.PerSecond * double(FLimit.SlotMs) /
                                                  1000 / std::max(FLimit.SteadyPerSlot, 1)));
  const size_t kept = std::min(affordable, steady.size());
  std::partial_sort(steady.begin(), steady.begin() + static_cast<qsizetype>(kept), steady.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < kept; ++i) steady[i].second->Kept = true;
}

bool TFairShare::TakeShare(TSource& ASource, int64_t ANowMs) const {
  // Shared between the sources of this slot and the last, whichever are more, so that a crowd
  // arriving in one slot is not given the rate each.
  const double rate = FLimit.Total.PerSecond / std::max({FHeardLastSlot, FHeardThisSlot, 1});
  // A new source starts with nothing: a crowd of new ones gets no burst of shares.
  if (ASource.ShareStampMs >= 0 && ANowMs > ASource.ShareStampMs)
    ASource.ShareTokens =
        std::min(1.0, ASource.ShareTokens + double(ANowMs - ASource.ShareStampMs) * rate / 1000);
  ASource.ShareStampMs = std::max(ASource.ShareStampMs, ANowMs);
  if (ASource.ShareTokens < 1) return false;
  ASource.ShareTokens -= 1;
  return true;
}

void TFairShare::LetThrough(TSource& ASource, int64_t ASlot) {
  if (ASource.LetThroughSlot < ASlot - 1) ASource.RunStartSlot = ASlot;
  if (ASource.LetThroughSlot != ASlot) ASource.InSlot = 0;
  ASource.LetThroughSlot = ASlot;
  ++ASource.InSlot;
}

bool TFairShare::Allow(const QString& ASource) {
  const int64_t now = FClock();
  const int64_t slot = now / std::max<int64_t>(FLimit.SlotMs, 1);
  if (slot != FSlot) StartSlot(slot);
  TSource& source = FSources.Touch(ASource);
  if (source.HeardSlot != slot) ++FHeardThisSlot;
  source.HeardSlot = slot;
  const bool kept =
      source.Kept && (source.LetThroughSlot != slot || source.InSlot < FLimit.SteadyPerSlot);
  // The share is spent by every event, so that a source living off the total has none left.
  const bool share = TakeShare(source, now);
  if (!kept && !FTotal.Take(FLimit.Total, now) && !share) return false;
  LetThrough(source, slot);
  return true;
}

}  // namespace tovrin
