/*
 * Turns bytes into hexadecimal text and back, for memory blocks and for streams. The public
 * functions are thin shells over two shared loops, DecodeInto and AppendHex, so the blob and
 * stream forms follow the same digit rules. Nothing is kept between calls. The stream functions
 * seek to the start before and after their work, so the caller's position is lost.
 */
#include "docio/StringBinConverter.h"

#include <QByteArray>
#include <algorithm>
#include <array>

namespace tovrin {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

uint8_t DigitValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return static_cast<uint8_t>(u - u'0');
  if (u >= u'A' && u <= u'F') return static_cast<uint8_t>(u - u'A' + 10);
  if (u >= u'a' && u <= u'f') return static_cast<uint8_t>(u - u'a' + 10);
  return 0;
}

void DecodeInto(uint8_t* out, const QString& Data) {
  const qsizetype count = Data.size() / 2;
  // For "0g1aZ" the count is 5 / 2 = 2: the pairs give 16 * 0 + 0 = 0x00 and 16 * 1 + 10 = 0x1A,
  // and Z is not looked at.
  for (qsizetype i = 0; i < count; ++i)
    out[i] = static_cast<uint8_t>(16 * DigitValue(Data[2 * i]) + DigitValue(Data[2 * i + 1]));
}

void AppendHex(QString& out, const uint8_t* bytes, qsizetype count) {
  for (qsizetype i = 0; i < count; ++i) {
    out.append(QLatin1Char(kHexDigits[bytes[i] >> 4]));
    out.append(QLatin1Char(kHexDigits[bytes[i] & 0x0F]));
  }
}

}  // namespace

void TStringBinConverter::StringToStream(TStream& Value, const QString& Data) {
  // Same rounding as in DecodeInto, which therefore fills this whole uninitialised buffer.
  QByteArray bytes(Data.size() / 2, Qt::Uninitialized);
  DecodeInto(reinterpret_cast<uint8_t*>(bytes.data()), Data);
  Value.SetPosition(0);
  Value.WriteBuffer(bytes.constData(), static_cast<int32_t>(bytes.size()));
  Value.SetPosition(0);
}

void TStringBinConverter::StringToBlob(void* Value, const QString& Data) {
  DecodeInto(static_cast<uint8_t*>(Value), Data);
}

QString TStringBinConverter::StreamToString(TStream& Value) {
  Value.SetPosition(0);
  int64_t left = Value.Size();
  QString result;
  std::array<uint8_t, 64 * 1024> chunk;
  while (left > 0) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(left, chunk.size()));
    const int32_t got = Value.Read(chunk.data(), want);
    // A stream that delivers less than Size() promised ends the text early; without this the loop
    // could run forever.
    if (got <= 0) break;
    AppendHex(result, chunk.data(), got);
    left -= got;
  }
  Value.SetPosition(0);
  return result;
}

QString TStringBinConverter::BlobToString(const void* Value, int32_t Size) {
  QString result;
  if (Size <= 0) return result;
  result.reserve(2 * static_cast<qsizetype>(Size));
  AppendHex(result, static_cast<const uint8_t*>(Value), Size);
  return result;
}

}  // namespace tovrin
