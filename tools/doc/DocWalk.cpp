/*
 * Walks a schema tree depth first, makes the matching reader call for each statement and hands the
 * result to the sink straight after it, so the sink sees sections and items in document order.
 * Four members track the position on the way: the open section names, one automatic-name counter
 * per level, the text lines consumed and the start of the current read. They have to be updated in
 * step with the reads, because a failure is located from them alone. Reader exceptions are caught
 * next to the call that raised them and turned into EDocumentError.
 */
#include "tools/doc/DocWalk.h"

#include "platform/MemoryStream.h"

namespace tovrin {

namespace {

QString Describe(const TSchemaEntry& Entry, const QString& DisplayName) {
  QString text = SchemaKeyword(Entry.Kind);
  if (Entry.Kind == TSchemaKind::AnsiSection) text += QLatin1Char(' ') + SchemaWord(Entry.Head);
  if (Entry.Kind == TSchemaKind::Blob) text += QLatin1Char(' ') + QString::number(Entry.BlobSize);
  if (Entry.Kind != TSchemaKind::Header) text += QLatin1Char(' ') + SchemaWord(DisplayName);
  if (Entry.Line > 0) text += QStringLiteral(" (schema line %1)").arg(Entry.Line);
  return text;
}

}  // namespace

EDocumentError::EDocumentError(const QString& Reason, const QString& Where)
    : Exception(Reason + QStringLiteral(" (") + Where + QLatin1Char(')')),
      FReason(Reason),
      FWhere(Where) {}

TDocWalker::TDocWalker(IReader& Reader, TDocForm Form, TStream* BinStream, int64_t DocumentBytes)
    : FReader(Reader), FForm(Form), FBinStream(BinStream), FDocumentBytes(DocumentBytes) {}

// Nothing is reset here: line count, counters and string form carry on from their last state, so a
// walker serves for one document.
void TDocWalker::Walk(const TSchema& Schema, TDocSink& Sink) {
  WalkEntries(Schema, Sink);
  // Taken again after the last read, so that the error below points to where the surplus begins.
  NoteStart();
  bool atEnd = false;
  try {
    atEnd = FReader.ReachedEndOfSection();
  } catch (const Exception& e) {
    Fail(e.Message(), nullptr);
  }
  if (!atEnd) Fail(QStringLiteral("the document goes on after the schema's last read"), nullptr);
}

void TDocWalker::WalkEntries(const std::vector<TSchemaEntry>& Entries, TDocSink& Sink) {
  for (const TSchemaEntry& entry : Entries) {
    if (entry.IsSection()) {
      WalkSection(entry, Sink);
      continue;
    }
    // The name has to be taken before the read, because Where() uses the counter as it stands: if
    // the third unnamed item fails, it is already reported as Item3.
    const QString display = AutomaticName(entry);
    NoteStart();
    const TDocValue value = ReadItem(entry);
    // Counted only after a successful read, since the length of a string list is known from its
    // value.
    FTextLine += TextLines(entry, value);
    Sink.Item(entry, display, value);
  }
}

void TDocWalker::WalkSection(const TSchemaEntry& Entry, TDocSink& Sink) {
  NoteStart();
  QString head;
  try {
    if (Entry.Kind == TSchemaKind::AnsiSection)
      head = EnterAnsiSection(Entry, Sink);
    else
      FReader.StartSection(head, Entry.Name);
  } catch (const EDocumentError&) {
    // EDocumentError is itself an Exception; without this handler the next one would wrap it again
    // and append a second location.
    throw;
  } catch (const Exception& e) {
    Fail(e.Message(), &Entry);
  }
  // The text form opens a section with its StartSection, SectionId and EndSectionLine lines.
  FTextLine += 3;
  // Path and counter grow only once the section is entered, so a failed entry is reported in the
  // parent section. The new counter makes unnamed items start at Item1 again.
  FPath.push_back(SchemaWord(Entry.Name));
  FCounters.push_back(0);
  Sink.StartSection(Entry, head);
  WalkEntries(Entry.Children, Sink);

  NoteStart();
  try {
    // The XML reader leaves a section without looking at what is left in it; a copy would lose
    // that quietly.
    if (FForm == TDocForm::XML && !FReader.ReachedEndOfSection())
      Fail(QStringLiteral("the section holds more than the schema reads"), nullptr);
    // Leaves the section before the path is popped, so an error here still names the section it
    // belongs to.
    FReader.EndSection();
  } catch (const EDocumentError&) {
    throw;
  } catch (const Exception& e) {
    Fail(e.Message(), nullptr);
  }
  FTextLine += 1;
  FPath.pop_back();
  FCounters.pop_back();
  Sink.EndSection();
}

QString TDocWalker::EnterAnsiSection(const TSchemaEntry& Entry, TDocSink& Sink) {
  const QString mismatch = QStringLiteral("the next section's head is not \"%1\"").arg(Entry.Head);
  if (FForm == TDocForm::Text) {
    // The text reader has no ANSI-safe entry; its strings have a single form anyway.
    QString head;
    FReader.StartSection(head, Entry.Name);
    if (head != Entry.Head)
      Fail(QStringLiteral("the section's head is \"%1\", not \"%2\"").arg(head, Entry.Head), &Entry);
  } else {
    // A head of four characters takes 12 bytes in one byte per character and 16 in UTF-16. A
    // difference of 12 equals 8 + 4 and goes on to the switch below; 16 returns with FAnsi
    // unchanged. An empty head takes 8 bytes either way, so it is not tested and counts as ANSI.
    const int64_t before = FBinStream ? FBinStream->Position() : 0;
    if (!FReader.StartSectionANSISafe(Entry.Head, Entry.Name)) Fail(mismatch, &Entry);
    // The reader does not say in which form it found the head; the bytes it took do: 4 + N + 4
    // in one byte per character, 4 + 2N + 4 in UTF-16.
    if (FForm == TDocForm::Bin && !FAnsi && !Entry.Head.isEmpty() &&
        FBinStream->Position() - before != 8 + Entry.Head.size())
      return Entry.Head;
  }
  // A binary document switches here; the other forms keep no string form, and a binary copy of
  // them is written the way an ANSI-safe reader finds it.
  if (!FAnsi) {
    // Set once and not cleared, so the sink hears of the change at most once, before the
    // StartSection call of the section that caused it.
    FAnsi = true;
    Sink.AnsiStrings(true);
  }
  return Entry.Head;
}

TDocValue TDocWalker::ReadItem(const TSchemaEntry& Entry) {
  try {
    switch (Entry.Kind) {
      case TSchemaKind::Header: {
        QString header;
        FReader.ReadFileHeader(header);
        return header;
      }
      case TSchemaKind::Integer: {
        int32_t value = 0;
        FReader.ReadInteger(value, Entry.Name);
        return value;
      }
      case TSchemaKind::Int64: {
        int64_t value = 0;
        FReader.ReadInt64(value, Entry.Name);
        return value;
      }
      case TSchemaKind::Double: {
        double value = 0;
        FReader.ReadDouble(value, Entry.Name);
        return value;
      }
      case TSchemaKind::Boolean: {
        bool value = false;
        FReader.ReadBoolean(value, Entry.Name);
        return value;
      }
      case TSchemaKind::Strings: {
        QStringList value;
        FReader.ReadStringList(value, Entry.Name);
        return value;
      }
      case TSchemaKind::Stream: {
        TMemoryStream stream;
        FReader.ReadStream(stream, Entry.Name);
        // The bytes are copied out, as the stream and its memory end with this case.
        return QByteArray(reinterpret_cast<const char*>(stream.Memory()), qsizetype(stream.Size()));
      }
      case TSchemaKind::Blob: {
        // Every form stores a blob in at least as many bytes as it holds.
        if (Entry.BlobSize > FDocumentBytes)
          Fail(QStringLiteral("a blob of %1 bytes cannot fit in a document of %2 bytes")
                   .arg(Entry.BlobSize)
                   .arg(FDocumentBytes),
               &Entry);
        // Allocated only after the size check, so a schema cannot demand more memory here than the
        // document has bytes.
        QByteArray value(Entry.BlobSize, '\0');
        FReader.ReadBlob(value.data(), Entry.BlobSize, Entry.Name);
        return value;
      }
      case TSchemaKind::String:
      case TSchemaKind::Section:
      case TSchemaKind::AnsiSection:
        break;
    }
    QString value;
    FReader.ReadString(value, Entry.Name);
    return value;
  } catch (const EDocumentError&) {
    throw;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc does not derive from Exception and needs its own handler to be reported with
    // a position.
    Fail(QStringLiteral("out of memory"), &Entry);
  } catch (const Exception& e) {
    Fail(e.Message(), &Entry);
  }
}

// A list of three strings takes four lines, its count and one for each string. The std::get relies
// on ReadItem returning a QStringList for this kind.
int64_t TDocWalker::TextLines(const TSchemaEntry& Entry, const TDocValue& Value) const {
  switch (Entry.Kind) {
    case TSchemaKind::Strings:
      return 1 + std::get<QStringList>(Value).size();
    case TSchemaKind::Stream:
    case TSchemaKind::Blob:
      return 2;
    default:
      return 1;
  }
}

// Call it once per item, as each call for an unnamed one uses up a number. Named items and the
// header use none: unnamed, Rate, unnamed become Item1, Rate, Item2.
QString TDocWalker::AutomaticName(const TSchemaEntry& Entry) {
  if (Entry.Kind == TSchemaKind::Header) return QStringLiteral("FileId");
  if (!Entry.Name.isEmpty()) return Entry.Name;
  return QStringLiteral("Item") + QString::number(++FCounters.back());
}

void TDocWalker::NoteStart() {
  if (FForm == TDocForm::Bin && FBinStream)
    FStart = FBinStream->Position();
  else if (FForm == TDocForm::Text)
    FStart = FTextLine + 1;
}

void TDocWalker::Fail(const QString& Reason, const TSchemaEntry* Entry) const {
  throw EDocumentError(Reason, Where(Entry));
}

// A null Entry stands for a failure at the end of the open section, or of the document when none
// is open.
QString TDocWalker::Where(const TSchemaEntry* Entry) const {
  QString where = FPath.empty() ? QStringLiteral("at the top level")
                                : QStringLiteral("in section /") + FPath.join(QLatin1Char('/'));
  if (Entry) {
    // Repeats the rule of AutomaticName without advancing the counter, so that message and sink
    // agree on the name.
    const QString name = Entry->Name.isEmpty() && !Entry->IsSection() && Entry->Kind != TSchemaKind::Header
                             ? QStringLiteral("Item") + QString::number(FCounters.back())
                             : Entry->Name;
    where += QStringLiteral(", reading ") + Describe(*Entry, name);
  } else if (!FPath.empty()) {
    where += QStringLiteral(", at its end");
  } else {
    where += QStringLiteral(", after the schema's last read");
  }
  if (FForm == TDocForm::Bin) where += QStringLiteral(", byte %1").arg(FStart);
  if (FForm == TDocForm::Text) where += QStringLiteral(", line %1").arg(FStart);
  return where;
}

}  // namespace tovrin
