#pragma once
// A schema: the reads a program makes of a structured document, in order. A document stores no
// kinds (the binary form stores no names either), so the schema is what gives its bytes a
// meaning. The text form, one statement a line:
//
//   schema     = { line }
//   line       = indentation [ statement ] [ "#" comment ] end-of-line
//   indentation= two spaces per level of nesting; a tab in it is refused
//   statement  = "header"                          the file header
//              | "section" [ NAME ]                 a section; its content on the lines below,
//              | "ansi" HEAD [ NAME ]               one level deeper; "ansi": read ANSI-safe,
//                                                   entered only when its head is HEAD
//              | KIND [ NAME ]                      KIND: integer int64 double boolean string
//              | "blob" SIZE [ NAME ]               strings stream; SIZE: 0 .. 2147483647
//   NAME, HEAD = a bare word (no blank, '"' or '#') or a quoted text "..." in which a
//                backslash stands before each " and each backslash of the text
//
// A missing or empty NAME is an automatic item name ("Item" and a per-section counter); for a
// section it is the empty name. A section ends where the indentation goes back. Blank and
// comment-only lines may stand anywhere. The schema file is UTF-8.

#include <QString>
#include <QTextStream>
#include <cstdint>
#include <vector>

#include "platform/Exceptions.h"

namespace tovrin {

enum class TSchemaKind {
  Header,
  Section,
  AnsiSection,
  Integer,
  Int64,
  Double,
  Boolean,
  String,
  Strings,
  Stream,
  Blob,
};

struct TSchemaEntry {
  TSchemaKind Kind = TSchemaKind::String;
  QString Name;                        // item or section name; empty: automatic item name
  QString Head;                        // AnsiSection: the head it must carry
  int32_t BlobSize = 0;                // Blob
  int Line = 0;                        // its line in the schema text; 0 when made in code
  std::vector<TSchemaEntry> Children;  // sections only

  bool IsSection() const {
    return Kind == TSchemaKind::Section || Kind == TSchemaKind::AnsiSection;
  }
};

using TSchema = std::vector<TSchemaEntry>;

// A malformed schema; the message begins with "line N: ".
class ESchemaError : public Exception {
 public:
  ESchemaError(int Line, const QString& Reason);
  int Line() const { return FLine; }

 private:
  int FLine;
};

// The statements a schema may hold unless the caller allows more. An entry costs about ten
// times its line of text, so the limit bounds what a schema, given or guessed, can take.
constexpr size_t kDefaultMaxSchemaEntries = 1000000;

// Throws ESchemaError at the first malformed line, and at the line of the statement past
// MaxEntries.
TSchema ParseSchema(const QString& Text, size_t MaxEntries = kDefaultMaxSchemaEntries);
// The text form, which ParseSchema reads back to the same schema (line numbers aside).
QString FormatSchema(const TSchema& Schema);
// The same text, written to Out as it is made.
void FormatSchema(const TSchema& Schema, QTextStream& Out);
// Text to Out in pieces: a stream copies what it is given whole before it encodes it, so a long
// text given whole would cost the stream twice its size.
void WriteInPieces(QTextStream& Out, QStringView Text);
// The keyword of a kind ("integer", "blob", "section", ...).
QString SchemaKeyword(TSchemaKind Kind);
// Name as a schema word: bare when it can be, quoted otherwise (also when empty).
QString SchemaWord(const QString& Name);

}  // namespace tovrin
