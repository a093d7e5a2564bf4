#pragma once
// TLogLimiter: log lines limited per source, so that a flood from one address (or from many
// forged ones) cannot flood the log. Each source has a token bucket (TRateLimiter's rule); the
// lines over its limit are counted, and their number is written later as one summary line:
// before the source's next line that is let through, or by DueSummaries once the first of them
// is SummaryIntervalMs old. Sources beyond MaxKeys are forgotten, least recently heard first;
// what they had suppressed goes into one summary of its own.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "net/LruTable.h"
#include "net/RateLimiter.h"

namespace tovrin {

struct TLogLimit {
  TRateLimit Rate;
  int64_t SummaryIntervalMs = 10000;
};

class TLogLimiter {
 public:
  // An empty clock is the system's monotonic clock.
  explicit TLogLimiter(const TLogLimit& ALimit = {}, TMillisecondClock AClock = {});

  // The lines to write for ALine from ASource: none while the source is over its limit (the
  // line is counted), else ALine, preceded by the summary of what was suppressed since.
  QStringList Admit(const QString& ASource, const QString& ALine);
  // The same with a line made only when it is let through: a flood costs no formatting.
  QStringList Admit(const QString& ASource, const std::function<QString()>& ALine);
  // The summaries that are due: of each source whose first suppressed line is SummaryIntervalMs
  // old, and of the sources forgotten with lines suppressed. Their counts start again at 0.
  QStringList DueSummaries();
  int32_t SourceCount() const { return FSources.Count(); }
  // True while lines are counted that no summary has told of yet.
  bool Suppressing() const { return FUnreported > 0; }

  // "<source>: <count> lines suppressed".
  static QString SummaryLine(const QString& ASource, int64_t ACount);
  // "<count> lines suppressed from <sources> other sources".
  static QString ForgottenSummaryLine(int64_t ACount, int64_t ASources);

 private:
  struct TSource {
    TTokenBucket Bucket;
    int64_t Suppressed = 0;
    int64_t FirstSuppressedMs = 0;
  };

  TLogLimit FLimit;
  TMillisecondClock FClock;
  TLruTable<QString, TSource> FSources;
  int64_t FForgottenLines = 0;
  int64_t FForgottenSources = 0;
  int64_t FUnreported = 0;  // suppressed lines not yet in a summary, forgotten ones included
};

}  // namespace tovrin
