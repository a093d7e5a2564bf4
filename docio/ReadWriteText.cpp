/*
 * Writes and reads documents as UTF-16 little-endian lines of the form Name=Value, ended by CR LF.
 * The writer sends its items through WriteLine, which counts the lines written; EndSection uses
 * that count to go back and fill in the section's EndSectionLine. The reader counts the stream's
 * lines once on construction, then compares its running count with the recorded numbers to find
 * where sections and the document end. Both sides count physical lines, continuations included,
 * and take automatic names from a counter on their section stack, so reads must follow the order
 * of the writes.
 */
#include "docio/ReadWriteText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>

#include "docio/ReadWriteExceptions.h"
#include "docio/StringBinConverter.h"
#include "platform/Exceptions.h"
#include "support/L_NumberFormat.h"

namespace tovrin {

// Characters go to and from the stream as raw memory without byte swapping, so the machine's byte
// order becomes the stored one.
static_assert(std::endian::native == std::endian::little, "the text form is UTF-16 little-endian");

namespace {

constexpr QChar kDecimalPoint = u'.';
constexpr int32_t kMaxEndSectionLine = 99999999;  // eight digits of the placeholder

// Both callers increment their counter first, so the first unnamed item of a section is Item1.
QString AutoName(int32_t Counter) { return QStringLiteral("Item") + QString::number(Counter); }

// The decimal text of Value, as QString::number gives it, without allocating.
class TDecimalText {
 public:
  // The longest value, -9223372036854775808, takes 20 characters, so 24 hold any int64_t.
  explicit TDecimalText(int64_t Value) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, Value).ptr;
    FSize = end - digits;
    std::copy(static_cast<const char*>(digits), end, FText);
  }
  // The view points into this object and has no terminating null. A temporary passed to WriteLine
  // lives until that call returns, which is long enough.
  operator QStringView() const { return QStringView(FText, FSize); }

 private:
  char16_t FText[24];
  qsizetype FSize;
};

// Index of the first CR LF pair in Text at or after From, or -1. Names and most values are
// short: a plain loop costs less than the call into the vectorised search.
qsizetype FindLineEnd(QStringView Text, qsizetype From) {
  // Testing i + 1 keeps the look-ahead inside Text; a CR or LF on its own is ordinary data.
  for (qsizetype i = From; i + 1 < Text.size(); ++i)
    if (Text[i] == u'\r' && Text[i + 1] == u'\n') return i;
  return -1;
}

// Leading and trailing characters up to U+0020 removed.
QStringView TrimBlanks(QStringView Text) {
  qsizetype first = 0;
  qsizetype last = Text.size();
  while (first < last && Text[first].unicode() <= 0x20) ++first;
  while (last > first && Text[last - 1].unicode() <= 0x20) --last;
  // A view of Text's own characters, empty when Text is all blanks.
  return Text.sliced(first, last - first);
}

// Min and Max are inclusive. Text that is no number and a number out of range raise the same
// error: with the int32_t limits, 2147483648 parses but is refused.
int64_t ParseInteger(QStringView Text, int64_t Min, int64_t Max) {
  bool ok = false;
  const qlonglong value = Text.toLongLong(&ok, 10);
  if (!ok || value < Min || value > Max)
    throw EConvertError(QStringLiteral("'") + Text.toString() +
                        QStringLiteral("' is not a valid integer value"));
  return value;
}

