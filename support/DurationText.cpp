/*
 * Turns a typed duration into milliseconds: strips one unit letter, scales the number to seconds,
 * checks the range and rounds.
 */
#include "support/DurationText.h"

#include <QList>
#include <QPair>
#include <cmath>

namespace tovrin {

std::optional<int64_t> ParseDuration(const QString& AText) {
  static const QList<QPair<QChar, double>> units = {{QLatin1Char('s'), 1.0},
                                                    {QLatin1Char('m'), 60.0},
                                                    {QLatin1Char('h'), 3600.0},
                                                    {QLatin1Char('d'), 86400.0}};
  QString number = AText.trimmed();
  double unit = 1.0;
  for (const auto& [suffix, seconds] : units)
    if (number.endsWith(suffix)) {
      number.chop(1);
      unit = seconds;
      break;
    }
  bool ok = false;
  const double value = number.toDouble(&ok) * unit;
  // The range test is negated so that NaN, which fails both comparisons, is refused too. "1.5h"
  // gives 5400 seconds and returns 5400000.
  if (!ok || !(value > 0 && value <= 366 * 86400.0)) return std::nullopt;
  return int64_t(std::llround(value * 1000.0));
}

}  // namespace tovrin
