#include "encoding/L_BinStreamer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>

#include "platform/Exceptions.h"

using namespace tovrin;

namespace {

// QByteArray::fromHex skips characters that are not hexadecimal digits, so the spaces in the test
// data only group the fields.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

QByteArray Bytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

// The rewind is needed because writing leaves the stream at its end, where the next read would
// deliver nothing.
void Load(TMemoryStream& stream, const QByteArray& bytes) {
  stream.Clear();
  stream.Write(bytes.constData(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

// A stream of any size without memory behind it: the given head, then zeros.
class SparseStream : public TStream {
 public:
  SparseStream(int64_t size, QByteArray head = {}) : FSize(size), FHead(std::move(head)) {}
  int32_t Read(void* buffer, int32_t count) override {
    // Delivers at most what lies between the position and the announced size. A position beyond
    // the end makes the difference negative, which the clamp turns into 0 bytes.
    const auto n = static_cast<int32_t>(std::clamp<int64_t>(FSize - FPos, 0, count));
    auto* out = static_cast<char*>(buffer);
    for (int32_t i = 0; i < n; ++i) {
      const int64_t at = FPos + i;
      out[i] = at < FHead.size() ? FHead.at(static_cast<qsizetype>(at)) : char{0};
    }
    FPos += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == TSeekOrigin::soBeginning ? offset
           : origin == TSeekOrigin::soCurrent ? FPos + offset
                                              : FSize + offset;
    return FPos;
  }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t) override {}

 private:
  int64_t FSize;
  QByteArray FHead;
  int64_t FPos = 0;
};

// Records an error in `streamer` (a read at the end) and leaves the stream where it was.
void RecordAnError(TBinaryStreamer& streamer, TStream& stream) {
  const int64_t at = stream.Position();
  stream.Seek(0, TSeekOrigin::soEnd);
  streamer.StreamInteger();
  stream.SetPosition(at);
  ASSERT_TRUE(streamer.ErrorEncountered());
}

// A memory stream that takes at most `budget` bytes in all.
class FullStream : public TMemoryStream {
 public:
  explicit FullStream(int32_t budget) : FBudget(budget) {}
  int32_t Write(const void* buffer, int32_t count) override {
    // Passes on only what the budget still allows and returns that smaller count, which is how the
    // streamer notices a short write. Once the budget is 0, further writes take 0 bytes.
    const int32_t n = TMemoryStream::Write(buffer, std::min(count, FBudget));
    FBudget -= n;
    return n;
  }

 private:
  int32_t FBudget;
};

// One field in both directions. The write step must produce exactly the bytes in hex, and
// readAndCheck holds its own expectations because the value types differ between cases. Cases that
// leave out ansi run in the UTF-16 form.
struct FieldCase {
  const char* name;
  std::function<void(TBinaryStreamer&)> write;
  const char* hex;
  std::function<void(TBinaryStreamer&)> readAndCheck;
  bool ansi = false;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldEncoding : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldEncoding, WritesTheBytesAndReadsThemBack) {
  const FieldCase& c = GetParam();
  TMemoryStream stream;
  TBinaryStreamer streamer(&stream);
  streamer.SetANSI(c.ansi);
  c.write(streamer);
  // Compared as spaced hex text, so a failure prints readable bytes on both sides.
  EXPECT_EQ(Bytes(stream).toHex(' '), Hex(c.hex).toHex(' '));
  // The message after << is evaluated only when the expectation fails, so a passing check does not
  // empty the error slot.
  EXPECT_FALSE(streamer.ErrorEncountered()) << streamer.ErrorMessage().toStdString();

  stream.SetPosition(0);
  // Rebinding clears the error slot but keeps the string form, so the read half runs in the form
  // that was set for the write half.
  streamer.StartStreaming(stream);
  c.readAndCheck(streamer);
  EXPECT_FALSE(streamer.ErrorEncountered()) << streamer.ErrorMessage().toStdString();
  // Ending exactly at the size shows that the reader consumed all the writer produced. A reader
  // that skipped a trailing part would still return the right value.
  EXPECT_EQ(stream.Position(), stream.Size());
}

// One unit from each range that matters to the 8-bit form: ASCII, Latin-1 above 0x7F, and above
// 0xFF. In UTF-16 they are 78 00, E9 00 and 2D 4E; in the 8-bit form 78, E9 and 3F, the question
// mark.
QString ThreeUnits() { return QString::fromUtf16(u"x\u00e9\u4e2d"); }

// The byte strings are written out by hand rather than computed, so a change that altered writer
// and reader alike would still fail. They read low byte first: 0x12345678 is 78 56 34 12. The last
// argument names each test after its case, so case names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    , FieldEncoding,
    ::testing::Values(
        FieldCase{"IntegerMinusOne", [](auto& s) { s.SetStreamInteger(-1); }, "ffffffff",
                  [](auto& s) { EXPECT_EQ(s.StreamInteger(), -1); }},
        FieldCase{"Integer", [](auto& s) { s.SetStreamInteger(0x12345678); }, "78563412",
                  [](auto& s) { EXPECT_EQ(s.StreamInteger(), 0x12345678); }},
        FieldCase{"Int64", [](auto& s) { s.SetStreamInt64(-2); }, "feffffffffffffff",
                  [](auto& s) { EXPECT_EQ(s.StreamInt64(), -2); }},
        FieldCase{"Single", [](auto& s) { s.SetStreamSingle(1.5f); }, "0000c03f",
                  [](auto& s) { EXPECT_EQ(s.StreamSingle(), 1.5f); }},
        FieldCase{"Double", [](auto& s) { s.SetStreamDouble(-2.0); }, "00000000000000c0",
                  [](auto& s) { EXPECT_EQ(s.StreamDouble(), -2.0); }},
        // 1900-01-01 12:00 is 2.5 days after the epoch of the date-time.
        FieldCase{"DateTime", [](auto& s) { s.SetStreamDateTime(2.5); }, "0000000000000440",
                  [](auto& s) { EXPECT_EQ(s.StreamDateTime(), 2.5); }},
        FieldCase{"BooleanTrue", [](auto& s) { s.SetStreamBoolean(true); }, "01",
                  [](auto& s) { EXPECT_TRUE(s.StreamBoolean()); }},
        FieldCase{"BooleanFalse", [](auto& s) { s.SetStreamBoolean(false); }, "00",
                  [](auto& s) { EXPECT_FALSE(s.StreamBoolean()); }},
        FieldCase{"Utf16AB", [](auto& s) { s.SetStreamString("AB"); }, "02000000020000004100 4200",
                  [](auto& s) { EXPECT_EQ(s.StreamString(), "AB"); }},
        FieldCase{"AnsiAB", [](auto& s) { s.SetStreamString("AB"); }, "020000004142",
                  [](auto& s) { EXPECT_EQ(s.StreamString(), "AB"); }, true},
        FieldCase{"Utf16Empty", [](auto& s) { s.SetStreamString(""); }, "00000000",
                  [](auto& s) { EXPECT_EQ(s.StreamString(), ""); }},
        FieldCase{"AnsiEmpty", [](auto& s) { s.SetStreamString(""); }, "00000000",
                  [](auto& s) { EXPECT_EQ(s.StreamString(), ""); }, true},
        FieldCase{"Utf16ThreeUnits", [](auto& s) { s.SetStreamString(ThreeUnits()); },
                  "03000000 02000000 7800e9002d4e",
                  [](auto& s) { EXPECT_EQ(s.StreamString(), ThreeUnits()); }},
        // U+4E2D does not fit in a byte and comes back as '?'.
        FieldCase{
            "AnsiThreeUnits", [](auto& s) { s.SetStreamString(ThreeUnits()); }, "03000000 78e93f",
            [](auto& s) { EXPECT_EQ(s.StreamString(), QString::fromUtf16(u"x\u00e9?")); }, true},
        FieldCase{"AnsiHighByteIsLatin1",
                  [](auto& s) { s.SetStreamString(QString::fromUtf16(u"\u00ff\u0100")); },
                  "02000000 ff3f",
                  [](auto& s) { EXPECT_EQ(s.ReadANSIString(), QString::fromUtf16(u"\u00ff?")); },
                  true},
        FieldCase{"Header", [](auto& s) { s.WriteHeader("QX", 7); },
                  "02000000 02000000 51005800 07000000",
                  [](auto& s) {
                    int32_t version = 0;
                    EXPECT_TRUE(s.ReadHeader("QX", version));
                    EXPECT_EQ(version, 7);
                  }},
        FieldCase{"Utf16EndMarker", [](auto& s) { s.WriteEndMarker(); },
                  "02000000 02000000 0d000a00", [](auto& s) { EXPECT_TRUE(s.ReadEndMarker()); }},
        FieldCase{"AnsiEndMarker", [](auto& s) { s.WriteEndMarker(); }, "0d0a",
                  [](auto& s) { EXPECT_TRUE(s.ReadEndMarker()); }, true},
        FieldCase{"Strings",
                  [](auto& s) {
                    // The empty string in the middle is 4 zero bytes with no char size behind
                    // them. A reader that expected one would take the length of "B" for it.
                    s.WriteStrings({"A", "", "B"});
                  },
                  "03000000 01000000 02000000 4100 00000000 01000000 02000000 4200",
                  [](auto& s) {
                    // Starts with an entry to show that reading appends to the list and does not
                    // replace it.
                    QStringList list{"kept"};
                    s.ReadStrings(list);
                    EXPECT_EQ(list, QStringList({"kept", "A", "", "B"}));
                  }},
        FieldCase{"AnsiStrings",
                  [](auto& s) {
                    s.WriteStrings({"A", "BC"});
                  },
                  "02000000 01000000 41 02000000 4243",
                  [](auto& s) {
                    QStringList list;
                    s.ReadStrings(list);
                    EXPECT_EQ(list, QStringList({"A", "BC"}));
                  },
                  true},
        FieldCase{"Blob",
                  [](auto& s) {
                    TMemoryStream source;
                    source.Write("\x01\x02\x03", 3);
                    source.SetPosition(1);  // the whole source is written anyway
                    // Writes the size 3 and then all three bytes, although the source stood at 1.
                    // The source ends at 3, so a caller that needs its old position has to restore
                    // it.
                    s.WriteBlob(source);
                    EXPECT_EQ(source.Position(), 3);
                  },
                  "03000000 010203",
                  [](auto& s) {
                    auto blob = s.ReadBlob();
                    EXPECT_EQ(blob->Position(), 3);
                    EXPECT_EQ(Bytes(*blob), Hex("010203"));
                  }},
        FieldCase{"EmptyBlob",
                  [](auto& s) {
                    TMemoryStream source;
                    // Only the size field is written. WriteBlob returns before the copy when the
                    // size is 0.
                    s.WriteBlob(source);
                  },
                  "00000000", [](auto& s) { EXPECT_EQ(s.ReadBlob()->Size(), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// AllFitted tells a real '?' in the input from a substituted one, which the text alone cannot
// show.
TEST(StringToANSI, MapsEachCodeUnitToOneByte) {
  struct Case {
    QString input;
    QByteArray text;
    bool allFitted;
  };
  const Case cases[] = {
      {"", "", true},
      {"AB", "AB", true},
      {QString::fromUtf16(u"\u00e9\u00ff"), "\xe9\xff", true},
      {QString::fromUtf16(u"a\u0100"), "a?", false},
      {QString::fromUtf16(u"\U0001F600"), "??", false},  // each half of the pair
  };
  for (const Case& c : cases) {
    const TANSIString result = StringToANSI(c.input);
    EXPECT_EQ(result.Text, c.text) << c.input.toStdString();
    EXPECT_EQ(result.AllFitted, c.allFitted) << c.input.toStdString();
  }
}

TEST(StringToANSI, IsInvertedByTheEightBitReader) {
  QString all;
  for (char16_t u = 0; u <= 0xFF; ++u) all.append(QChar(u));
  TMemoryStream stream;
  TBinaryStreamer streamer(&stream);
  streamer.SetANSI(true);
  streamer.SetStreamString(all);
  // 4 bytes of length plus one byte for each of the 256 units. A UTF-8 encoder would need two
  // bytes for each unit from 0x80 on and give a larger size.
  EXPECT_EQ(stream.Size(), 4 + 256);
  stream.SetPosition(0);
  EXPECT_EQ(streamer.StreamString(), all);
}

// Position is where the stream must stand after the failure, which tells how many fields were
// consumed before the read gave up. Numeric reads return their value as text so that they fit the
// same table.
struct BadReadCase {
  const char* name;
  const char* hex;
  bool ansi;
  std::function<QString(TBinaryStreamer&)> read;  // returns the text read, if any
  QString value;
  const char* error;
  int64_t position;
};

void PrintTo(const BadReadCase& c, std::ostream* os) { *os << c.name; }

class BadRead : public ::testing::TestWithParam<BadReadCase> {};

TEST_P(BadRead, RecordsTheErrorAndStopsWhereItSays) {
  const BadReadCase& c = GetParam();
  TMemoryStream stream;
  Load(stream, Hex(c.hex));
  TBinaryStreamer streamer(&stream);
  streamer.SetANSI(c.ansi);
  const QString value = c.read(streamer);
  EXPECT_EQ(value, c.value);
  // Has to come before the next check, since ErrorMessage empties the slot.
  EXPECT_TRUE(streamer.ErrorEncountered());
  EXPECT_EQ(streamer.ErrorMessage(), c.error);
  EXPECT_EQ(stream.Position(), c.position);
  // Whatever the stream announced, the string holds no more than the stream had.
  EXPECT_LE(value.capacity(), 64);
}

QString ReadString(TBinaryStreamer& s) { return s.StreamString(); }

// The expected positions trace the order of the checks. A length of 50000001 stops at 4, before
// the char size is read, while a negative UTF-16 length stops at 8, behind it. In CharSizeMissing
// a single byte is left for the char size, so a short read is recorded first and then replaced by
// "Unexpected char size". At the limit, 50000000 units are announced but 4 bytes are there, so (4
// + 1) / 2 = 2 units are allocated.
INSTANTIATE_TEST_SUITE_P(
    , BadRead,
    ::testing::Values(BadReadCase{"IntegerFromTwoBytes", "0102", false,
                                  [](auto& s) { return QString::number(s.StreamInteger()); }, "0",
                                  "Expected 4 bytes but 2 are read.", 2},
                      BadReadCase{"DoubleFromNothing", "", false,
                                  [](auto& s) { return QString::number(s.StreamDouble()); }, "0",
                                  "Expected 8 bytes but 0 are read.", 0},
                      BadReadCase{"Utf16TooLong", "81f0fa02 02000000 4100", false, ReadString, "",
                                  "Stringlength 50000001 exceeds max of 50000000.", 4},
                      BadReadCase{"AnsiTooLong", "81f0fa02 41", true, ReadString, "",
                                  "Stringlength 50000001 exceeds max of 50000000.", 4},
                      BadReadCase{"CharSizeOne", "02000000 01000000 41424344", false, ReadString,
                                  "", "Unexpected char size", 8},
                      BadReadCase{"CharSizeMissing", "02000000 02", false, ReadString, "",
                                  "Unexpected char size", 5},
                      BadReadCase{"Utf16NegativeLength", "ffffffff 02000000 4100", false,
                                  ReadString, "", "Expected -2 bytes but 0 are read.", 8},
                      BadReadCase{"AnsiNegativeLength", "ffffffff 4142", true, ReadString, "",
                                  "Expected -1 bytes but 0 are read.", 4},
                      BadReadCase{"Utf16Short", "05000000 02000000 41004200", false, ReadString,
                                  "AB", "Expected 10 bytes but 4 are read.", 12},
                      BadReadCase{"Utf16OddByteLeft", "02000000 02000000 410042", false, ReadString,
                                  "AB", "Expected 4 bytes but 3 are read.", 11},
                      BadReadCase{"AnsiShort", "05000000 414243", true, ReadString, "ABC",
                                  "Expected 5 bytes but 3 are read.", 7},
                      // The largest length is accepted; only the bytes that are there are read.
                      BadReadCase{"Utf16AtTheLimit", "80f0fa02 02000000 41004200", false,
                                  ReadString, "AB", "Expected 100000000 bytes but 4 are read.", 12},
                      BadReadCase{"AnsiAtTheLimit", "80f0fa02 4142", true, ReadString, "AB",
                                  "Expected 50000000 bytes but 2 are read.", 6},
                      BadReadCase{"Utf16NothingLeft", "05000000 02000000", false, ReadString, "",
                                  "Expected 10 bytes but 0 are read.", 8},
                      BadReadCase{"AnsiNothingLeft", "05000000", true, ReadString, "",
                                  "Expected 5 bytes but 0 are read.", 4},
                      BadReadCase{"ShortLengthOfString", "0500", false, ReadString, "",
                                  "Expected 4 bytes but 2 are read.", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryStreamer, AnyNonZeroByteIsTrue) {
  TMemoryStream stream;
  Load(stream, Hex("02ff"));
  TBinaryStreamer streamer(&stream);
  EXPECT_TRUE(streamer.StreamBoolean());
  EXPECT_TRUE(streamer.StreamBoolean());
  EXPECT_FALSE(streamer.ErrorEncountered());
}

// The string read stops behind its wrong char size, at byte 8, and records an error. The integer
// read then finds 2 of its 4 bytes, and its message replaces the first one. Fetching the message
// empties the slot, so a second call returns an empty text.
TEST(BinaryStreamer, ErrorSlotKeepsTheLastFailureAndClearsWhenRead) {
  TMemoryStream stream;
  Load(stream, Hex("01000000 01000000 ffff"));
  TBinaryStreamer streamer(&stream);
  streamer.StreamString();   // char size 1
  streamer.StreamInteger();  // 2 bytes left
  EXPECT_TRUE(streamer.ErrorEncountered());
  EXPECT_EQ(streamer.ErrorMessage(), "Expected 4 bytes but 2 are read.");
  EXPECT_FALSE(streamer.ErrorEncountered());
  EXPECT_EQ(streamer.ErrorMessage(), "");
}

// The stream is empty, so each integer read fails without moving it. The final string therefore
// lands at position 0, and its 5 bytes show that the 8-bit form is still set.
TEST(BinaryStreamer, RebindingAndChangingTheFormClearTheError) {
  TMemoryStream stream;
  TBinaryStreamer streamer(&stream);
  streamer.StreamInteger();
  ASSERT_TRUE(streamer.ErrorEncountered());
  streamer.SetANSI(true);
  EXPECT_FALSE(streamer.ErrorEncountered());

  streamer.StreamInteger();
  ASSERT_TRUE(streamer.ErrorEncountered());
  streamer.StartStreaming(stream);
  EXPECT_FALSE(streamer.ErrorEncountered());
  // The form survives the rebinding.
  streamer.SetStreamString("A");
  EXPECT_EQ(Bytes(stream), Hex("01000000 41"));
}

// Binding at 4 stores 4, so the first RestorePos goes back there. The second read moves to 8,
// StorePos replaces the stored value, and the last RestorePos returns to 8 instead of 4.
TEST(BinaryStreamer, StoreAndRestorePosition) {
  TMemoryStream stream;
  Load(stream, Hex("01000000 02000000 03000000"));
  stream.SetPosition(4);
  TBinaryStreamer streamer(&stream);
  EXPECT_EQ(streamer.StreamInteger(), 2);
  streamer.RestorePos();  // the position of the binding
  EXPECT_EQ(stream.Position(), 4);
  streamer.StreamInteger();
  streamer.StorePos();
  EXPECT_EQ(streamer.StreamInteger(), 3);
  streamer.RestorePos();
  EXPECT_EQ(stream.Position(), 8);
}

TEST(BinaryStreamer, UnboundStreamerRecordsShortCounts) {
  TBinaryStreamer streamer;
  streamer.RestorePos();
  EXPECT_EQ(streamer.StreamInteger(), 0);
  EXPECT_EQ(streamer.ErrorMessage(), "Expected 4 bytes but 0 are read.");
  streamer.SetStreamInteger(5);
  EXPECT_EQ(streamer.ErrorMessage(), "Expected 4 bytes but 0 are written.");
  TMemoryStream source;
  source.Write("x", 1);
  // A blob is the exception to recorded errors. The source must not be empty here, because
  // WriteBlob returns before the binding check when there is nothing to copy.
  EXPECT_THROW(streamer.WriteBlob(source), EWriteError);
}

TEST(BinaryStreamer, ShortWritesAreRecorded) {
  struct Case {
    int32_t budget;
    std::function<void(TBinaryStreamer&)> write;
    const char* error;
  };
  // Each budget runs out inside a chosen part of the field. With 9 bytes, "AB" in UTF-16 gets its
  // length (4) and char size (4) written and then 1 of 4 text bytes. With 5 bytes in the 8-bit
  // form, the length takes 4 and 1 of 2 text bytes fits.
  const Case cases[] = {
      {2, [](auto& s) { s.SetStreamInteger(1); }, "Expected 4 bytes but 2 are written."},
      {0, [](auto& s) { s.SetStreamBoolean(true); }, "Expected 1 bytes but 0 are written."},
      {9, [](auto& s) { s.SetStreamString("AB"); }, "Expected 4 bytes but 1 are written."},
      {5,
       [](auto& s) {
         s.SetANSI(true);
         s.SetStreamString("AB");
       },
       "Expected 2 bytes but 1 are written."},
  };
  for (const Case& c : cases) {
    FullStream stream(c.budget);
    TBinaryStreamer streamer(&stream);
    c.write(streamer);
    EXPECT_EQ(streamer.ErrorMessage(), c.error) << c.budget;
  }
}

// The UTF-16 attempt reads the length 6 and then the bytes 51 58 5F 55 as a char size, which
// fails. The 8-bit attempt starts over and finds the identifier. The string behind the version is
// in the UTF-16 form, which would be misread if the fallback had switched the form.
TEST(ReadHeader, FindsAnEightBitIdentifierAndKeepsTheForm) {
  TMemoryStream stream;
  Load(stream, Hex("06000000 51585f554450 02000000 02000000 02000000 41004200"));
  TBinaryStreamer streamer(&stream);
  int32_t version = 0;
  EXPECT_TRUE(streamer.ReadHeader("QX_UDP", version));
  EXPECT_EQ(version, 2);
  EXPECT_EQ(streamer.StreamString(), "AB");  // still read in the UTF-16 form
  EXPECT_FALSE(streamer.ErrorEncountered());
}

TEST(ReadHeader, MismatchNamesBothTextsAndPutsTheStreamBack) {
  TMemoryStream stream;
  Load(stream, Hex("aaaa 06000000 02000000 51005800 5f005500 44005000 02000000"));
  // A start other than 0 tells "put back to the header" from "rewound to the beginning".
  stream.SetPosition(2);
  TBinaryStreamer streamer(&stream);
  int32_t version = 0;
  EXPECT_FALSE(streamer.ReadHeader("QX_TCP", version));
  EXPECT_EQ(version, -1);
  EXPECT_EQ(stream.Position(), 2);
  // The text quoted is the one the 8-bit attempt found: the 6 bytes after the length.
  const QString found = QString::fromLatin1(QByteArray("\x02\0\0\0Q\0", 6));
  EXPECT_EQ(streamer.ErrorMessage(), "Expected header \"QX_TCP\" but found \"" + found + "\".");
}

// The first half shows that an old error does not spoil a good header. In the second the
// identifier is complete but only 2 version bytes follow, so the result is false with the short
// read as its message, and not a header mismatch.
TEST(ReadHeader, ClearsAnEarlierErrorButReportsAMissingVersion) {
  TMemoryStream stream;
  Load(stream, Hex("02000000 02000000 51005800 07000000"));
  TBinaryStreamer streamer(&stream);
  RecordAnError(streamer, stream);
  int32_t version = 0;
  EXPECT_TRUE(streamer.ReadHeader("QX", version));
  EXPECT_EQ(version, 7);
  EXPECT_FALSE(streamer.ErrorEncountered());

  Load(stream, Hex("02000000 02000000 51005800 0700"));
  EXPECT_FALSE(streamer.ReadHeader("QX", version));
  EXPECT_EQ(streamer.ErrorMessage(), "Expected 4 bytes but 2 are read.");
}

// The header text is read into a member that outlives the call and still holds "QX" from the first
// read. The three inputs make the next read end early in different ways: an empty string, a wrong
// char size, and 5 units announced with only one there. None of them may leave the old text to be
// compared.
TEST(ReadHeader, AnEarlierHeaderIsNotFoundAgain) {
  TMemoryStream stream;
  Load(stream, Hex("02000000 02000000 51005800 07000000"));
  TBinaryStreamer streamer(&stream);
  int32_t version = 0;
  ASSERT_TRUE(streamer.ReadHeader("QX", version));
  for (const char* hex : {"00000000 07000000", "02000000 01000000", "05000000 02000000 5100"}) {
    Load(stream, Hex(hex));
    streamer.StartStreaming(stream);
    EXPECT_FALSE(streamer.ReadHeader("QX", version)) << hex;
  }
}

TEST(ReadEndMarker, FailsAfterAnEarlierFailedFieldOrAMissingByte) {
  for (bool ansi : {false, true}) {
    TMemoryStream stream;
    TBinaryStreamer streamer(&stream);
    streamer.SetANSI(ansi);
    streamer.WriteEndMarker();
    stream.SetPosition(0);
    // The marker itself is intact and next in the stream, so only the recorded error can make the
    // result false.
    RecordAnError(streamer, stream);
    EXPECT_FALSE(streamer.ReadEndMarker()) << ansi;
  }

  TMemoryStream stream;
  TBinaryStreamer streamer(&stream);
  streamer.SetANSI(true);
  // A missing byte, swapped bytes and an empty stream. In the 8-bit form a missing marker gives
  // false but records nothing, because the two bytes are read without the field reader; callers
  // have to use the return value.
  for (const char* hex : {"0d", "0a0d", ""}) {
    Load(stream, Hex(hex));
    EXPECT_FALSE(streamer.ReadEndMarker()) << hex;
    EXPECT_FALSE(streamer.ErrorEncountered()) << hex;
  }
}

// The count bytes 00 94 35 77 are 2000000000. After "A" the next length finds no bytes, the loop
// stops, and the failed string may remain as one empty entry, hence at most 2.
TEST(ReadStrings, StopsAtTheFirstFailureOfAHugeCount) {
  TMemoryStream stream;
  // Two billion strings announced, one there.
  Load(stream, Hex("00943577 01000000 02000000 4100"));
  TBinaryStreamer streamer(&stream);
  QStringList list;
  streamer.ReadStrings(list);
  EXPECT_EQ(list.first(), "A");
  EXPECT_LE(list.size(), 2);
  EXPECT_EQ(streamer.ErrorMessage(), "Expected 4 bytes but 0 are read.");
}

TEST(ReadStrings, AnEarlierErrorDoesNotCutTheList) {
  TMemoryStream stream;
  Load(stream, Hex("02000000 01000000 41 01000000 42"));
  TBinaryStreamer streamer(&stream);
  streamer.SetANSI(true);
  // Done after SetANSI, which clears the slot. The old error is still recorded while the list is
  // read, and both strings must arrive all the same.
  RecordAnError(streamer, stream);
  QStringList list;
  streamer.ReadStrings(list);
  EXPECT_EQ(list, QStringList({"A", "B"}));
}

// FF FF FF FF is the count -1, for which the loop does not run. It is treated as an empty list, so
// no error is recorded and the stream stays right behind the count.
TEST(ReadStrings, NonPositiveCountReadsNothingMore) {
  TMemoryStream stream;
  Load(stream, Hex("ffffffff 01000000 41"));
  TBinaryStreamer streamer(&stream);
  QStringList list;
  streamer.ReadStrings(list);
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_FALSE(streamer.ErrorEncountered());
}

TEST(ReadBlob, RefusesBadSizesWithoutConsumingTheBytes) {
  struct Case {
    const char* hex;
    const char* error;
  };
  // The size 50000001 breaks two rules at once, and the later check for remaining bytes supplies
  // the message. In the last case the size field itself is cut short: it reads as 0, passes the
  // size checks, and the short read stays in the slot.
  const Case cases[] = {
      {"ffffffff 0102", "Negative BLOB size found."},
      {"0a000000 01020304", "Stream too small for expected data."},
      {"81f0fa02 01", "Stream too small for expected data."},
      {"0100", "Expected 4 bytes but 2 are read."},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    Load(stream, Hex(c.hex));
    TBinaryStreamer streamer(&stream);
    auto blob = streamer.ReadBlob();
    EXPECT_EQ(blob->Size(), 0) << c.hex;
    EXPECT_EQ(streamer.ErrorMessage(), c.error) << c.hex;
    // Only the size field has been consumed, or the 2 bytes that were there of it. The blob's own
    // bytes remain in the stream.
    EXPECT_EQ(stream.Position(), std::min<int64_t>(4, stream.Size())) << c.hex;
  }
}

TEST(ReadBlob, AnnouncedSizeOverTheLimit) {
  // The stream claims 2 to the power of 40 bytes, so the check for remaining bytes passes and the
  // message about the limit is not replaced.
  SparseStream stream(int64_t{1} << 40, Hex("81f0fa02"));
  TBinaryStreamer streamer(&stream);
  auto blob = streamer.ReadBlob();
  EXPECT_EQ(blob->Size(), 0);
  EXPECT_EQ(streamer.ErrorMessage(), "Blob size 50000001 exceeds max of 50000000.");
  EXPECT_EQ(stream.Position(), 4);
}

TEST(ReadBlob, NothingIsReadWhileAnErrorIsRecorded) {
  TMemoryStream stream;
  Load(stream, Hex("02000000 0102"));
  TBinaryStreamer streamer(&stream);
  RecordAnError(streamer, stream);
  auto blob = streamer.ReadBlob();
  EXPECT_EQ(blob->Size(), 0);
  // Not even the size field is read, unlike after a failed check, where the stream stands behind
  // it.
  EXPECT_EQ(stream.Position(), 0);
}

TEST(WriteBlob, RefusesASourceOverTheLimit) {
  TMemoryStream stream;
  TBinaryStreamer streamer(&stream);
  // One byte over the limit. The helper needs no memory for it, and WriteBlob asks only for the
  // size before it throws.
  SparseStream source(kMaxBlobSize + 1);
  try {
    streamer.WriteBlob(source);
    FAIL() << "no throw";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Blob size 50000001 exceeds max of 50000000.");
  }
  // The size check comes before the first write, so the target has no size field without data
  // behind it.
  EXPECT_EQ(stream.Size(), 0);
}

// A record of the kind that derives from the streamable base.
class Record : public TBinStreamableObject {
 public:
  QString Name;
  int32_t Value = 0;

  bool ReadFromStream(TStream& AStream) override {
    TBinStreamableObject::ReadFromStream(AStream);
    int32_t version;
    if (!Streamer().ReadHeader("REC", version)) return false;
    Name = Streamer().StreamString();
    Value = Streamer().StreamInteger();
    return Streamer().ReadEndMarker();
  }
  void WriteToStream(TStream& AStream) override {
    TBinStreamableObject::WriteToStream(AStream);
    Streamer().WriteHeader("REC", 1);
    Streamer().SetStreamString(Name);
    Streamer().SetStreamInteger(Value);
    Streamer().WriteEndMarker();
  }
};

TEST(BinStreamableObject, RecordRoundTripsAndRejectsATruncatedCopy) {
  Record written;
  written.Name = "node";
  written.Value = 42;
  TMemoryStream stream;
  written.WriteToStream(stream);
  const QByteArray bytes = Bytes(stream);

  Record copy = written;  // a copy streams through a streamer of its own
  stream.SetPosition(0);
  Record read;
  ASSERT_TRUE(read.ReadFromStream(stream));
  EXPECT_EQ(read.Name, "node");
  EXPECT_EQ(read.Value, 42);

  // The record has 50 bytes: 18 for the header, 16 for the name, 4 for the value and 12 for the
  // end marker. Each shorter length must be refused. At 49 only the final zero byte is missing and
  // the marker text still compares equal, so the recorded short read decides.
  for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
    Load(stream, bytes.left(cut));
    EXPECT_FALSE(copy.ReadFromStream(stream)) << cut;
  }
  // The base's own verdict.
  TBinStreamableObject base;
  // The base reads no fields, so it returns true even though the stream holds a truncated record.
  EXPECT_TRUE(base.ReadFromStream(stream));
}

}  // namespace
