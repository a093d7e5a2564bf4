/*
 * Keeps a bounded history of sent commands and finds those that went to one client by a binary
 * search in each entry's sorted targets.
 */
#include "app/SentCommandLog.h"

#include <algorithm>
#include <tuple>

namespace tovrin {

namespace {

// Sorting and searching must use this same order.
bool Before(const TClientAddress& a, const TClientAddress& b) {
  return std::tie(a.IP, a.Port) < std::tie(b.IP, b.Port);
}

}  // namespace

void TSentCommandLog::Add(const TSentCommand& command, const QDateTime& sent) {
  TEntry entry{sent, command.Command, command.Param, command.Targets};
  std::sort(entry.Targets.begin(), entry.Targets.end(), Before);
  FTargets += entry.Targets.size();
  FEntries.push_back(std::move(entry));
  // The newest entry stays even when it alone exceeds kTargets, so an entry with 600000 targets is
  // kept by itself.
  while (FEntries.size() > 1 && (FEntries.size() > kCommands || FTargets > kTargets)) {
    FTargets -= FEntries.front().Targets.size();
    FEntries.pop_front();
  }
}

std::vector<const TSentCommandLog::TEntry*> TSentCommandLog::SentTo(
    const TClientAddress& client) const {
  std::vector<const TEntry*> found;
  for (const TEntry& entry : FEntries)
    if (std::binary_search(entry.Targets.begin(), entry.Targets.end(), client, Before))
      found.push_back(&entry);
  return found;
}

}  // namespace tovrin
