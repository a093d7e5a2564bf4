#include "app/TableDump.h"

#include <QSaveFile>

namespace tovrin {

namespace {

// Works on its own copy and swaps character for character, so a "\r\n" becomes two blanks.
QString OneLine(QString text) {
  for (QChar& c : text)
    if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
      c = QLatin1Char(' ');
  return text;
}

}  // namespace

QString TableDumpText(const TClientTableModel& model) {
  QString text;
  for (int row = 0; row < model.rowCount(); ++row) {
    text += model.IsChecked(row) ? QLatin1Char('1') : QLatin1Char('0');
    for (int column = 0; column < kDesignedColumns; ++column)
      text += QLatin1Char('\t') + OneLine(model.CellText(row, column));
    text += model.IsResponding(row) ? QStringLiteral("\tresponding\n")
                                    : QStringLiteral("\tnot-responding\n");
  }
  return text;
}

bool WriteTableDump(const QString& fileName, const TClientTableModel& model) {
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(TableDumpText(model).toUtf8());
  // commit also fails after a failed write, since QSaveFile remembers the error; that is why the
  // result of write is not looked at.
  return file.commit();
}

}  // namespace tovrin
