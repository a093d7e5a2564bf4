#pragma once
// The history's series as JSON, the one form that tovrin-ctl history --format json prints and
// that tovrin-serve serves.
//
// Clients: one array of objects {name, ip, port, samples: [{time, state, answer_ms, jobs_done,
// current_job_pos, job_queue_length}], hours: [{time, ticks, responding_ticks, answer_ms_min,
// answer_ms_mean, answer_ms_max, jobs_done, job_queue_max}]}.
// The cluster: {from, to, step_seconds, buckets: [{time, ticks, responding_min, responding_max,
// responding_mean, not_responding_max, dropped, jobs_done}]}, a bucket without ticks all zero.
// Unknown values are null, times RFC 3339 in UTC with milliseconds.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "history/HistoryReader.h"

namespace tovrin {

struct TClientHistory {
  THistoryClient Client;
  std::vector<THistorySample> Samples;
  std::vector<THourRollup> Hours;
};

// A time of the history (ms since the epoch) as the JSON gives it.
QString HistoryTimeText(int64_t AMs);
// "responding" or "not_responding".
QString HistoryStateText(THistoryState AState);

QByteArray FormatHistoryJson(const std::vector<TClientHistory>& AClients);
// ABuckets as ClusterSummary(AFrom, ATo, AStepMs) gave them.
QByteArray FormatClusterHistoryJson(const std::vector<TClusterBucket>& ABuckets, int64_t AFrom,
                                    int64_t ATo, int64_t AStepMs);

}  // namespace tovrin
