/*
 * Keeps one pair of separators for the process; getters and setters all go through Settings(),
 * whose static is filled by whichever call comes first.
 */
#include "platform/FormatSettings.h"

#include <QLocale>

namespace tovrin {

namespace {

struct TFormatSettings {
  QChar decimalSeparator;
  QChar thousandSeparator;
};

// Keeps only the first UTF-16 unit of the text; an empty separator becomes the fallback.
QChar FirstOf(const QString& text, QChar fallback) { return text.isEmpty() ? fallback : text[0]; }

TFormatSettings& Settings() {
  static TFormatSettings settings = [] {
    const QLocale locale = QLocale::system();
    return TFormatSettings{FirstOf(locale.decimalPoint(), QLatin1Char('.')),
                           FirstOf(locale.groupSeparator(), QLatin1Char(','))};
  }();
  return settings;
}

}  // namespace

QChar DecimalSeparator() { return Settings().decimalSeparator; }
void SetDecimalSeparator(QChar separator) { Settings().decimalSeparator = separator; }
QChar ThousandSeparator() { return Settings().thousandSeparator; }
void SetThousandSeparator(QChar separator) { Settings().thousandSeparator = separator; }

}  // namespace tovrin
