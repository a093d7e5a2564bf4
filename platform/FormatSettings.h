#pragma once
// The process-wide regional number settings: decimal and thousands separator, taken from
// QLocale::system() on first use and settable afterwards. Not locked: callers share one thread.

#include <QChar>

namespace tovrin {

QChar DecimalSeparator();
void SetDecimalSeparator(QChar separator);
QChar ThousandSeparator();
void SetThousandSeparator(QChar separator);

}  // namespace tovrin
