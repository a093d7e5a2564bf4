#pragma once
// The little-endian field encoding of every record that crosses the network or the share
// directory. Fields carry no names and no tags: writer and reader agree on their order.
//
//   Integer 4 bytes, Int64 8, Single 4, Double 8, DateTime 8 (a double), Boolean 1 (0 / 1).
//   String, UTF-16 form: Integer L; if L != 0, Integer 2 and the 2*L bytes of the code units.
//   String, 8-bit form:  Integer L and L bytes (Latin-1).
//   Header: String identifier, Integer version.
//   End marker: the String "\r\n" (UTF-16 form, 12 bytes) or the bare bytes 0D 0A (8-bit form).
//   String list: Integer N and N Strings.  Blob: Integer S and S raw bytes.
//
// Reads never throw for bad data: a failure is recorded in the streamer's one error slot (the
// last failure wins), the read goes on, and the caller asks ErrorEncountered at the end of the
// record. No read allocates more than the bound stream can still deliver.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <memory>

#include "encoding/L_ReadSource.h"
#include "platform/MemoryStream.h"
#include "platform/Stream.h"

namespace tovrin {

// Days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

// Longest string (code units or bytes) and largest blob (bytes) a reader accepts; WriteBlob
// refuses larger blobs too.
inline constexpr int32_t kMaxStreamStringLength = 50000000;
inline constexpr int32_t kMaxBlobSize = 50000000;

struct TANSIString {
  QByteArray Text;  // one byte per code unit: the unit if it is at most 255, else '?'
  bool AllFitted;   // every code unit was at most 255
};
// The one rule for turning UTF-16 text into 8-bit text; its exact inverse is Latin-1 decoding.
TANSIString StringToANSI(const QString& S);

class TBinaryStreamer {
 public:
  // Binds to `AStream` when given (see StartStreaming). The string form starts as UTF-16.
  explicit TBinaryStreamer(TStream* AStream = nullptr);
  TBinaryStreamer(const TBinaryStreamer&) = delete;
  TBinaryStreamer& operator=(const TBinaryStreamer&) = delete;

  // Binds to `AStream` (not owned; it must outlive the binding), remembers its position and
  // clears the recorded error. The string form is kept. Without a bound stream, reads deliver
  // nothing and writes take nothing (recorded as short counts); WriteBlob then throws.
  void StartStreaming(TStream& AStream);
  // Remember / go back to a position of the bound stream; no-ops while unbound.
  void StorePos();
  void RestorePos();
  // true selects the 8-bit form for strings and the end marker; clears the recorded error.
  void SetANSI(bool bANSIStrings);

  // Each getter reads the next field, each setter writes one.
  QString StreamString();
  // The same into Value, whose buffer is reused when it is Value's own and large enough.
  void StreamStringInto(QString& Value);
  void SetStreamString(const QString& Value);
  // Inline: every record is mostly Integers.
  int32_t StreamInteger() {
    int32_t value;
    ReadField(value);
    return value;
  }
  void SetStreamInteger(int32_t Value);
  int64_t StreamInt64();
  void SetStreamInt64(int64_t Value);
  float StreamSingle();
  void SetStreamSingle(float Value);
  double StreamDouble();
  void SetStreamDouble(double Value);
  TDateTime StreamDateTime();
  void SetStreamDateTime(TDateTime Value);
  bool StreamBoolean();
  void SetStreamBoolean(bool Value);
  // A fixed-width field that cannot be read in full yields 0 (false); a short string yields the
  // code units that were delivered.

  // Reads a String in the 8-bit form whatever the current form.
  QString ReadANSIString();

  void WriteHeader(const QString& AHeaderID, int32_t AVersion);
  // Reads a header in the current form, else in the 8-bit form (the form is not changed).
  // Found: clears any earlier error, reads the version and returns true unless that read fails.
  // Not found: records the mismatch, sets AVersion to -1, puts the stream back, returns false.
  bool ReadHeader(const QString& AHeaderID, int32_t& AVersion);

  void WriteEndMarker();
  // True when the end marker follows and no error is recorded, from this record or before.
  bool ReadEndMarker();

  void WriteStrings(const QStringList& AStrings);
  // Appends the strings read to AStrings; stops at the first string that fails to read.
  void ReadStrings(QStringList& AStrings);

  // Writes the whole of AStream, from its first byte; it stands at its end afterwards. Throws
  // EStreamError for a source over kMaxBlobSize (nothing written) and the platform's read or
  // write error when a stream fails during the copy.
  void WriteBlob(TStream& AStream);
  // The blob's bytes in a new stream owned by the caller, positioned at its end. Reads nothing
  // while an error is recorded; after a failed check the bytes are not consumed.
  std::unique_ptr<TMemoryStream> ReadBlob();

  bool ErrorEncountered() const { return !FErrorMessage.isEmpty(); }
  // The recorded error, empty when none; reading it clears it.
  QString ErrorMessage();

 private:
  int32_t ReadRaw(void* buffer, int32_t count);
  int32_t WriteRaw(const void* buffer, int32_t count);
  int64_t BytesLeft();
  // false (and the value 0) when the field could not be read in full.
  template <typename T>
  bool ReadField(T& value) {
    // Most fields lie whole in a memory stream: a copy of known width.
    if (const uint8_t* bytes = FStream != nullptr ? FSource.Take(sizeof(T)) : nullptr) {
      std::memcpy(&value, bytes, sizeof(T));
      return true;
    }
    return ReadFieldSlowly(&value, sizeof(T));
  }
  // ReadField for what the memory path does not take: the value is 0 when it fails.
  bool ReadFieldSlowly(void* value, int32_t size);
  template <typename T>
  T ReadFixed();
  template <typename T>
  void WriteFixed(T value);
  // false when the string failed to read (an error was recorded by this read). `result` is
  // replaced, its buffer reused where possible.
  bool ReadUTF16String(QString& result);
  bool ReadANSIInto(QString& result);
  // When the bound stream is a plain memory stream whose next bytes are AHeaderID in the UTF-16
  // form: moves past them and returns true, having built no string. Otherwise false, nothing
  // read and no error recorded.
  bool MemoryHoldsUTF16Header(const QString& AHeaderID);
  void WriteUTF16String(const QString& value);
  void WriteANSIString(const QString& value);
  void RecordError(QString message) { FErrorMessage = std::move(message); }

  TStream* FStream = nullptr;
  TReadSource FSource;  // reads FStream while bound
  bool FANSIStrings = false;
  int64_t FPos = 0;
  QString FErrorMessage;
  QString FHeaderText;
};

// Base of records that stream themselves. It owns one streamer, unbound and in the UTF-16 form
// at first, and binds it to the stream of every ReadFromStream / WriteToStream. A copy gets a
// streamer of its own.
class TBinStreamableObject {
 public:
  TBinStreamableObject();
  TBinStreamableObject(const TBinStreamableObject&);
  TBinStreamableObject& operator=(const TBinStreamableObject&);
  virtual ~TBinStreamableObject();

  // Binds the streamer and returns true; overrides bind the same way, read their fields and
  // return their own verdict (false for bad data, never a throw for it).
  virtual bool ReadFromStream(TStream& AStream);
  // Binds the streamer; overrides bind the same way and write their fields.
  virtual void WriteToStream(TStream& AStream);

 protected:
  TBinaryStreamer& Streamer() { return *FStreamer; }

 private:
  std::unique_ptr<TBinaryStreamer> FStreamer;
};

}  // namespace tovrin
