#pragma once
// A client's health, computed on the fly from its recorded ticks of the last hour:
//   last answer's age: from the last responding tick (seconds before ANow);
//   answer time median and 95th percentile (nearest rank), sum and count over the ticks of the
//   last hour that carry one;
//   loss: the ticks at which it did not respond, in percent of the ticks recorded;
//   stalled: a job is shown and it and its position have not changed for AStallMinutes, as far
//   back as the ticks reach (unknown while they reach back less);
//   clock skew: from the time stamps of signed answers, which the ticks do not carry yet: always
//   unknown here.
// Each figure is empty where the ticks do not tell it.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "history/HistoryTypes.h"

namespace tovrin {

struct TClientHealth {
  std::optional<double> LastAnswerSeconds;
  std::optional<int32_t> AnswerMsP50;
  std::optional<int32_t> AnswerMsP95;
  int64_t AnswerMsSum = 0;
  int32_t AnswerCount = 0;
  std::optional<double> LossPercent;
  std::optional<bool> Stalled;
  std::optional<double> ClockSkewSeconds;
};

// ASamples in time order, reaching back an hour or AStallMinutes, whichever is longer; the
// answer figures take the last hour's.
TClientHealth HealthFromSamples(const std::vector<THistorySample>& ASamples, int64_t ANow,
                                int32_t AStallMinutes);

// The health of each of AClients, in order, from the history file AFileName at ANow (ms since
// the epoch); a client never recorded has every figure empty. Throws EHistoryUnavailable when
// the file cannot be read.
std::vector<TClientHealth> ReadClientHealth(const QString& AFileName,
                                            const std::vector<TClientAddress>& AClients,
                                            int64_t ANow, int32_t AStallMinutes);

}  // namespace tovrin