int32_t ParseInt32(QStringView Text) {
  return static_cast<int32_t>(
      ParseInteger(Text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t ParseInt64(QStringView Text) {
  return ParseInteger(Text, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max());
}

}  // namespace

// ---- TTextWriter ----

TTextWriter::TTextWriter(std::unique_ptr<TStream> Stream) : FStream(std::move(Stream)) {
  // The bottom entry stands for the document itself and counts unnamed items outside sections.
  // EndSection never pops it, so the stack size minus one is the nesting depth.
  FSectionStack.emplace_back(0);
}

QString TTextWriter::ResolveName(const QString& Name) {
  if (Name.isEmpty()) {
    FSectionStack.back().IncLast();
    return AutoName(FSectionStack.back().LastCount());
  }
  // The reader cuts a line at its first "=", and a CR LF would begin a new line, so a name holding
  // either could not be matched again. Values may hold both.
  if (std::find(Name.cbegin(), Name.cend(), u'=') != Name.cend() || FindLineEnd(Name, 0) >= 0)
    throw EInvalidOp(QStringLiteral("TTextWriter - item name cannot be stored: ") + Name);
  return Name;
}

// Gathers short pieces in FLine to save stream writes. What is held goes out before a long piece
// is written directly, which keeps the characters in order.
void TTextWriter::Put(std::u16string_view Text) {
  if (FLine.size() + Text.size() <= kLinePiece) {
    FLine.append(Text);
    return;
  }
  WriteText(FLine);
  FLine.clear();
  if (Text.size() <= kLinePiece)
    FLine.append(Text);
  else
    WriteText(Text);
}

// Writes one item without changing FCurrentLine and returns the number of CR LF pairs in Value,
// which is the number of extra lines used. Under the name N, the value a, CR LF, b becomes the
// lines "N=a" and "=b", and the result is 1.
int32_t TTextWriter::PutLine(QStringView Name, QStringView Value) {
  // Two spaces for each open section. Continuation lines get no indentation, because a "=" in the
  // first column is how the reader tells them from a new item.
  FLine.assign(2 * (FSectionStack.size() - 1), u' ');
  FLine.append(Name.utf16(), size_t(Name.size()));
  FLine += u'=';
  int32_t breaks = 0;
  qsizetype done = 0;
  for (qsizetype cr = FindLineEnd(Value, 0); cr >= 0; cr = FindLineEnd(Value, cr + 2)) {
    Put({Value.utf16() + done, size_t(cr + 2 - done)});
    Put(u"=");
    done = cr + 2;
    ++breaks;
  }
  Put({Value.utf16() + done, size_t(Value.size() - done)});
  Put(u"\r\n");
  WriteText(FLine);
  return breaks;
}

void TTextWriter::WriteText(std::u16string_view Text) {
  // WriteBuffer takes a 32-bit count; a long hexadecimal value can exceed it.
  constexpr size_t kChunkChars = size_t(1) << 28;
  for (size_t done = 0; done < Text.size();) {
    const size_t n = std::min(kChunkChars, Text.size() - done);
    // At two bytes per character a full chunk is 536870912 bytes, within the int32_t count.
    FStream->WriteBuffer(Text.data() + done, static_cast<int32_t>(n * 2));
    done += n;
  }
}

void TTextWriter::WriteLine(QStringView Name, QStringView Value) {
  // Continuation lines count too, since the reader's line total is taken from the CR LF pairs in
  // the stream.
  FCurrentLine += 1 + PutLine(Name, Value);
}

void TTextWriter::WriteFileHeader(const QString& Header) {
  WriteLine(QStringLiteral("FileId"), Header);
}

void TTextWriter::StartSection(const QString& SectionHead, const QString& SectionName) {
  WriteLine(QStringLiteral("StartSection"), SectionName);
  // Pushed after the StartSection line, so that line keeps the outer indentation while the lines
  // that follow get the inner one.
  FSectionStack.emplace_back(0);
  WriteLine(QStringLiteral("SectionId"), SectionHead);
  // The start of the placeholder line, to which EndSection returns once the section's last line is
  // known.
  FSectionStack.back().SetPosition(FStream->Size());
  WriteLine(QStringLiteral("EndSectionLine"), QStringLiteral("00000000"));
}

// Records the line number of the EndSection line itself. With five lines counted so far, the
// placeholder becomes 00000006 and the closing line, which is the sixth, reads EndSection=6.
void TTextWriter::EndSection() {
  if (FSectionStack.size() <= 1)
    throw EInvalidOp(QStringLiteral("TTextWriter.EndSection - no open section"));
  // A ninth digit would make the rewritten line longer than its placeholder and overwrite the
  // start of the next line.
  if (FCurrentLine >= kMaxEndSectionLine)
    throw EWriteError(QStringLiteral("TTextWriter.EndSection - line number exceeds ") +
                      QString::number(kMaxEndSectionLine));
  const QString endLine = QString::number(FCurrentLine + 1);
  FStream->SetPosition(FSectionStack.back().Position());
  // PutLine and not WriteLine, as this line was already counted. The section must still be on the
  // stack here: the same indentation gives the same length as the placeholder.
  PutLine(u"EndSectionLine", endLine.rightJustified(8, u'0'));
  // Back to the end, or the next line would overwrite the section's contents.
  FStream->Seek(0, TSeekOrigin::soEnd);
  FSectionStack.pop_back();
  WriteLine(QStringLiteral("EndSection"), endLine);
}

void TTextWriter::WriteString(const QString& Value, const QString& Name) {
  WriteLine(ResolveName(Name), Value);
}

void TTextWriter::WriteInteger(int32_t Value, const QString& Name) {
  WriteLine(ResolveName(Name), TDecimalText(Value));
}

void TTextWriter::WriteInt64(int64_t Value, const QString& Name) {
  WriteLine(ResolveName(Name), TDecimalText(Value));
}

void TTextWriter::WriteDouble(double Value, const QString& Name) {
  char16_t text[kShortestFloatChars];
  const int32_t length = FloatToCharsShortest(text, kDecimalPoint, Value);
  WriteLine(ResolveName(Name), QStringView(text, length));
}

void TTextWriter::WriteBoolean(bool Value, const QString& Name) {
  WriteLine(ResolveName(Name), Value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void TTextWriter::WriteStringList(const TStrings& Value, const QString& Name) {
  // Resolved once, so an unnamed list uses a single counter step: Item1_Count, Item1_0, Item1_1.
  const QString stem = ResolveName(Name);
  WriteLine(stem + QStringLiteral("_Count"), QString::number(Value.size()));
  for (qsizetype i = 0; i < Value.size(); ++i)
    WriteLine(stem + u'_' + QString::number(i), Value[i]);
}

void TTextWriter::WriteStream(TStream& Value, const QString& Name) {
  const QString stem = ResolveName(Name);
  WriteLine(stem + QStringLiteral("_Size"), QString::number(Value.Size()));
  WriteLine(stem + QStringLiteral("_Data"), TStringBinConverter::StreamToString(Value));
}

void TTextWriter::WriteBlob(const void* Value, int32_t Size, const QString& Name) {
  const QString stem = ResolveName(Name);
  WriteLine(stem + QStringLiteral("_Size"), QString::number(Size));
  WriteLine(stem + QStringLiteral("_Data"), TStringBinConverter::BlobToString(Value, Size));
}

void TTextWriter::SetANSI(bool) {
  throw EInvalidOp(QStringLiteral("TTextWriter.SetANSI - not supported"));
}

void TTextWriter::Flush() { FStream->Flush(); }

// ---- TTextReader ----

TTextReader::TTextReader(std::unique_ptr<TStream> AStream) : FStream(std::move(AStream)) {
  // Count from the start, where reading begins, whatever position the stream was handed over at.
  FStream->SetPosition(0);
  MarkBufferEmpty();
  int64_t lines = 0;
  // Carries a CR at the end of one block to the next, so a CR LF split between two blocks is still
  // counted.
  bool afterCR = false;
  while (Refill()) {
    const QStringView block(FBuffer.data(), FBufferLength);
    for (qsizetype i = block.indexOf(u'\n'); i >= 0; i = block.indexOf(u'\n', i + 1))
      if (i > 0 ? block[i - 1] == u'\r' : afterCR) ++lines;
    afterCR = block.back() == u'\r';
  }
  // The total plus one is stored as an int32_t below and must not overflow.
  if (lines >= std::numeric_limits<int32_t>::max())
    throw EReadError(QStringLiteral("TTextReader.Create - too many lines"));
  FStream->SetPosition(0);
  MarkBufferEmpty();
  // The document is treated as a section ending one line past the last: six lines give a
  // SectionEnd of 7, reached when six have been read.
  FSectionStack.push_back({static_cast<int32_t>(lines + 1), 0});
}

void TTextReader::MarkBufferEmpty() {
  FBufferPointer = 0;
  FBufferLength = 0;
}

// Loads the next block; false at the end of the stream. A lone trailing byte is no character.
bool TTextReader::Refill() {
  MarkBufferEmpty();
  const int64_t remaining = FStream->Size() - FStream->Position();
  // Clearing the lowest bit asks for whole two-byte characters.
  const auto want = static_cast<int32_t>(std::min<int64_t>(remaining, 2 * kBufferChars) & ~1);
  if (want <= 0) return false;
  const int32_t got = FStream->Read(FBuffer.data(), want);
  // Half a character was read; stepping back lets the next block begin on a character boundary.
  if (got % 2 != 0) FStream->Seek(-1, TSeekOrigin::soCurrent);
  FBufferLength = std::max(got, 0) / 2;
  return FBufferLength > 0;
}

// True when the line ended with CR LF; false at the end of the stream, Line holding the rest.
bool TTextReader::ReadLine(std::u16string& Line) {
  Line.clear();
  for (;;) {
    if (FBufferPointer >= FBufferLength) {
      if (!Refill()) return false;
      // A CR that ended the previous block, and an LF that starts this one.
      if (!Line.empty() && Line.back() == u'\r' && FBuffer[0] == u'\n') {
        Line.pop_back();
        FBufferPointer = 1;
        return true;
      }
    }
    const char16_t* held = FBuffer.data();
    const QStringView rest(held, FBufferLength);
    for (qsizetype i = rest.indexOf(u'\r', FBufferPointer); i >= 0 && i + 1 < FBufferLength;
         i = rest.indexOf(u'\r', i + 1)) {
      if (held[i + 1] == u'\n') {
        Line.append(held + FBufferPointer, size_t(i - FBufferPointer));
        FBufferPointer = int32_t(i + 2);
        return true;
      }
    }
    // No line end in this block, so its remainder is kept and the search goes on in the next. A CR
    // in last place is kept too, and is taken off again if an LF follows.
    Line.append(held + FBufferPointer, size_t(FBufferLength - FBufferPointer));
    FBufferPointer = FBufferLength;
  }
}

// Whether the next line begins with "=", consuming nothing.
bool TTextReader::NextLineContinues() {
  if (FBufferPointer >= FBufferLength && !Refill()) return false;
  return FBuffer[FBufferPointer] == u'=';
}

// Returns the value of the next item, joined with its continuation lines. The view points into
// FLine or FValue and holds only until the next read. When no line ended by CR LF is left, it is
// empty and FCurrentLine does not move.
QStringView TTextReader::ReadItemView(const QString& Name) {
  if (!ReadLine(FLine)) return {};
  const QStringView line(FLine.data(), qsizetype(FLine.size()));
  const qsizetype eq = line.indexOf(u'=');
  // Trimming removes the indentation, so the section depth plays no part in matching names.
  if (eq < 0 || TrimBlanks(line.first(eq)) != TrimBlanks(Name)) throw ERWWrongItem(Name);
  ++FCurrentLine;
  const QStringView value = line.sliced(eq + 1);
  // This may refill FBuffer, but value points into FLine and stays valid.
  if (!NextLineContinues()) return value;
  FValue.assign(value.utf16(), size_t(value.size()));
  while (NextLineContinues() && ReadLine(FLine)) {
    ++FCurrentLine;
    FValue += u"\r\n";
    // Starts at index 1 to drop the "=" that marks a continuation.
    FValue.append(FLine, 1);
  }
  return QStringView(FValue.data(), qsizetype(FValue.size()));
}

QString TTextReader::ReadItemLine(const QString& Name) { return ReadItemView(Name).toString(); }

QString TTextReader::ResolveName(const QString& Name) {
  if (!Name.isEmpty()) return Name;
  return AutoName(++FSectionStack.back().Lastcount);
}

bool TTextReader::AtEndOfDocument() const {
  // Widened to 64 bits so that adding one cannot overflow.
  return int64_t(FCurrentLine) + 1 >= FSectionStack.front().SectionEnd;
}

TTextReader::TReadState TTextReader::SaveState() const {
  // The stream stands after the buffered block, so its position is of use only together with the
  // buffer and the index into it. The section stack is not saved.
  return {FStream->Position(), FBuffer, FBufferPointer, FBufferLength, FCurrentLine};
}

void TTextReader::RestoreState(const TReadState& State) {
  FStream->SetPosition(State.Position);
  FBuffer = State.Buffer;
  FBufferPointer = State.BufferPointer;
  FBufferLength = State.BufferLength;
  FCurrentLine = State.CurrentLine;
}

void TTextReader::ReadFileHeader(QString& Header) {
  Header = ReadItemLine(QStringLiteral("FileId"));
}

void TTextReader::StartSection(QString& SectionHead, const QString& SectionName) {
  if (AtEndOfDocument()) throw ERWToMuchElements();
  const QStringView found = ReadItemView(QStringLiteral("StartSection"));
  // The view is copied into the exception here, before another read can replace its characters.
  if (found != SectionName) throw ERWWrongSection(found.toString());
  SectionHead = ReadItemLine(QStringLiteral("SectionId"));
  TTextSectionRead section;
  section.SectionEnd = ParseInt32(ReadItemView(QStringLiteral("EndSectionLine")));
  // Pushed only when all three opening lines were read, so a failure leaves the stack as it was.
  FSectionStack.push_back(section);
}

bool TTextReader::StartSectionANSISafe(const QString&, const QString&) {
  throw EInvalidOp(
      QStringLiteral("TTextReader.StartSection - this version not implemented for TTextReader"));
}

void TTextReader::RequireOpenSection(const char* Operation) const {
  if (FSectionStack.size() <= 1)
    throw EInvalidOp(QStringLiteral("TTextReader.") + QLatin1StringView(Operation) +
                     QStringLiteral(" - no open section"));
}

void TTextReader::EndSection() {
  RequireOpenSection("EndSection");
  const TTextSectionRead section = FSectionStack.back();
  // Popped before anything is read, so the section is left even when a check below throws.
  FSectionStack.pop_back();
  (void)ParseInt32(ReadItemView(QStringLiteral("EndSection")));
  if (FCurrentLine != section.SectionEnd) throw ERWBlockSizeMismatch();
}

void TTextReader::SkipSection() {
  RequireOpenSection("SkipSection");
  const int64_t lastContentLine = int64_t(FSectionStack.back().SectionEnd) - 1;
  while (FCurrentLine < lastContentLine && ReadLine(FLine)) ++FCurrentLine;
  EndSection();
}

void TTextReader::PeekSection(QString& SectionHead, QString& SectionName) {
  if (AtEndOfDocument()) throw ERWToMuchElements();
  const TReadState saved = SaveState();
  try {
    // Fixed names bypass ResolveName, so peeking does not advance the automatic name counter. The
    // locals leave the caller's strings unchanged on failure.
    QString name = ReadItemLine(QStringLiteral("StartSection"));
    QString head = ReadItemLine(QStringLiteral("SectionId"));
    SectionName = std::move(name);
    SectionHead = std::move(head);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

bool TTextReader::ReachedEndOfSection() {
  // The next line is the section's EndSection line; at the bottom of the stack, it is the one past
  // the document's last.
  return int64_t(FSectionStack.back().SectionEnd) == int64_t(FCurrentLine) + 1;
}

void TTextReader::ReadString(QString& Value, const QString& Name) {
  Value = ReadItemLine(ResolveName(Name));
}

void TTextReader::ReadInteger(int32_t& Value, const QString& Name) {
  Value = ParseInt32(ReadItemView(ResolveName(Name)));
}

void TTextReader::ReadInt64(int64_t& Value, const QString& Name) {
  Value = ParseInt64(ReadItemView(ResolveName(Name)));
}

void TTextReader::ReadDouble(double& Value, const QString& Name) {
  Value = StrToDoubleSep(ReadItemLine(ResolveName(Name)), kDecimalPoint, 0);
}

void TTextReader::ReadBoolean(bool& Value, const QString& Name) {
  // The comparison is exact and case-sensitive; any other value reads as false without an error.
  Value = ReadItemView(ResolveName(Name)) == u"TRUE";
}

void TTextReader::ReadStringList(TStrings& Value, const QString& Name) {
  Value.clear();
  const QString stem = ResolveName(Name);
  // A negative count leaves the list empty, as the loop does not run.
  const int32_t count = ParseInt32(ReadItemLine(stem + QStringLiteral("_Count")));
  for (int32_t i = 0; i < count; ++i) {
    const QString itemName = stem + u'_' + QString::number(i);
    // The count is stored text: never trust it beyond the lines that are left.
    if (AtEndOfDocument()) throw ERWWrongItem(itemName);
    const int32_t linesBefore = FCurrentLine;
    QString item = ReadItemLine(itemName);
    // A line consumed by an earlier failed read is not counted, so the lines seemingly left can
    // outnumber the real ones: the end of the stream ends the list too.
    if (FCurrentLine == linesBefore) throw ERWWrongItem(itemName);
    Value.append(std::move(item));
  }
}

void TTextReader::ReadStream(TStream& Value, const QString& Name) {
  const QString stem = ResolveName(Name);
  (void)ParseInt64(ReadItemLine(stem + QStringLiteral("_Size")));
  // The stored size only has to parse as an integer; the bytes come from the data text alone.
  TStringBinConverter::StringToStream(Value, ReadItemLine(stem + QStringLiteral("_Data")));
}

void TTextReader::ReadBlob(void* Value, int32_t Size, const QString& Name) {
  const QString stem = ResolveName(Name);
  // Checked before the data line is read, so on a mismatch that line is still unread.
  if (ParseInt32(ReadItemLine(stem + QStringLiteral("_Size"))) != Size) throw ERWBlobSizeMismatch();
  const QString data = ReadItemLine(stem + QStringLiteral("_Data"));
  // The caller's block holds Size bytes: decode only data that fills it exactly.
  if (data.size() != 2 * qsizetype(std::max(Size, 0))) throw ERWBlobSizeMismatch();
  // Two characters stand for one byte: a Size of 4 gets here only with 8 characters.
  TStringBinConverter::StringToBlob(Value, data);
}

}  // namespace tovrin
