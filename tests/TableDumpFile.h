#pragma once
// The console's table as it writes it to the file named by TOVRIN_TABLE_DUMP after every
// refill: one line per row, the check mark ("1" or "0"), the six cell texts and the client's
// state ("responding" or "not-responding"), tab-separated.

#include <QString>
#include <QStringList>
#include <vector>

namespace tovrin {

struct TTableRow {
  bool Checked = false;
  QStringList Cells;  // name, CPU speed, OS, current job, jobs done, location
  bool Responding = true;
  const QString& Name() const { return Cells.at(0); }
};

// The rows of the file; empty when it is missing. Lines that are not rows are left out.
std::vector<TTableRow> ReadTableDump(const QString& AFileName);

}  // namespace tovrin
