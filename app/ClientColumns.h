#pragma once
// The columns of the client table, in order: the field each shows (roster/ClientFields.h), the
// designed widths and the layout values "COL0" to "COL5" under which the window stores each
// width; and the window's caption of a field.

#include <QString>
#include <QStringView>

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

// The name of the field each column shows.
inline constexpr const char* kColumnFields[ccCount] = {"name",        "cpu_mhz",   "os_version",
                                                       "current_job", "jobs_done", "exe_location"};

// The window's caption of the field of that name; empty for a field the window has none for.
QString FieldCaption(QStringView AField);

// The name of the layout value that holds the width of AColumn.
inline QString ColumnLayoutValue(int AColumn) { return QStringLiteral("COL%1").arg(AColumn); }

}  // namespace tovrin
