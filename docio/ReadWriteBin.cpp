#include "docio/ReadWriteBin.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "docio/ReadWriteExceptions.h"
#include "encoding/L_BinStreamer.h"
#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"

namespace tovrin {

namespace {

// ReadBuffer and WriteBuffer take 32-bit counts.
constexpr int64_t kChunk = int64_t{1} << 30;

void WriteAll(TStream& stream, const void* buffer, int64_t count) {
  const auto* in = static_cast<const char*>(buffer);
  for (int64_t done = 0; done < count;) {
    const auto n = static_cast<int32_t>(std::min(count - done, kChunk));
    stream.WriteBuffer(in + done, n);
    done += n;
  }
}

// Equal when they differ at most in the case of ASCII letters.
bool SameTextASCII(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char16_t c) -> char16_t {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
  };
  for (qsizetype i = 0; i < a.size(); ++i)
    if (lower(a[i].unicode()) != lower(b[i].unicode())) return false;
  return true;
}

template <typename T>
using TWire = std::conditional_t<std::is_same_v<T, double>, uint64_t, T>;

// A fixed-width little-endian value; a document cut inside it is reported, not read as a partly
// zero value.
template <typename T>
[[gnu::always_inline]] inline T ReadWire(TReadSource& source) {
  TWire<T> wire{};
  if (source.Read(&wire, sizeof wire) != static_cast<int32_t>(sizeof wire))
    throw ERWFileTruncated();
  wire = qFromLittleEndian(wire);
  if constexpr (std::is_same_v<T, double>)
    return std::bit_cast<double>(wire);
  else
    return wire;
}

// The source's position; ERWBlockSizeMismatch when it is at or past Limit.
[[gnu::always_inline]] inline int64_t PositionBefore(TReadSource& source, int64_t limit) {
  const int64_t position = source.Position();
  if (position >= limit) throw ERWBlockSizeMismatch();
  return position;
}

// Texts up to this many code units are copied as one piece of that width where the room and
// the stream allow it: no work that depends on the length, so no mispredicted branches.
constexpr qsizetype kPieceUnits = 16;

// The `length` code units of a stored text (`length` bytes in ANSI mode, taken as Latin-1) into
// `units`, which may be overwritten up to `room` units.
void ReadUnits(TReadSource& source, bool ANSI, char16_t* units, qsizetype length, qsizetype room) {
  if (ANSI) {
    if (const uint8_t* bytes = source.Take(length)) {
      for (qsizetype i = 0; i < length; ++i) units[i] = bytes[i];
      return;
    }
    // The bytes land in the upper half of the room and widen forwards: unit i overwrites only
    // bytes before byte i of the upper half.
    auto* bytes = reinterpret_cast<unsigned char*>(units) + length;
    source.ReadAll(bytes, length);
    for (qsizetype i = 0; i < length; ++i) units[i] = bytes[i];
    return;
  }
  const int64_t bytes = 2 * int64_t{length};
  const uint8_t* held = nullptr;
  if (length <= kPieceUnits && room >= kPieceUnits) held = source.Take(bytes, 2 * kPieceUnits);
  if (held != nullptr)
    std::memcpy(units, held, 2 * kPieceUnits);
  else
    source.ReadAll(units, bytes);
  if constexpr (std::endian::native != std::endian::little)
    qFromLittleEndian<char16_t>(units, length, units);
}

// A stored string, read into Value. A caller passing the same string again keeps it untouched
// when it already holds the stored text, or has its buffer reused when that is its own and
// large enough; other texts are cut from `texts`. Value is touched only once the stored length
// has been checked.
void ReadStringField(TReadSource& source, int64_t limit, bool ANSI, TStringSlab& texts,
                     QString& Value) {
  // The length read in full puts the stream just after it; no need to ask the stream again.
  const int64_t start = PositionBefore(source, limit);
  const auto length = ReadWire<int32_t>(source);
  const int64_t bytes = ANSI ? int64_t{length} : 2 * int64_t{length};
  if (start + int64_t{sizeof length} + bytes > limit) throw ERWBlockSizeMismatch();
  if (length <= 0) {
    Value.clear();
    return;
  }
  if (!ANSI) {
    if constexpr (std::endian::native == std::endian::little) {
      if (Value.size() == length && source.SkipIfSame(Value.utf16(), bytes)) return;
    }
    if (Value.isDetached() && Value.capacity() >= length) {
      Value.resize(length);
      ReadUnits(source, false, reinterpret_cast<char16_t*>(Value.data()), length, length);
      return;
    }
  }
  Value = texts.Make(length, [&](char16_t* units, qsizetype room) {
    ReadUnits(source, ANSI, units, length, room);
  });
}

QString NoOpenSection(const char* operation) {
  return QStringLiteral("%1 - no open section").arg(QLatin1String(operation));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBinReader

TBinReader::TBinReader(TStream* Stream, bool OwnsStream) : FStream(Stream), FSource(*Stream) {
  if (OwnsStream) {
    FOwnedStream.reset(Stream);
    FStream->SetPosition(0);
  }
  FSectionStack.push_back(FStream->Size());
}

TBinReader::~TBinReader() = default;

template <typename T>
[[gnu::always_inline]] inline T TBinReader::ReadChecked() {
  PositionBefore(FSource, Limit());
  return ReadWire<T>(FSource);
}

void TBinReader::CheckFits(int64_t count) {
  if (FSource.Position() + count > Limit()) throw ERWBlockSizeMismatch();
}

QString TBinReader::ReadStringIn(bool ANSI) {
  QString text;
  ReadStringField(FSource, Limit(), ANSI, FTexts, text);
  return text;
}

void TBinReader::EnterSection() {
  const int32_t size = ReadWire<int32_t>(FSource);
  // A writer never records a negative size; following one would move backwards.
  if (size < 0) throw ERWBlockSizeMismatch();
  const int64_t end = FSource.Position() + size;
  if (end > FStream->Size()) throw ERWFileTruncated();
  FSectionStack.push_back(end);
}

void TBinReader::ReadFileHeader(QString& Header) { ReadString(Header, QString()); }

void TBinReader::StartSection(QString& SectionHead, const QString&) {
  // Heads repeat from section to section: the one read last is handed out again, shared, while
  // the stored text stays the same.
  ReadStringField(FSource, Limit(), FANSIStrings, FTexts, FLastHead);
  SectionHead = FLastHead;
  EnterSection();
}

bool TBinReader::StartSectionANSISafe(const QString& ExpectedHeader, const QString&) {
  const int64_t start = FStream->Position();
  bool found = false;
  try {
    try {
      found = SameTextASCII(ReadStringIn(FANSIStrings), ExpectedHeader);
    } catch (const ERWBlockSizeMismatch&) {
      // An ANSI head read as UTF-16 can claim twice its real length.
      if (FANSIStrings) throw;
    }
    if (!found) {
      FStream->SetPosition(start);
      found = SameTextASCII(ReadStringIn(true), ExpectedHeader);
      FANSIStrings = found;
    }
  } catch (...) {
    FStream->SetPosition(start);
    throw;
  }
  if (!found) {
    FStream->SetPosition(start);
    return false;
  }
  EnterSection();
  return true;
}

void TBinReader::EndSection() {
  if (FSectionStack.size() < 2) throw EInvalidOp(NoOpenSection("TBinReader.EndSection"));
  if (FSource.Position() != Limit()) throw ERWBlockSizeMismatch();
  FSectionStack.pop_back();
}

void TBinReader::SkipSection() {
  if (FSectionStack.size() < 2) throw EInvalidOp(NoOpenSection("TBinReader.SkipSection"));
  FStream->SetPosition(Limit());
  EndSection();
}

void TBinReader::PeekSection(QString& SectionHead, QString& SectionName) {
  const int64_t start = FStream->Position();
  QString head;
  try {
    head = ReadStringIn(FANSIStrings);
  } catch (...) {
    FStream->SetPosition(start);
    throw;
  }
  FStream->SetPosition(start);
  SectionHead = std::move(head);
  SectionName.clear();
}

bool TBinReader::ReachedEndOfSection() { return FSource.Position() == Limit(); }

void TBinReader::ReadString(QString& Value, const QString&) {
  ReadStringField(FSource, Limit(), FANSIStrings, FTexts, Value);
}

void TBinReader::ReadInteger(int32_t& Value, const QString&) { Value = ReadChecked<int32_t>(); }

void TBinReader::ReadInt64(int64_t& Value, const QString&) { Value = ReadChecked<int64_t>(); }

void TBinReader::ReadDouble(double& Value, const QString&) { Value = ReadChecked<double>(); }

void TBinReader::ReadBoolean(bool& Value, const QString&) { Value = ReadChecked<uint8_t>() != 0; }

void TBinReader::ReadStringList(TStrings& Value, const QString&) {
  Value.clear();
  // No room is reserved for the stored count: each string proves its presence by being read.
  const int32_t count = ReadChecked<int32_t>();
  for (int32_t i = 0; i < count; ++i) Value.append(ReadStringIn(FANSIStrings));
}

void TBinReader::ReadStream(TStream& Value, const QString&) {
  const int32_t size = ReadChecked<int32_t>();
  CheckFits(size);
  Value.SetPosition(0);
  Value.SetSize(0);
  if (size > 0) Value.CopyFrom(*FStream, size);
  Value.SetPosition(0);
}

void TBinReader::ReadBlob(void* Value, int32_t Size, const QString&) {
  const int32_t stored = ReadChecked<int32_t>();
  if (stored != Size) throw ERWBlobSizeMismatch();
  CheckFits(Size);
  if (Size > 0) FSource.ReadAll(Value, Size);
}

// ---------------------------------------------------------------------------------------------
// TBinWriter

TBinWriter::TBinWriter(TStream* Stream, bool OwnsStream) : FStream(Stream) {
  if (OwnsStream) {
    FOwnedStream.reset(Stream);
    FStream->SetPosition(0);
  }
}

TBinWriter::~TBinWriter() = default;

template <typename T>
void TBinWriter::WriteValue(T Value) {
  TWire<T> wire;
  if constexpr (std::is_same_v<T, double>)
    wire = std::bit_cast<uint64_t>(Value);
  else
    wire = Value;
  wire = qToLittleEndian(wire);
  FStream->WriteBuffer(&wire, sizeof wire);
}

void TBinWriter::WriteText(const QString& Value) {
  const auto length = static_cast<int32_t>(Value.size());
  if constexpr (std::endian::native == std::endian::little) {
    // A short string goes to the stream in one piece with its length.
    constexpr int32_t kShort = 64;
    if (!FANSIstrings && length <= kShort) {
      std::array<char, sizeof length + 2 * kShort> field;
      std::memcpy(field.data(), &length, sizeof length);
      std::memcpy(field.data() + sizeof length, Value.utf16(), 2 * size_t(length));
      FStream->WriteBuffer(field.data(), static_cast<int32_t>(sizeof length + 2 * length));
      return;
    }
  }
  WriteValue<int32_t>(length);
  if (length == 0) return;
  if (FANSIstrings) {
    const QByteArray bytes = StringToANSI(Value).Text;
    WriteAll(*FStream, bytes.constData(), length);
  } else if constexpr (std::endian::native == std::endian::little) {
    WriteAll(*FStream, Value.utf16(), 2 * int64_t{length});
  } else {
    QString units(length, Qt::Uninitialized);
    qToLittleEndian<char16_t>(Value.utf16(), length, units.data());
    WriteAll(*FStream, units.utf16(), 2 * int64_t{length});
  }
}

void TBinWriter::WriteFileHeader(const QString& Header) { WriteText(Header); }

void TBinWriter::StartSection(const QString& SectionHead, const QString&) {
  WriteText(SectionHead);
  WriteValue<int32_t>(0);  // filled in by EndSection
  FSectionStack.push_back(FStream->Position());
}

void TBinWriter::EndSection() {
  if (FSectionStack.empty()) throw EInvalidOp(NoOpenSection("TBinWriter.EndSection"));
  const int64_t start = FSectionStack.back();
  const int64_t end = FStream->Position();
  FStream->SetPosition(start - 4);
  WriteValue<int32_t>(static_cast<int32_t>(end - start));
  FStream->SetPosition(end);
  FSectionStack.pop_back();
}

void TBinWriter::WriteString(const QString& Value, const QString&) { WriteText(Value); }

void TBinWriter::WriteInteger(int32_t Value, const QString&) { WriteValue(Value); }

void TBinWriter::WriteInt64(int64_t Value, const QString&) { WriteValue(Value); }

void TBinWriter::WriteDouble(double Value, const QString&) { WriteValue(Value); }

void TBinWriter::WriteBoolean(bool Value, const QString&) { WriteValue<uint8_t>(Value ? 1 : 0); }

void TBinWriter::WriteStringList(const TStrings& Value, const QString&) {
  WriteValue(static_cast<int32_t>(Value.size()));
  for (const QString& item : Value) WriteText(item);
}

void TBinWriter::WriteStream(TStream& Value, const QString&) {
  Value.SetPosition(0);
  const int64_t size = Value.Size();
  WriteValue(static_cast<int32_t>(size));
  if (size > 0) FStream->CopyFrom(Value, size);
}

void TBinWriter::WriteBlob(const void* Value, int32_t Size, const QString&) {
  WriteValue(Size);
  if (Size > 0) FStream->WriteBuffer(Value, Size);
}

void TBinWriter::SetANSI(bool bANSI) { FANSIstrings = bANSI; }

void TBinWriter::Flush() { FStream->Flush(); }

}  // namespace tovrin
