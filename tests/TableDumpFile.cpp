#include "tests/TableDumpFile.h"

#include <QFile>

namespace tovrin {

std::vector<TTableRow> ReadTableDump(const QString& AFileName) {
  std::vector<TTableRow> rows;
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) return rows;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
    const QStringList fields = line.split(QLatin1Char('\t'));
    // A newline at the end of the file leaves one empty string, which splits into a single field
    // and is dropped here.
    if (fields.size() != 8) continue;
    rows.push_back({fields.first() == QLatin1String("1"), fields.mid(1, 6),
                    fields.last() == QLatin1String("responding")});
  }
  return rows;
}

}  // namespace tovrin
