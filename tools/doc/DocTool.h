#pragma once
// tovrin-doc: dump, check, convert a structured document and guess its schema. The program's
// whole logic, so that tests run it in process.

#include <QStringList>
#include <QTextStream>

namespace tovrin {

// Exit codes.
inline constexpr int kDocOk = 0;
inline constexpr int kDocDamaged = 1;  // the document is damaged or does not match the schema
inline constexpr int kDocUsage = 2;    // bad arguments or a malformed schema
inline constexpr int kDocFile = 3;     // a file cannot be opened or written

// Runs one command; Arguments begin with the program name. Never exits the process.
int RunDocTool(const QStringList& Arguments, QTextStream& Out, QTextStream& Err);

}  // namespace tovrin
