#pragma once
// The columns of the client table, in order: what the model shows, the designed widths and the
// layout values "COL0" to "COL5" under which the window stores each width.

#include <QString>

namespace tovrin {

enum TClientColumn {
  ccName,
  ccCPUSpeed,
  ccOSVersion,
  ccCurrentJob,
  ccJobsDone,
  ccExeLocation,
  ccCount
};

inline constexpr int kDesignedColumnWidths[ccCount] = {100, 75, 120, 100, 75, 150};

// The name of the layout value that holds the width of AColumn.
inline QString ColumnLayoutValue(int AColumn) { return QStringLiteral("COL%1").arg(AColumn); }

}  // namespace tovrin
