#pragma once
// TDocWalker drives a document reader through the reads of a schema and hands every value to a
// sink: a dump prints them, a copy writes them to another document. A failed read becomes an
// EDocumentError that carries the reader's message and where it happened.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <variant>
#include <vector>

#include "docio/ReadWriteInterfaces.h"
#include "platform/Exceptions.h"
#include "tools/doc/DocForm.h"
#include "tools/doc/DocSchema.h"

namespace tovrin {

// integer, int64, double, boolean, string (also the header), strings, stream or blob bytes.
using TDocValue = std::variant<int32_t, int64_t, double, bool, QString, QStringList, QByteArray>;

class TDocSink {
 public:
  virtual ~TDocSink() = default;
  // From here on the document's strings are one byte per character (binary form only).
  virtual void AnsiStrings(bool /*Ansi*/) {}
  // Entry is the schema's statement; Head the head the document holds.
  virtual void StartSection(const TSchemaEntry& Entry, const QString& Head) = 0;
  virtual void EndSection() = 0;
  // DisplayName is Entry.Name, or the automatic name it stands for.
  virtual void Item(const TSchemaEntry& Entry, const QString& DisplayName, const TDocValue& Value) = 0;
};

// A read that failed: Reason is the reader's message, Where the section path, the statement and
// the place in the document (byte offset or line) at which the failed read began.
class EDocumentError : public Exception {
 public:
  EDocumentError(const QString& Reason, const QString& Where);
  const QString& Reason() const { return FReason; }
  const QString& Where() const { return FWhere; }

 private:
  QString FReason;
  QString FWhere;
};

class TDocWalker {
 public:
  // BinStream is the stream the binary reader reads, for offsets (null for the other forms);
  // DocumentBytes the size of the whole document, which bounds the blobs worth reading.
  TDocWalker(IReader& Reader, TDocForm Form, TStream* BinStream, int64_t DocumentBytes);

  // Reads the whole document; after the last read nothing may be left. Throws EDocumentError;
  // exceptions of the sink pass through.
  void Walk(const TSchema& Schema, TDocSink& Sink);

 private:
  void WalkEntries(const std::vector<TSchemaEntry>& Entries, TDocSink& Sink);
  void WalkSection(const TSchemaEntry& Entry, TDocSink& Sink);
  QString EnterAnsiSection(const TSchemaEntry& Entry, TDocSink& Sink);
  TDocValue ReadItem(const TSchemaEntry& Entry);
  // The lines of the text form that a read of Entry takes.
  int64_t TextLines(const TSchemaEntry& Entry, const TDocValue& Value) const;
  QString AutomaticName(const TSchemaEntry& Entry);
  void NoteStart();
  [[noreturn]] void Fail(const QString& Reason, const TSchemaEntry* Entry) const;
  QString Where(const TSchemaEntry* Entry) const;

  IReader& FReader;
  TDocForm FForm;
  TStream* FBinStream;
  int64_t FDocumentBytes;
  int64_t FStart = 0;     // where the current read began: byte offset, or text line number
  int64_t FTextLine = 0;  // lines of the text form consumed
  bool FAnsi = false;     // the binary reader reads strings one byte per character
  QStringList FPath;  // the names of the open sections
  std::vector<int> FCounters{0};  // automatic-name counters, innermost last
};

}  // namespace tovrin
