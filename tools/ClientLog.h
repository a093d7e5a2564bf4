#pragma once
// The client's log: one line per event on standard error, in English, stamped with the time.

#include <QString>

#include "support/PrintableText.h"

namespace tovrin {

// Writes "hh:mm:ss.zzz tovrin-client: <Line>" and a line break with one write; never throws.
void ClientLog(const QString& Line);

}  // namespace tovrin
