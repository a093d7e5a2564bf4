/*
 * Pins down the text form and the stream side effects of the converter with literal byte patterns,
 * a full round trip and in-memory streams. Blob cases work on plain arrays; stream cases compare
 * the stream's memory, or the text taken from it, and then its position. Each test builds its own
 * data, so the order of the tests does not matter.
 */
#include "docio/StringBinConverter.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <array>

#include "platform/MemoryStream.h"

using namespace tovrin;

namespace {

// Takes the stream's memory from its first byte whatever the position, so bytes behind the last
// write are compared too.
QByteArray Bytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

TEST(StringBinConverter, BlobToStringGivesUpperCaseDigitPairs) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(TStringBinConverter::BlobToString(bytes, 3), QStringLiteral("00AB7F"));
  EXPECT_EQ(TStringBinConverter::BlobToString(bytes, 0), QString());
  EXPECT_EQ(TStringBinConverter::BlobToString(bytes, -1), QString());
}

TEST(StringBinConverter, StringToBlobDecodesPairsAndIgnoresTheRest) {
  struct Case {
    const char* text;
    QByteArray expected;
  };
  const Case cases[] = {
      {"0g1aZ", QByteArray::fromHex("001A")},  // g counts as 0, the odd Z is dropped
      {"abCD", QByteArray::fromHex("ABCD")},
      {"F", QByteArray()},
      {"", QByteArray()},
  };
  for (const Case& c : cases) {
    std::array<char, 8> out;
    // The filler exposes a write past the end: for "F" nothing is decoded, so out[0] must still be
    // 0x55.
    out.fill('\x55');
    TStringBinConverter::StringToBlob(out.data(), QString::fromLatin1(c.text));
    EXPECT_EQ(QByteArray(out.data(), c.expected.size()), c.expected) << c.text;
    EXPECT_EQ(out[c.expected.size()], '\x55') << c.text << ": wrote past the decoded bytes";
  }
}

TEST(StringBinConverter, EveryByteSurvivesTheRoundTrip) {
  std::array<uint8_t, 256> all;
  // The 256 values put each of the 16 digits in both the high and the low place.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const QString text = TStringBinConverter::BlobToString(all.data(), 256);
  ASSERT_EQ(text.size(), 512);
  std::array<uint8_t, 256> back{};
  TStringBinConverter::StringToBlob(back.data(), text);
  EXPECT_EQ(back, all);
}

TEST(StringBinConverter, StringToStreamOverwritesFromTheStartWithoutTruncating) {
  TMemoryStream stream;
  stream.Write("\x01\x02\x03\x04\x05", 5);
  // Four digits replace the first two of five bytes; 03 04 05 must remain.
  TStringBinConverter::StringToStream(stream, QStringLiteral("A0b1"));
  EXPECT_EQ(Bytes(stream), QByteArray::fromHex("A0B1030405"));
  EXPECT_EQ(stream.Position(), 0);
}

TEST(StringBinConverter, StreamToStringTakesTheWholeStreamAndRewinds) {
  TMemoryStream empty;
  EXPECT_EQ(TStringBinConverter::StreamToString(empty), QString());
  EXPECT_EQ(empty.Position(), 0);

  TMemoryStream stream;
  stream.Write("\x10\xFE\x00", 3);  // left at its end: the whole content is still taken
  EXPECT_EQ(TStringBinConverter::StreamToString(stream), QStringLiteral("10FE00"));
  EXPECT_EQ(stream.Position(), 0);
}

}  // namespace
