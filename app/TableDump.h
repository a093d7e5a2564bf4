#pragma once
// The table as text, for watching a running console from outside: one line per row, the check
// mark ("1" or "0"), the six cell texts and the client's state ("responding" or
// "not-responding"), separated by tabs. Tabs and line breaks inside a text become blanks, so
// that a row stays one line.

#include <QString>

#include "app/ClientTableModel.h"

namespace tovrin {

QString TableDumpText(const TClientTableModel& model);
// Replaces `fileName` atomically (a temporary file beside it, then a rename) with the model's
// rows in UTF-8. False when the file cannot be written; the old file then stays.
bool WriteTableDump(const QString& fileName, const TClientTableModel& model);

}  // namespace tovrin
