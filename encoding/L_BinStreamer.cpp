/*
 * Reads and writes typed fields, strings, headers, end markers, string lists and blobs on a bound
 * stream. Fixed-width fields and UTF-16 strings are first sought whole in memory through FSource;
 * otherwise a counted read follows, and a short delivery is recorded in FErrorMessage. Writes go
 * to FStream directly, and FANSIStrings picks the string form for both directions. Position
 * changes made on FStream must be visible to FSource, because RestorePos and ReadBlob work on
 * FStream while field reads go through FSource. The record base class at the end wraps one such
 * streamer.
 */
#include "encoding/L_BinStreamer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/Exceptions.h"

namespace tovrin {

// Fields are copied to and from memory as they are: the host order must be the wire order.
static_assert(std::endian::native == std::endian::little, "the field encoding is little-endian");

namespace {

constexpr int32_t kCharSize = 2;
const QString kEndMarkerText = QStringLiteral("\r\n");

QString ShortRead(int64_t wanted, int64_t delivered) {
  return QString::asprintf("Expected %lld bytes but %lld are read.", static_cast<long long>(wanted),
                           static_cast<long long>(delivered));
}

QString ShortWrite(int64_t wanted, int64_t written) {
  return QString::asprintf("Expected %lld bytes but %lld are written.",
                           static_cast<long long>(wanted), static_cast<long long>(written));
}

QString StringTooLong(int32_t length) {
  return QString::asprintf("Stringlength %d exceeds max of %d.", length, kMaxStreamStringLength);
}

QString BlobTooLarge(int64_t size) {
  return QString::asprintf("Blob size %lld exceeds max of %d.", static_cast<long long>(size),
                           kMaxBlobSize);
}

// Widens the bytes at the start of `s` into its code units, in place: unit i is written to
// bytes 2i and 2i+1, which lie at or behind byte i, so walking down never overwrites a byte
// still to be read.
void WidenLatin1InPlace(QString& s) {
  // Both pointers address the same storage. With bytes 41 42 43, unit 2 goes to bytes 4 and 5,
  // then unit 1 to bytes 2 and 3, then unit 0 to bytes 0 and 1. Walking up instead, unit 0 would
  // overwrite byte 1 before it was read.
  auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  char16_t* units = reinterpret_cast<char16_t*>(s.data());
  for (qsizetype i = s.size() - 1; i >= 0; --i) units[i] = bytes[i];
}

// Gives `s` n uninitialised code units, reusing its buffer when it is unshared and big enough.
void SizeFor(QString& s, qsizetype n) {
  if (s.isDetached() && s.capacity() >= n) {
    s.resize(n);
  } else {
    // A new string rather than a resize: growing or detaching the old one would copy contents that
    // the caller is about to overwrite.
    s = QString(n, Qt::Uninitialized);
  }
}

}  // namespace

TANSIString StringToANSI(const QString& S) {
  TANSIString result{QByteArray(S.size(), Qt::Uninitialized), true};
  const char16_t* units = reinterpret_cast<const char16_t*>(S.utf16());
  char* out = result.Text.data();
  for (qsizetype i = 0; i < S.size(); ++i) {
    // The test is per code unit: U+00E9 stays the byte E9, U+20AC becomes one '?', and a surrogate
    // pair becomes two.
    if (units[i] <= 0xFF) {
      out[i] = static_cast<char>(units[i]);
    } else {
      out[i] = '?';
      result.AllFitted = false;
    }
  }
  return result;
}

TBinaryStreamer::TBinaryStreamer(TStream* AStream) {
  if (AStream != nullptr) StartStreaming(*AStream);
  FANSIStrings = false;
}

void TBinaryStreamer::StartStreaming(TStream& AStream) {
  FStream = &AStream;
  FSource = TReadSource(AStream);
  // RestorePos without an earlier StorePos thus goes back to where the binding began.
  FPos = AStream.Position();
  FErrorMessage.clear();
}

void TBinaryStreamer::StorePos() {
  if (FStream != nullptr) FPos = FStream->Position();
}

void TBinaryStreamer::RestorePos() {
  if (FStream != nullptr) FStream->SetPosition(FPos);
}

void TBinaryStreamer::SetANSI(bool bANSIStrings) {
  FANSIStrings = bANSIStrings;
  FErrorMessage.clear();
}

QString TBinaryStreamer::ErrorMessage() {
  QString message;
  // The swap empties the slot, so a second call returns an empty text and ErrorEncountered turns
  // false.
  message.swap(FErrorMessage);
  return message;
}

inline int32_t TBinaryStreamer::ReadRaw(void* buffer, int32_t count) {
  return FStream != nullptr ? FSource.Read(buffer, count) : 0;
}

int32_t TBinaryStreamer::WriteRaw(const void* buffer, int32_t count) {
  return FStream != nullptr ? FStream->Write(buffer, count) : 0;
}

int64_t TBinaryStreamer::BytesLeft() {
  if (FStream == nullptr) return 0;
  // A position beyond the end counts as nothing left; callers use the result as a buffer size,
  // which must not be negative.
  return std::max<int64_t>(0, FSource.Size() - FSource.Position());
}

bool TBinaryStreamer::ReadFieldSlowly(void* value, int32_t size) {
  const int32_t got = ReadRaw(value, size);
  if (got == size) return true;
  RecordError(ShortRead(size, got));
  // Part of the value may already be filled. An Integer of which 3 bytes arrived becomes 0, not a
  // mix of read and uninitialised bytes; the delivered bytes are not put back.
  std::memset(value, 0, size_t(size));
  return false;
}

template <typename T>
T TBinaryStreamer::ReadFixed() {
  T value;
  ReadField(value);
  return value;
}

template <typename T>
void TBinaryStreamer::WriteFixed(T value) {
  const int32_t written = WriteRaw(&value, sizeof(T));
  if (written != static_cast<int32_t>(sizeof(T))) RecordError(ShortWrite(sizeof(T), written));
}

void TBinaryStreamer::SetStreamInteger(int32_t Value) { WriteFixed(Value); }
int64_t TBinaryStreamer::StreamInt64() { return ReadFixed<int64_t>(); }
void TBinaryStreamer::SetStreamInt64(int64_t Value) { WriteFixed(Value); }
float TBinaryStreamer::StreamSingle() { return ReadFixed<float>(); }
void TBinaryStreamer::SetStreamSingle(float Value) { WriteFixed(Value); }
double TBinaryStreamer::StreamDouble() { return ReadFixed<double>(); }
void TBinaryStreamer::SetStreamDouble(double Value) { WriteFixed(Value); }
TDateTime TBinaryStreamer::StreamDateTime() { return ReadFixed<double>(); }
void TBinaryStreamer::SetStreamDateTime(TDateTime Value) { WriteFixed<double>(Value); }
// Any non-zero byte reads as true, although SetStreamBoolean writes only 0 or 1.
bool TBinaryStreamer::StreamBoolean() { return ReadFixed<uint8_t>() != 0; }
void TBinaryStreamer::SetStreamBoolean(bool Value) { WriteFixed<uint8_t>(Value ? 1 : 0); }

QString TBinaryStreamer::StreamString() {
  QString result;
  StreamStringInto(result);
  return result;
}

void TBinaryStreamer::StreamStringInto(QString& Value) {
  if (FANSIStrings) {
    ReadANSIInto(Value);
  } else {
    ReadUTF16String(Value);
  }
}

void TBinaryStreamer::SetStreamString(const QString& Value) {
  if (FANSIStrings) {
    WriteANSIString(Value);
  } else {
    WriteUTF16String(Value);
  }
}

QString TBinaryStreamer::ReadANSIString() {
  QString result;
  ReadANSIInto(result);
  return result;
}

bool TBinaryStreamer::ReadUTF16String(QString& result) {
  // A well-formed string that a memory stream holds whole is one copy; every other case, and
  // each error, takes the field-by-field path below.
  if (const uint8_t* head = FStream != nullptr ? FSource.Peek(2 * sizeof(int32_t)) : nullptr) {
    int32_t prefix[2];
    std::memcpy(prefix, head, sizeof prefix);
    const int32_t length = prefix[0];
    // Computed in 64 bits because the length is still unchecked here: twice a large 32-bit value
    // would overflow.
    const int64_t bytes = int64_t{kCharSize} * length;
    if (length > 0 && length <= kMaxStreamStringLength && prefix[1] == kCharSize) {
      if (const uint8_t* field = FSource.Peek(int64_t{sizeof prefix} + bytes)) {
        const auto* units = reinterpret_cast<const QChar*>(field + sizeof prefix);
        if (result.isDetached() && result.capacity() >= length) {
          result.resize(length);
          std::memcpy(result.data(), units, size_t(bytes));
        } else {
          result = QString(units, length);
        }
        FSource.Skip(int64_t{sizeof prefix} + bytes);
        return true;
      }
    }
  }
  // Truncating instead of assigning a new string lets SizeFor reuse the buffer.
  result.truncate(0);
  int32_t length;
  const bool ok = ReadField(length);
  if (length > kMaxStreamStringLength) {
    RecordError(StringTooLong(length));
    return false;
  }
  // A length that could not be read is 0 as well; `ok` tells that failure from a genuine empty
  // string.
  if (length == 0) return ok;
  // A character size that cannot be read comes back as 0 and fails here too, so this message
  // replaces the short-read one.
  if (ReadFixed<int32_t>() != kCharSize) {
    RecordError(QStringLiteral("Unexpected char size"));
    return false;
  }
  const int64_t wanted = int64_t{kCharSize} * length;
  // Tested before the size is computed from it: a negative length would otherwise reach SizeFor as
  // a negative count.
  if (length < 0) {
    RecordError(ShortRead(wanted, 0));
    return false;
  }
  // Never allocate beyond what the stream holds: a hostile length must not cost memory.
  const int64_t units = std::min<int64_t>(length, (BytesLeft() + 1) / kCharSize);
  // Rounding up keeps a trailing half unit. With length 10 and 5 bytes left, units is (5 + 1) / 2
  // = 3 and 6 bytes are requested.
  SizeFor(result, units);
  const auto request = static_cast<int32_t>(units * kCharSize);
  const int32_t got = ReadRaw(result.data(), request);
  if (got == wanted) return ok;
  RecordError(ShortRead(wanted, got));
  // In that example 5 bytes arrive: byte 5, the high half of the third unit, is cleared, and (5 +
  // 1) / 2 = 3 units are kept.
  if (got % kCharSize != 0) reinterpret_cast<char*>(result.data())[got] = 0;
  result.truncate((got + 1) / kCharSize);
  return false;
}

bool TBinaryStreamer::ReadANSIInto(QString& result) {
  result.truncate(0);
  int32_t length;
  const bool ok = ReadField(length);
  if (length > kMaxStreamStringLength) {
    RecordError(StringTooLong(length));
    return false;
  }
  if (length == 0) return ok;
  if (length < 0) {
    RecordError(ShortRead(length, 0));
    return false;
  }
  // The bytes go straight into the string's own storage and are widened there.
  const int64_t bytes = std::min<int64_t>(length, BytesLeft());
  SizeFor(result, bytes);
  const int32_t got = ReadRaw(result.data(), static_cast<int32_t>(bytes));
  // Must come before the widening, which takes the string's size as the number of bytes to
  // convert.
  result.truncate(got);
  WidenLatin1InPlace(result);
  if (got == length) return ok;
  RecordError(ShortRead(length, got));
  return false;
}

void TBinaryStreamer::WriteUTF16String(const QString& value) {
  const auto length = static_cast<int32_t>(value.size());
  WriteFixed(length);
  if (length == 0) return;
  WriteFixed(kCharSize);
  const int32_t bytes = length * kCharSize;
  const int32_t written = WriteRaw(value.utf16(), bytes);
  if (written != bytes) RecordError(ShortWrite(bytes, written));
}

void TBinaryStreamer::WriteANSIString(const QString& value) {
  // Units above 255 are written as '?' without an error, since AllFitted is not looked at.
  const QByteArray text = StringToANSI(value).Text;
  const auto length = static_cast<int32_t>(text.size());
  WriteFixed(length);
  if (length == 0) return;
  const int32_t written = WriteRaw(text.constData(), length);
  if (written != length) RecordError(ShortWrite(length, written));
}

void TBinaryStreamer::WriteHeader(const QString& AHeaderID, int32_t AVersion) {
  SetStreamString(AHeaderID);
  SetStreamInteger(AVersion);
}

bool TBinaryStreamer::MemoryHoldsUTF16Header(const QString& AHeaderID) {
  // An empty identifier is stored as its length alone. With version 2 the stream would then hold 0
  // and 2, which equals the prefix below, and the version would be skipped as a character size.
  if (FANSIStrings || AHeaderID.isEmpty() || FStream == nullptr) return false;
  const int32_t prefix[2] = {static_cast<int32_t>(AHeaderID.size()), kCharSize};
  if (!FSource.SkipIfSame(prefix, sizeof prefix)) return false;
  if (FSource.SkipIfSame(AHeaderID.utf16(), int64_t{kCharSize} * AHeaderID.size())) return true;
  // The prefix has been skipped already. This goes back to the position ReadHeader stored, so
  // StorePos must run before this method.
  RestorePos();
  return false;
}

// Tries the identifier in place, then as a string in the current form, then in the 8-bit form.
// StorePos replaces any position the caller had stored.
bool TBinaryStreamer::ReadHeader(const QString& AHeaderID, int32_t& AVersion) {
  StorePos();
  if (MemoryHoldsUTF16Header(AHeaderID)) {
    FErrorMessage.clear();
    AVersion = StreamInteger();
    return !ErrorEncountered();
  }
  // Read into a kept buffer: every datagram starts with a header.
  if (FANSIStrings) {
    ReadANSIInto(FHeaderText);
  } else {
    ReadUTF16String(FHeaderText);
  }
  // The text alone decides. In UTF-16 form, an 8-bit header usually fails at the character size,
  // because identifier bytes stand there; that error is dropped before the second attempt.
  if (FHeaderText != AHeaderID) {
    RestorePos();
    FErrorMessage.clear();
    const QString found = ReadANSIString();
    if (found != AHeaderID) {
      RecordError(QStringLiteral("Expected header \"%1\" but found \"%2\".").arg(AHeaderID, found));
      // Goes back to the start of the header, so the caller can try another identifier on the same
      // stream.
      RestorePos();
      AVersion = -1;
      return false;
    }
  }
  FErrorMessage.clear();
  // A version that cannot be read arrives as 0 with an error recorded, whereas -1 marks a header
  // that did not match.
  AVersion = StreamInteger();
  return !ErrorEncountered();
}

void TBinaryStreamer::WriteEndMarker() {
  if (FANSIStrings) {
    WriteRaw("\r\n", 2);
  } else {
    WriteUTF16String(kEndMarkerText);
  }
}

bool TBinaryStreamer::ReadEndMarker() {
  if (!FANSIStrings) {
    // Every record ends with one: compared in place where the stream holds it, no text built.
    static constexpr char kMarkerField[] = {2, 0, 0, 0, 2, 0, 0, 0, '\r', 0, '\n', 0};
    // These bytes are what WriteUTF16String produces for kEndMarkerText: length 2, character size
    // 2, two units. The two must change together, or the shortcut stops matching.
    if (FStream != nullptr && FSource.SkipIfSame(kMarkerField, sizeof kMarkerField))
      return !ErrorEncountered();
    // Reads whatever string follows, so a mismatch still consumes that field. The error test comes
    // after the read, which may itself record one.
    return StreamString() == kEndMarkerText && !ErrorEncountered();
  }
  char bytes[2];
  // Too few bytes give false without recording an error, unlike the UTF-16 form.
  if (ReadRaw(bytes, 2) != 2) return false;
  return bytes[0] == '\r' && bytes[1] == '\n' && !ErrorEncountered();
}

void TBinaryStreamer::WriteStrings(const QStringList& AStrings) {
  SetStreamInteger(static_cast<int32_t>(AStrings.size()));
  for (const QString& s : AStrings) SetStreamString(s);
}

void TBinaryStreamer::ReadStrings(QStringList& AStrings) {
  const int32_t count = StreamInteger();
  // The count is not trusted: a failed string ends the list rather than being repeated.
  for (int32_t i = 0; i < count; ++i) {
    QString s;
    const bool ok = FANSIStrings ? ReadANSIInto(s) : ReadUTF16String(s);
    // Appended before the check, so the list ends with whatever part of the failed string was
    // delivered. A count of 0 or less adds nothing.
    AStrings.append(std::move(s));
    if (!ok) break;
  }
}

void TBinaryStreamer::WriteBlob(TStream& AStream) {
  const int64_t size = AStream.Size();
  if (size > kMaxBlobSize) throw EStreamError(BlobTooLarge(size));
  SetStreamInteger(static_cast<int32_t>(size));
  // An empty source is complete with its size of 0, so an unbound streamer throws only when there
  // are bytes to copy.
  if (size <= 0) return;
  if (FStream == nullptr) throw EWriteError(QStringLiteral("Stream write error"));
  AStream.SetPosition(0);
  FStream->CopyFrom(AStream, size);
}

std::unique_ptr<TMemoryStream> TBinaryStreamer::ReadBlob() {
  auto result = std::make_unique<TMemoryStream>();
  // An earlier error may mean the position is no longer at a blob, so no size is taken from it.
  if (ErrorEncountered()) return result;
  const int32_t size = StreamInteger();
  if (size < 0) RecordError(QStringLiteral("Negative BLOB size found."));
  if (size > kMaxBlobSize) RecordError(BlobTooLarge(size));
  // BytesLeft is never negative, so a negative size keeps its own message. A size over the limit
  // that also exceeds the stream ends up with this one.
  if (BytesLeft() < size) RecordError(QStringLiteral("Stream too small for expected data."));
  // Copying only after all checks keeps a false size from costing memory. A size that could not be
  // read is 0 with an error set, and the result stays empty.
  if (!ErrorEncountered() && size > 0) result->CopyFrom(*FStream, size);
  return result;
}

TBinStreamableObject::TBinStreamableObject() : FStreamer(std::make_unique<TBinaryStreamer>()) {}

// The source is ignored on purpose of ownership: the copy starts with a new unbound streamer in
// UTF-16 form, not with the source's binding, form or error.
TBinStreamableObject::TBinStreamableObject(const TBinStreamableObject&) : TBinStreamableObject() {}

// The target keeps its own streamer with its binding and string form; derived fields are for the
// derived class to assign.
TBinStreamableObject& TBinStreamableObject::operator=(const TBinStreamableObject&) { return *this; }

TBinStreamableObject::~TBinStreamableObject() = default;

bool TBinStreamableObject::ReadFromStream(TStream& AStream) {
  // Rebinding clears an error left by the previous record but keeps the string form chosen with
  // SetANSI.
  FStreamer->StartStreaming(AStream);
  return true;
}

void TBinStreamableObject::WriteToStream(TStream& AStream) { FStreamer->StartStreaming(AStream); }

}  // namespace tovrin
