#pragma once
// Running tovrin-doc in process and writing documents through the library, for the tool's tests.

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

#include "docio/L_ReadWriteFactory.h"
#include "tools/doc/DocTool.h"

namespace tovrin {

struct TDocRun {
  int Code = -1;
  QString Out;
  QString Err;
};

inline TDocRun RunDoc(QStringList Arguments) {
  TDocRun run;
  QTextStream out(&run.Out);
  QTextStream err(&run.Err);
  Arguments.prepend(QStringLiteral("tovrin-doc"));
  run.Code = RunDocTool(Arguments, out, err);
  out.flush();
  err.flush();
  return run;
}

// Writes a document with the back-end the factories choose for Path's extension. The function
// learns whether the writer is binary, the one form with ANSI strings.
using TDocWriteFn = std::function<void(IWriter&, bool Binary)>;

inline void WriteDocument(const QString& Path, bool Binary, const TDocWriteFn& Write) {
  std::shared_ptr<IWriter> writer = TWriterFactory::CreateFromFile(Path);
  Write(*writer, Binary);
  writer->Flush();
}

}  // namespace tovrin
