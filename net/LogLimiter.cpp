#include "net/LogLimiter.h"

namespace tovrin {

TLogLimiter::TLogLimiter(const TLogLimit& ALimit, TMillisecondClock AClock)
    : FLimit(ALimit),
      FClock(AClock ? std::move(AClock) : TMillisecondClock(SteadyMilliseconds)),
      FSources(ALimit.Rate.MaxKeys) {}

QString TLogLimiter::SummaryLine(const QString& ASource, int64_t ACount) {
  // Both values go in one arg call, so a "%2" within the source's text is not replaced.
  return QStringLiteral("%1: %2 lines suppressed").arg(ASource, QString::number(ACount));
}

QString TLogLimiter::ForgottenSummaryLine(int64_t ACount, int64_t ASources) {
  return QStringLiteral("%1 lines suppressed from %2 other sources")
      .arg(QString::number(ACount), QString::number(ASources));
}

QStringList TLogLimiter::Admit(const QString& ASource, const QString& ALine) {
  return Admit(ASource, [&ALine] { return ALine; });
}

QStringList TLogLimiter::Admit(const QString& ASource, const std::function<QString()>& ALine) {
  const int64_t now = FClock();
  TSource& source = FSources.Touch(ASource, [this](const QString&, const TSource& dropped) {
    if (dropped.Suppressed == 0) return;
    FForgottenLines += dropped.Suppressed;
    ++FForgottenSources;
  });
  if (!source.Bucket.Take(FLimit.Rate, now)) {
    if (source.Suppressed++ == 0) source.FirstSuppressedMs = now;
    ++FUnreported;
    return {};
  }
  QStringList lines;
  if (source.Suppressed > 0) {
    lines << SummaryLine(ASource, source.Suppressed);
    FUnreported -= source.Suppressed;
    source.Suppressed = 0;
  }
  lines << ALine();
  return lines;
}

QStringList TLogLimiter::DueSummaries() {
  const int64_t now = FClock();
  QStringList lines;
  FSources.ForEach([&](const QString& key, TSource& source) {
    if (source.Suppressed == 0 || now - source.FirstSuppressedMs < FLimit.SummaryIntervalMs) return;
    lines << SummaryLine(key, source.Suppressed);
    FUnreported -= source.Suppressed;
    source.Suppressed = 0;
  });
  // Forgotten sources have no start time left, so their summary doesn't wait for the interval.
  if (FForgottenLines > 0) {
    lines << ForgottenSummaryLine(FForgottenLines, FForgottenSources);
    FUnreported -= FForgottenLines;
    FForgottenLines = 0;
    FForgottenSources = 0;
  }
  return lines;
}

}  // namespace tovrin
