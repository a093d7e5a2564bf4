#pragma once
// /api/v1/history: the recorded series of one client or of the cluster, read from the history
// file (history/HistoryReader.h) and formatted as tovrin-ctl history formats them
// (history/HistoryJson.h).
//
//   ?address=IP:PORT   that client's ticks and hourly roll-ups; 404 when never recorded
//   (no address)       the cluster's counts per step
//   since=DURATION     how far back from now: a whole number of m, h or d, from 1m to 7d; 24h
//   step=SECONDS       the cluster's bucket, 10 s or more and at most 1,000 buckets in the
//                      range; by default the range / 144 rounded up to a whole minute (10
//                      minutes for 24 h)
//
// A client's samples are capped at kMaxSamples, the newest kept (the answer then carries
// "X-Tovrin-Truncated: samples"). Parsing is cheap and done on the server's thread; Answer
// reads the file and belongs on a thread where a read of a second does not stall anybody.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "cluster/ClientAddress.h"
#include "serve/RequestTarget.h"

namespace tovrin {

struct THistoryQuery {
  std::optional<TClientAddress> Client;
  int64_t SinceMs = 24 * 3600 * 1000;
  int64_t StepMs = 10 * 60 * 1000;
};

struct THistoryQueryResult {
  QString Error;  // empty: Query holds the request
  THistoryQuery Query;
};

struct THistoryAnswer {
  int Status = 200;  // 200, 404 or 503
  QByteArray Body;   // JSON for 200, a line of text otherwise
  bool Truncated = false;
};

inline constexpr int64_t kMaxHistorySinceMs = 7LL * 24 * 3600 * 1000;
inline constexpr int64_t kMaxHistoryBuckets = 1000;
inline constexpr size_t kMaxSamples = 20000;

THistoryQueryResult ParseHistoryQuery(const TRequestTarget& ATarget);

// AQuery over the file AFileName, for the period that ends at ANow (ms since the epoch).
THistoryAnswer AnswerHistory(const QString& AFileName, const THistoryQuery& AQuery, int64_t ANow);

}  // namespace tovrin
