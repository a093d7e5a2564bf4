#pragma once
// The columns of the client table, in order: the field each shows (roster/ClientFields.h, by
// its name), the designed widths and the layout values under which the window stores each
// width; and the window's caption of a field.
//
// The first kDesignedColumns are the designed view (name to location, by computing power), shown
// by default and stored as "COL0" to "COL5". The columns after them are hidden until the operator
// shows them; each is stored under its field's name ("Width.address", "Shown.address"), so that a
// column added later never takes another's stored width.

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
  // Hidden by default.
  ccAddress,
  ccCores,
  ccJobQueueLength,
  ccState,
  ccVerified,
  ccLastAnswer,
  ccPendingCommand,
  ccCount
};

inline constexpr int kDesignedColumns = ccExeLocation + 1;

struct TClientColumnInfo {
  const char* Key;  // the name of the field it shows (roster/ClientFields.h)
  int Width;        // designed width in pixels
  bool Numeric;     // sorts by number (the address: by its IPv4 number, then port), not by text
};

inline constexpr TClientColumnInfo kClientColumns[ccCount] = {
    {"name", 100, false},           {"cpu_mhz", 75, true},   {"os_version", 120, false},
    {"current_job", 100, false},    {"jobs_done", 75, true}, {"exe_location", 150, false},
    {"address", 120, true},         {"cores", 50, true},     {"job_queue_length", 70, true},
    {"state", 80, false},           {"verified", 60, false}, {"last_answer", 90, true},
    {"pending_command", 70, false},
};

inline QString ColumnKey(int AColumn) { return QString::fromLatin1(kClientColumns[AColumn].Key); }

// The column of that key; -1 for none.
inline int ColumnOfKey(const QString& AKey) {
  for (int column = 0; column < ccCount; ++column)
    if (AKey == QLatin1String(kClientColumns[column].Key)) return column;
  return -1;
}

// The window's caption of the field of that name; empty for a field the window has none for.
QString FieldCaption(QStringView AField);

// The name of the layout value that holds the width of AColumn.
inline QString ColumnLayoutValue(int AColumn) {
  return AColumn < kDesignedColumns ? QStringLiteral("COL%1").arg(AColumn)
                                    : QStringLiteral("Width.") + ColumnKey(AColumn);
}

// The name of the layout value that says whether AColumn is shown.
inline QString ColumnShownValue(int AColumn) {
  return QStringLiteral("Shown.") + ColumnKey(AColumn);
}

}  // namespace tovrin
