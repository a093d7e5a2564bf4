#include "docio/ReadWriteText.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "docio/ReadWriteExceptions.h"
#include "docio/StringBinConverter.h"
#include "platform/Exceptions.h"
#include "support/L_NumberFormat.h"

static_assert(std::endian::native == std::endian::little, "the text form is UTF-16 little-endian");

namespace {

const QString kLineEnd = QStringLiteral("\r\n");
const QString kContinuedLineEnd = QStringLiteral("\r\n=");
constexpr QChar kDecimalPoint = u'.';
constexpr int32_t kMaxEndSectionLine = 99999999;  // eight digits of the placeholder

QString AutoName(int32_t Counter) { return QStringLiteral("Item") + QString::number(Counter); }

// Leading and trailing characters up to U+0020 removed.
QString TrimBlanks(QStringView Text) {
  qsizetype first = 0;
  qsizetype last = Text.size();
  while (first < last && Text[first].unicode() <= 0x20) ++first;
  while (last > first && Text[last - 1].unicode() <= 0x20) --last;
  return Text.sliced(first, last - first).toString();
}

int64_t ParseInteger(const QString& Text, int64_t Min, int64_t Max) {
  bool ok = false;
  const qlonglong value = Text.toLongLong(&ok, 10);
  if (!ok || value < Min || value > Max)
    throw EConvertError(QStringLiteral("'") + Text +
                        QStringLiteral("' is not a valid integer value"));
  return value;
}

int32_t ParseInt32(const QString& Text) {
  return static_cast<int32_t>(
      ParseInteger(Text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t ParseInt64(const QString& Text) {
  return ParseInteger(Text, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max());
}

}  // namespace

// ---- TTextWriter ----

TTextWriter::TTextWriter(std::unique_ptr<TStream> Stream) : FStream(std::move(Stream)) {
  FSectionStack.emplace_back(0);
}

QString TTextWriter::ResolveName(const QString& Name) {
  if (Name.isEmpty()) {
    FSectionStack.back().IncLast();
    return AutoName(FSectionStack.back().LastCount());
  }
  if (Name.contains(u'=') || Name.contains(kLineEnd))
    throw EInvalidOp(QStringLiteral("TTextWriter - item name cannot be stored: ") + Name);
  return Name;
}

QString TTextWriter::Indentation() const {
  return QStringLiteral("  ").repeated(static_cast<qsizetype>(FSectionStack.size()) - 1);
}

void TTextWriter::WriteText(const QString& Text) {
  // WriteBuffer takes a 32-bit count; a long hexadecimal value can exceed it.
  constexpr qsizetype kChunkChars = qsizetype(1) << 28;
  const char16_t* units = reinterpret_cast<const char16_t*>(Text.utf16());
  for (qsizetype done = 0; done < Text.size();) {
    const qsizetype n = std::min(kChunkChars, Text.size() - done);
    FStream->WriteBuffer(units + done, static_cast<int32_t>(n * 2));
    done += n;
  }
}

void TTextWriter::WriteLine(const QString& Name, const QString& Value) {
  const qsizetype breaks = Value.count(kLineEnd);
  QString text = Value;
  if (breaks > 0) text.replace(kLineEnd, kContinuedLineEnd);
  WriteText(Indentation() + Name + u'=' + text + kLineEnd);
  FCurrentLine += static_cast<int32_t>(1 + breaks);
}

void TTextWriter::WriteFileHeader(const QString& Header) {
  WriteLine(QStringLiteral("FileId"), Header);
}

void TTextWriter::StartSection(const QString& SectionHead, const QString& SectionName) {
  WriteLine(QStringLiteral("StartSection"), SectionName);
  FSectionStack.emplace_back(0);
  WriteLine(QStringLiteral("SectionId"), SectionHead);
  FSectionStack.back().SetPosition(FStream->Size());
  WriteLine(QStringLiteral("EndSectionLine"), QStringLiteral("00000000"));
}

void TTextWriter::EndSection() {
  if (FSectionStack.size() <= 1)
    throw EInvalidOp(QStringLiteral("TTextWriter.EndSection - no open section"));
  if (FCurrentLine >= kMaxEndSectionLine)
    throw EWriteError(QStringLiteral("TTextWriter.EndSection - line number exceeds ") +
                      QString::number(kMaxEndSectionLine));
  const QString endLine = QString::number(FCurrentLine + 1);
  FStream->SetPosition(FSectionStack.back().Position());
  WriteText(Indentation() + QStringLiteral("EndSectionLine=") + endLine.rightJustified(8, u'0') +
            kLineEnd);
  FStream->Seek(0, TSeekOrigin::soEnd);
  FSectionStack.pop_back();
  WriteLine(QStringLiteral("EndSection"), endLine);
}

void TTextWriter::WriteString(const QString& Value, const QString& Name) {
  WriteLine(ResolveName(Name), Value);
}

void TTextWriter::WriteInteger(int32_t Value, const QString& Name) {
  WriteLine(ResolveName(Name), QString::number(Value));
}

void TTextWriter::WriteInt64(int64_t Value, const QString& Name) {
  WriteLine(ResolveName(Name), QString::number(Value));
}

void TTextWriter::WriteDouble(double Value, const QString& Name) {
  WriteLine(ResolveName(Name), FloatToStrSep(kDecimalPoint, -1, Value));
}

void TTextWriter::WriteBoolean(bool Value, const QString& Name) {
  WriteLine(ResolveName(Name), Value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void TTextWriter::WriteStringList(const TStrings& Value, const QString& Name) {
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

// ---- TTextReader ----

TTextReader::TTextReader(std::unique_ptr<TStream> AStream) : FStream(std::move(AStream)) {
  // Count from the start, where reading begins, whatever position the stream was handed over at.
  FStream->SetPosition(0);
  MarkBufferEmpty();
  int64_t lines = 0;
  bool afterCR = false;
  while (Refill()) {
    for (int32_t i = 0; i < FBufferLength; ++i) {
      if (afterCR && FBuffer[i] == u'\n') ++lines;
      afterCR = FBuffer[i] == u'\r';
    }
  }
  if (lines >= std::numeric_limits<int32_t>::max())
    throw EReadError(QStringLiteral("TTextReader.Create - too many lines"));
  FStream->SetPosition(0);
  MarkBufferEmpty();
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
  const auto want = static_cast<int32_t>(std::min<int64_t>(remaining, 2 * kBufferChars) & ~1);
  if (want <= 0) return false;
  const int32_t got = FStream->Read(FBuffer.data(), want);
  if (got % 2 != 0) FStream->Seek(-1, TSeekOrigin::soCurrent);
  FBufferLength = std::max(got, 0) / 2;
  return FBufferLength > 0;
}

// True when the line ended with CR LF; false at the end of the stream, Line holding the rest.
bool TTextReader::ReadLine(QString& Line) {
  Line.clear();
  for (;;) {
    if (FBufferPointer >= FBufferLength) {
      if (!Refill()) return false;
      // A CR that ended the previous block, and an LF that starts this one.
      if (Line.endsWith(u'\r') && FBuffer[0] == u'\n') {
        Line.chop(1);
        FBufferPointer = 1;
        return true;
      }
    }
    const char16_t* held = FBuffer.data();
    for (int32_t i = FBufferPointer; i + 1 < FBufferLength; ++i) {
      if (held[i] == u'\r' && held[i + 1] == u'\n') {
        Line.append(reinterpret_cast<const QChar*>(held + FBufferPointer), i - FBufferPointer);
        FBufferPointer = i + 2;
        return true;
      }
    }
    Line.append(reinterpret_cast<const QChar*>(held + FBufferPointer),
                FBufferLength - FBufferPointer);
    FBufferPointer = FBufferLength;
  }
}

// Whether the next line begins with "=", consuming nothing.
bool TTextReader::NextLineContinues() {
  if (FBufferPointer >= FBufferLength && !Refill()) return false;
  return FBuffer[FBufferPointer] == u'=';
}

QString TTextReader::ReadItemLine(const QString& Name) {
  QString line;
  if (!ReadLine(line)) return QString();
  const qsizetype eq = line.indexOf(u'=');
  if (eq < 0 || TrimBlanks(QStringView(line).first(eq)) != TrimBlanks(Name))
    throw ERWWrongItem(Name);
  ++FCurrentLine;
  QString value = line.sliced(eq + 1);
  QString more;
  while (NextLineContinues() && ReadLine(more)) {
    ++FCurrentLine;
    value += kLineEnd;
    value += QStringView(more).sliced(1);
  }
  return value;
}

QString TTextReader::ResolveName(const QString& Name) {
  if (!Name.isEmpty()) return Name;
  return AutoName(++FSectionStack.back().Lastcount);
}

bool TTextReader::AtEndOfDocument() const {
  return int64_t(FCurrentLine) + 1 >= FSectionStack.front().SectionEnd;
}

TTextReader::TReadState TTextReader::SaveState() const {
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
  const QString found = ReadItemLine(QStringLiteral("StartSection"));
  if (found != SectionName) throw ERWWrongSection(found);
  SectionHead = ReadItemLine(QStringLiteral("SectionId"));
  TTextSectionRead section;
  section.SectionEnd = ParseInt32(ReadItemLine(QStringLiteral("EndSectionLine")));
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
  FSectionStack.pop_back();
  (void)ParseInt32(ReadItemLine(QStringLiteral("EndSection")));
  if (FCurrentLine != section.SectionEnd) throw ERWBlockSizeMismatch();
}

void TTextReader::SkipSection() {
  RequireOpenSection("SkipSection");
  const int64_t lastContentLine = int64_t(FSectionStack.back().SectionEnd) - 1;
  QString line;
  while (FCurrentLine < lastContentLine && ReadLine(line)) ++FCurrentLine;
  EndSection();
}

void TTextReader::PeekSection(QString& SectionHead, QString& SectionName) {
  const TReadState saved = SaveState();
  try {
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
  return int64_t(FSectionStack.back().SectionEnd) == int64_t(FCurrentLine) + 1;
}

void TTextReader::ReadString(QString& Value, const QString& Name) {
  Value = ReadItemLine(ResolveName(Name));
}

void TTextReader::ReadInteger(int32_t& Value, const QString& Name) {
  Value = ParseInt32(ReadItemLine(ResolveName(Name)));
}

void TTextReader::ReadInt64(int64_t& Value, const QString& Name) {
  Value = ParseInt64(ReadItemLine(ResolveName(Name)));
}

void TTextReader::ReadDouble(double& Value, const QString& Name) {
  Value = StrToFloatSep(ReadItemLine(ResolveName(Name)), kDecimalPoint, 0);
}

void TTextReader::ReadBoolean(bool& Value, const QString& Name) {
  Value = ReadItemLine(ResolveName(Name)) == QStringLiteral("TRUE");
}

void TTextReader::ReadStringList(TStrings& Value, const QString& Name) {
  Value.clear();
  const QString stem = ResolveName(Name);
  const int32_t count = ParseInt32(ReadItemLine(stem + QStringLiteral("_Count")));
  for (int32_t i = 0; i < count; ++i) {
    const QString itemName = stem + u'_' + QString::number(i);
    // The count is stored text: never trust it beyond the lines that are left.
    if (AtEndOfDocument()) throw ERWWrongItem(itemName);
    Value.append(ReadItemLine(itemName));
  }
}

void TTextReader::ReadStream(TStream& Value, const QString& Name) {
  const QString stem = ResolveName(Name);
  (void)ParseInt64(ReadItemLine(stem + QStringLiteral("_Size")));
  TStringBinConverter::StringToStream(Value, ReadItemLine(stem + QStringLiteral("_Data")));
}

void TTextReader::ReadBlob(void* Value, int32_t Size, const QString& Name) {
  const QString stem = ResolveName(Name);
  if (ParseInt32(ReadItemLine(stem + QStringLiteral("_Size"))) != Size) throw ERWBlobSizeMismatch();
  const QString data = ReadItemLine(stem + QStringLiteral("_Data"));
  // The caller's block holds Size bytes: decode only data that fills it exactly.
  if (data.size() != 2 * qsizetype(std::max(Size, 0))) throw ERWBlobSizeMismatch();
  TStringBinConverter::StringToBlob(Value, data);
}
