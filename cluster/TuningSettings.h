#pragma once
// The range of every number setting that tunes the console and its tools, in one table, and
// the one rule for a stored value outside it: above the maximum gives the maximum, below the
// minimum the default, each with a line naming the key, the value and the range.

#include <QString>
#include <cstdint>
#include <functional>
#include <span>

namespace tovrin {

struct TTuningRange {
  const char* Key;  // the value's name in the settings key
  int32_t Minimum;
  int32_t Maximum;
  int32_t Default;
};

// "DefaultPort" (the first of the console's ten ports), "DropAfterMissedTicks",
// "SendBytesPerDrain" (at least the largest datagram, or none would ever leave), "RetryAfterMs",
// "RetriesPerTick", "SilentRetriesPerTick".
std::span<const TTuningRange> TuningRanges();
// The row of AKey; null when it is none of them.
const TTuningRange* TuningRange(const QString& AKey);

// The value to use for AStored: itself within the range, else as the rule says, ALog getting
// "The setting KEY=VALUE is above its range (MIN to MAX); MAX is used." (or "below ...; DEFAULT
// is used.").
int32_t TunedValue(const TTuningRange& ARange, int32_t AStored,
                   const std::function<void(const QString&)>& ALog);

}  // namespace tovrin
