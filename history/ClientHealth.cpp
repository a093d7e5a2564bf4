/*
 * Reduces a client's recorded ticks to health figures. ReadClientHealth finds each address's id
 * through one shared reader, fetches its samples and passes them to HealthFromSamples. That makes
 * a forward pass for the answer and loss figures, then a backward one for the stall. Only the
 * forward pass is cut to the last hour, since a stall may reach further back.
 */
#include "history/ClientHealth.h"

#include <QHash>
#include <algorithm>
#include <cmath>

#include "history/HistoryReader.h"

namespace tovrin {

namespace {

// Reorders AValues, which must not be empty: the clamp needs an upper bound of at least 1. For 10
// values, 0.95 gives ceil(9.5) = 10, so index 9; 0.50 gives index 4.
int32_t NearestRank(std::vector<int32_t>& AValues, double AQuantile) {
  const auto rank = size_t(std::ceil(AQuantile * double(AValues.size())));
  const size_t at = std::clamp<size_t>(rank, 1, AValues.size()) - 1;
  std::nth_element(AValues.begin(), AValues.begin() + std::ptrdiff_t(at), AValues.end());
  return AValues[at];
}

}  // namespace

TClientHealth HealthFromSamples(const std::vector<THistorySample>& ASamples, int64_t ANow,
                                int32_t AStallMinutes) {
  TClientHealth health;
  const int64_t from = ANow - kHistoryHourMs;
  std::vector<int32_t> answers;
  int32_t ticks = 0, missed = 0;
  for (const THistorySample& s : ASamples) {
    if (s.Time < from || s.Time > ANow) continue;
    ++ticks;
    if (s.State == hsNotResponding) {
      ++missed;
      continue;
    }
    // Overwritten at each responding tick, so the time order of ASamples leaves the latest one's
    // age.
    health.LastAnswerSeconds = double(ANow - s.Time) / 1000.0;
    if (s.AnswerMs >= 0) answers.push_back(s.AnswerMs);
  }
  if (ticks > 0) health.LossPercent = 100.0 * missed / ticks;
  health.AnswerCount = int32_t(answers.size());
  for (const int32_t ms : answers) health.AnswerMsSum += ms;
  if (!answers.empty()) {
    health.AnswerMsP50 = NearestRank(answers, 0.50);
    health.AnswerMsP95 = NearestRank(answers, 0.95);
  }
  if (!ASamples.empty()) {
    const THistorySample& last = ASamples.back();
    if (last.CurrentJob.isEmpty()) {
      health.Stalled = false;
    } else {
      // The oldest tick from which on job and position stayed as they are now.
      int64_t sameSince = last.Time;
      // Stops at the first difference, so an earlier spell with the same job and position does not
      // count.
      for (auto it = ASamples.rbegin(); it != ASamples.rend(); ++it) {
        if (it->CurrentJob != last.CurrentJob || it->CurrentJobPos != last.CurrentJobPos) break;
        sameSince = it->Time;
      }
      // Not long enough yet is known only when the ticks show the last change.
      if (ANow - sameSince >= int64_t(AStallMinutes) * 60000)
        health.Stalled = true;
      else if (sameSince > ASamples.front().Time)
        health.Stalled = false;
    }
  }
  return health;
}

std::vector<TClientHealth> ReadClientHealth(const QString& AFileName,
                                            const std::vector<TClientAddress>& AClients,
                                            int64_t ANow, int32_t AStallMinutes) {
  std::vector<TClientHealth> health(AClients.size());
  THistoryReader reader(AFileName);
  QHash<TClientAddress, int64_t> ids;
  for (const THistoryClient& c : reader.Clients()) ids.insert(c.Address, c.Id);
  // With 15 minutes the hour wins; with 90 it is 5,400,000 ms. Widening before the multiplication
  // keeps large values from overflowing.
  const int64_t back = std::max<int64_t>(kHistoryHourMs, int64_t(AStallMinutes) * 60000);
  for (size_t i = 0; i < AClients.size(); ++i) {
    const auto id = ids.constFind(AClients[i]);
    if (id != ids.constEnd())
      health[i] =
          HealthFromSamples(reader.Samples(*id, ANow - back, ANow + 1), ANow, AStallMinutes);
  }
  return health;
}

}  // namespace tovrin
