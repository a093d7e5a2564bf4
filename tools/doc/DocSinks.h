#pragma once
// The two sinks of a schema walk: a dump that prints the tree, a copy that writes it again.

#include <QTextStream>

#include "docio/ReadWriteInterfaces.h"
#include "tools/doc/DocForm.h"
#include "tools/doc/DocWalk.h"

namespace tovrin {

// Prints one line per item, "KIND NAME = VALUE", and one per section, "section NAME [HEAD]",
// indented by two spaces per level. Strings are quoted with C escapes, bytes in hexadecimal.
class TDumpSink : public TDocSink {
 public:
  explicit TDumpSink(QTextStream& Out) : FOut(Out) {}
  void AnsiStrings(bool Ansi) override;
  void StartSection(const TSchemaEntry& Entry, const QString& Head) override;
  void EndSection() override;
  void Item(const TSchemaEntry& Entry, const QString& DisplayName, const TDocValue& Value) override;

 private:
  QString Indent() const { return QString(2 * FDepth, QLatin1Char(' ')); }

  QTextStream& FOut;
  int FDepth = 0;
  bool FAnsi = false;
};

// Writes every section and item to Writer as it is read, with the schema's names (so that an
// automatic name stays automatic). A binary Writer follows the reader's string form.
class TCopySink : public TDocSink {
 public:
  TCopySink(IWriter& Writer, TDocForm Form) : FWriter(Writer), FForm(Form) {}
  void AnsiStrings(bool Ansi) override;
  void StartSection(const TSchemaEntry& Entry, const QString& Head) override;
  void EndSection() override;
  void Item(const TSchemaEntry& Entry, const QString& DisplayName, const TDocValue& Value) override;

 private:
  IWriter& FWriter;
  TDocForm FForm;
};

// Text as a double-quoted literal: \" \\ \r \n \t and \uXXXX for other control characters.
QString QuoteText(const QString& Text);
// The value as the dump shows it.
QString FormatValue(const TDocValue& Value);

}  // namespace tovrin
