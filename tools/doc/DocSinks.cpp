/*
 * Turns the events of a schema walk into output as they arrive, either as readable lines or as
 * calls to a document writer. TDumpSink keeps the nesting depth and puts values through
 * FormatValue, which is also what the JSON dump uses for numbers it cannot hold. TCopySink keeps
 * no state of its own and hands each section and item to its writer. In both, StartSection and
 * EndSection must come in pairs.
 */
#include "tools/doc/DocSinks.h"

#include "platform/MemoryStream.h"
#include "support/L_NumberFormat.h"

namespace tovrin {

QString QuoteText(const QString& Text) {
  QString out = QStringLiteral("\"");
  for (QChar c : Text) {
    switch (c.unicode()) {
      case '"':
        out += QStringLiteral("\\\"");
        break;
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      default:
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out + QLatin1Char('"');
}

QString FormatValue(const TDocValue& Value) {
  struct TFormat {
    QString operator()(int32_t v) const { return QString::number(v); }
    QString operator()(int64_t v) const { return QString::number(v); }
    QString operator()(double v) const { return FloatToStrShortest(QLatin1Char('.'), v); }
    QString operator()(bool v) const {
      return v ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    }
    QString operator()(const QString& v) const { return QuoteText(v); }
    // Strings are quoted one by one, so a comma inside one cannot be taken for a separator. An
    // empty list gives [].
    QString operator()(const QStringList& v) const {
      QStringList quoted;
      for (const QString& s : v) quoted << QuoteText(s);
      return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // The bytes 0A FF give "2 bytes 0AFF"; the JSON dump writes the same bytes in lower case and
    // without the count.
    QString operator()(const QByteArray& v) const {
      return QStringLiteral("%1 bytes %2")
          .arg(v.size())
          .arg(QString::fromLatin1(v.toHex().toUpper()));
    }
  };
  return std::visit(TFormat{}, Value);
}

void TDumpSink::AnsiStrings(bool Ansi) {
  // Noted only on a change. FAnsi starts false, so the note first appears when one-byte strings
  // begin.
  if (Ansi != FAnsi)
    FOut << Indent() << "# strings from here on: " << (Ansi ? "one byte per character" : "UTF-16")
         << '\n';
  FAnsi = Ansi;
}

void TDumpSink::StartSection(const TSchemaEntry& Entry, const QString& Head) {
  FOut << Indent() << SchemaKeyword(Entry.Kind) << ' ';
  WriteInPieces(FOut, SchemaWord(Entry.Name));
  FOut << " [";
  WriteInPieces(FOut, Head);
  FOut << "]\n";
  // Raised after the line is out, so the section stands at its parent's level and its content one
  // deeper.
  ++FDepth;
}

void TDumpSink::EndSection() { --FDepth; }

void TDumpSink::Item(const TSchemaEntry& Entry, const QString& DisplayName,
                     const TDocValue& Value) {
  FOut << Indent() << SchemaKeyword(Entry.Kind);
  if (Entry.Kind != TSchemaKind::Header) {
    FOut << ' ';
    WriteInPieces(FOut, SchemaWord(DisplayName));
  }
  FOut << " = ";
  WriteInPieces(FOut, FormatValue(Value));
  FOut << '\n';
}

void TCopySink::AnsiStrings(bool Ansi) {
  // Only the binary writer is told of the string form; for the text and XML forms the call does
  // nothing.
  if (FForm == TDocForm::Bin) FWriter.SetANSI(Ansi);
}

void TCopySink::StartSection(const TSchemaEntry& Entry, const QString& Head) {
  // The writer takes the head first and the name second.
  FWriter.StartSection(Head, Entry.Name);
}

void TCopySink::EndSection() { FWriter.EndSection(); }

void TCopySink::Item(const TSchemaEntry& Entry, const QString& /*DisplayName*/,
                     const TDocValue& Value) {
  // The schema's name, which may be empty. Writing DisplayName instead would turn an automatic
  // name into a fixed one.
  const QString& name = Entry.Name;
  switch (Entry.Kind) {
    case TSchemaKind::Header:
      // std::get throws when the value does not hold the type asked for, so the walk must deliver
      // the type that belongs to the entry's kind.
      FWriter.WriteFileHeader(std::get<QString>(Value));
      return;
    case TSchemaKind::Integer:
      FWriter.WriteInteger(std::get<int32_t>(Value), name);
      return;
    case TSchemaKind::Int64:
      FWriter.WriteInt64(std::get<int64_t>(Value), name);
      return;
    case TSchemaKind::Double:
      FWriter.WriteDouble(std::get<double>(Value), name);
      return;
    case TSchemaKind::Boolean:
      FWriter.WriteBoolean(std::get<bool>(Value), name);
      return;
    case TSchemaKind::Strings:
      FWriter.WriteStringList(std::get<QStringList>(Value), name);
      return;
    case TSchemaKind::Stream: {
      const QByteArray& bytes = std::get<QByteArray>(Value);
      TMemoryStream stream;
      stream.WriteBuffer(bytes.constData(), int32_t(bytes.size()));
      FWriter.WriteStream(stream, name);
      return;
    }
    case TSchemaKind::Blob: {
      const QByteArray& bytes = std::get<QByteArray>(Value);
      FWriter.WriteBlob(bytes.constData(), int32_t(bytes.size()), name);
      return;
    }
    // A string leaves the switch for the write below it. The section kinds are listed to name each
    // enumerator; their data comes through StartSection.
    case TSchemaKind::String:
    case TSchemaKind::Section:
    case TSchemaKind::AnsiSection:
      break;
  }
  FWriter.WriteString(std::get<QString>(Value), name);
}

}  // namespace tovrin
