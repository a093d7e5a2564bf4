/*
 * Exercises the text writer and reader on documents held mostly in memory: the written text is
 * compared character for character, then read back through the same sequence of names and types.
 * TextDoc keeps a writer together with a view of its output, and ReaderOn turns a literal text
 * into a reader, so malformed documents can be made by hand. Error cases go through ThrownMessage,
 * which checks the exception type and hands back its message. The last part cuts and mutates a
 * valid document and lets no exception escape except those derived from Exception. Names must be
 * read in the order they were written, since empty names are resolved by a counter on each side.
 */
#include "docio/ReadWriteText.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>

#include "docio/ReadWriteExceptions.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FormatSettings.h"
#include "platform/MemoryStream.h"
#include "tests/common/SampleDocument.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Must stay above kSampleText: both are initialised at start-up, in order of definition within
// this file, and Lines needs CRLF while it builds the sample.
const QString CRLF = QStringLiteral("\r\n");

// join puts CR LF only between the lines, so one more is added at the end; without it the reader
// would ignore the last line.
QString Lines(const QStringList& lines) { return lines.join(CRLF) + CRLF; }

std::unique_ptr<TMemoryStream> StreamOfBytes(const QByteArray& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(bytes.constData(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Takes two bytes per UTF-16 unit in the machine's own byte order, with no byte-order mark; this
// equals the document format on a little-endian machine. The QByteArray constructor copies, so the
// result does not depend on the text's lifetime.
QByteArray BytesOf(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

std::unique_ptr<TTextReader> ReaderOn(const QString& text) {
  return std::make_unique<TTextReader>(StreamOfBytes(BytesOf(text)));
}

// A writer on a memory stream whose text stays visible while the writer lives.
class TextDoc {
 public:
  // The raw pointer is taken before the move, because the local unique_ptr is null afterwards. The
  // writer owns the stream.
  TextDoc() {
    auto stream = std::make_unique<TMemoryStream>();
    FStream = stream.get();
    Writer = std::make_unique<TTextWriter>(std::move(stream));
  }
  // Halves the byte size to get UTF-16 units and copies them, so a reader made from the text does
  // not see what is written later.
  QString Text() const {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(FStream->Memory()),
                              FStream->Size() / 2);
  }
  int64_t Size() const { return FStream->Size(); }
  std::unique_ptr<TTextReader> Reader() const { return ReaderOn(Text()); }

  // Owns the stream that FStream points to: resetting or replacing Writer leaves Text, Size and
  // Reader with a dangling pointer.
  std::unique_ptr<TTextWriter> Writer;

 private:
  TMemoryStream* FStream;
};

// E is named by the caller and F is deduced. Types derived from E are caught too, while an
// unrelated exception passes through and fails the test. When nothing is thrown the failure is
// recorded but the test goes on with an empty message.
template <class E, class F>
QString ThrownMessage(F&& operation) {
  try {
    operation();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "nothing was thrown";
  return QString();
}

// EndSection is the 11th line counted from FileId, hence both 00000011 and 11. The named Tags list
// takes nothing from the section's counter, so the unnamed boolean after it is Item2.
const QString kSampleText = Lines({
    "FileId=SAMPLE",
    "StartSection=Settings",
    "  SectionId=OPTS",
    "  EndSectionLine=00000011",
    "  Colour=blue",
    "  Item1=5",
    "  Tags_Count=2",
    "  Tags_0=x",
    "  Tags_1=y",
    "  Item2=TRUE",
    "EndSection=11",
    "Scale=2.5",
});

TEST(TextWriter, WritesTheSampleDocumentLineForLine) {
  TextDoc doc;
  WriteSampleDocument(*doc.Writer);
  EXPECT_EQ(doc.Text(), kSampleText);
}

TEST(TextReader, ReadsTheSampleDocumentBackWithTheSameCalls) {
  auto r = ReaderOn(kSampleText);
  QString text, head;
  int32_t number = 0;
  bool flag = false;
  double scale = 0;
  // The old entry must be gone after ReadStringList, which replaces the content rather than adding
  // to it.
  TStrings tags{"stale"};
  r->ReadFileHeader(text);
  EXPECT_EQ(text, "SAMPLE");
  EXPECT_FALSE(r->ReachedEndOfSection());
  r->StartSection(head, "Settings");
  EXPECT_EQ(head, "OPTS");
  r->ReadString(text, "Colour");
  EXPECT_EQ(text, "blue");
  r->ReadInteger(number, "");
  EXPECT_EQ(number, 5);
  r->ReadStringList(tags, "Tags");
  EXPECT_EQ(tags, (TStrings{"x", "y"}));
  EXPECT_FALSE(r->ReachedEndOfSection());
  r->ReadBoolean(flag, "");
  EXPECT_TRUE(flag);
  // Inside a section the end means that its EndSection line comes next; at the top level, after
  // EndSection, it means that no line is left.
  EXPECT_TRUE(r->ReachedEndOfSection());
  r->EndSection();
  EXPECT_FALSE(r->ReachedEndOfSection());
  r->ReadDouble(scale, "Scale");
  EXPECT_EQ(scale, 2.5);
  EXPECT_TRUE(r->ReachedEndOfSection());
}

TEST(TextWriter, DocumentWrittenToAFileReadsBack) {
  TestSandbox sandbox;
  const QString path = sandbox.Path("sample.txt");
  {
    // The file is opened for exclusive use, so the inner scope ends the writer, and with it the
    // stream it owns, before the file is opened again for reading.
    TTextWriter w(std::make_unique<TFileStream>(path, fmCreate | fmShareExclusive));
    WriteSampleDocument(w);
  }
  TFileStream file(path, fmOpenRead);
  QByteArray bytes(file.Size(), '\0');
  file.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Comparing raw bytes also shows that the file starts without a byte-order mark.
  EXPECT_EQ(bytes, BytesOf(kSampleText));
}

// Each section has a counter of its own. The top level draws Item1, section S starts again at
// Item1, and after EndSection the top level goes on with Item2. A compound item draws one number
// for all its lines, as Item2_Size and Item2_Data show, and an item with a name of its own draws
// none, so the last integer is Item3.
TEST(TextWriter, AutomaticNamesCountPerSectionAndGoOnAfterANestedOne) {
  const std::array<uint8_t, 2> blob{0x0A, 0xFF};
  TextDoc doc;
  TTextWriter& w = *doc.Writer;
  w.WriteInteger(1, "");
  w.StartSection("H", "S");
  w.WriteInteger(2, "");
  w.WriteBlob(blob.data(), 2, "");
  w.EndSection();
  w.WriteStringList({"a"}, "");
  w.WriteInteger(3, "Named");
  w.WriteInteger(4, "");
  EXPECT_EQ(doc.Text(), Lines({
                            "Item1=1",
                            "StartSection=S",
                            "  SectionId=H",
                            "  EndSectionLine=00000008",
                            "  Item1=2",
                            "  Item2_Size=2",
                            "  Item2_Data=0AFF",
                            "EndSection=8",
                            "Item2_Count=1",
                            "Item2_0=a",
                            "Named=3",
                            "Item3=4",
                        }));

  // The reader keeps counters of its own, so it has to pass an empty name wherever the writer did;
  // otherwise its later automatic names would no longer match.
  auto r = doc.Reader();
  int32_t value = 0;
  QString head;
  std::array<uint8_t, 2> back{};
  TStrings list;
  r->ReadInteger(value, "");
  EXPECT_EQ(value, 1);
  r->StartSection(head, "S");
  r->ReadInteger(value, "");
  EXPECT_EQ(value, 2);
  r->ReadBlob(back.data(), 2, "");
  EXPECT_EQ(back, blob);
  r->EndSection();
  r->ReadStringList(list, "");
  EXPECT_EQ(list, TStrings{"a"});
  r->ReadInteger(value, "Named");
  r->ReadInteger(value, "");
  EXPECT_EQ(value, 4);
  EXPECT_TRUE(r->ReachedEndOfSection());
}

TEST(TextWriter, CompoundItemsBecomeSubItemsAndReadBack) {
  const std::array<uint8_t, 3> bytes{0x00, 0xAB, 0x7F};
  const std::array<uint8_t, 2> blob{0xDE, 0xAD};
  TMemoryStream source;
  source.WriteBuffer(bytes.data(), 3);
  TextDoc doc;
  TTextWriter& w = *doc.Writer;
  w.WriteStringList({}, "E");
  w.WriteStringList({"", "a=b", "  x  "}, "L");
  // The source is not rewound after it was filled, yet all three bytes are expected in the output.
  w.WriteStream(source, "S");
  w.WriteBlob(blob.data(), 2, "B");
  w.WriteBlob(nullptr, 0, "Z");
  // The value begins after the first "=" of the line, so "a=b" needs no escaping, and blanks
  // inside a string value are kept.
  EXPECT_EQ(doc.Text(), Lines({"E_Count=0", "L_Count=3", "L_0=", "L_1=a=b", "L_2=  x  ", "S_Size=3",
                               "S_Data=00AB7F", "B_Size=2", "B_Data=DEAD", "Z_Size=0", "Z_Data="}));

  auto r = doc.Reader();
  TStrings list{"stale"};
  r->ReadStringList(list, "E");
  EXPECT_TRUE(list.isEmpty());
  r->ReadStringList(list, "L");
  EXPECT_EQ(list, (TStrings{"", "a=b", "  x  "}));
  // The target is written from position 0 and not truncated.
  TMemoryStream target;
  const std::array<uint8_t, 5> old{1, 2, 3, 4, 5};
  target.WriteBuffer(old.data(), 5);
  r->ReadStream(target, "S");
  EXPECT_EQ(target.Position(), 0);
  ASSERT_EQ(target.Size(), 5);
  // Three stored bytes replace 1, 2 and 3, while 4 and 5 remain from the old content.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(target.Memory()), 5),
            QByteArray::fromHex("00AB7F0405"));
  std::array<uint8_t, 2> back{};
  r->ReadBlob(back.data(), 2, "B");
  EXPECT_EQ(back, blob);
  // A null pointer is accepted together with size 0, in writing as in reading.
  r->ReadBlob(nullptr, 0, "Z");
  EXPECT_TRUE(r->ReachedEndOfSection());
}

// Doubles are written and read with "." whatever the regional separator, which stays as it was.
class TextDoubleTest : public ::testing::Test {
 protected:
  // Changes a setting shared by the whole process, so TearDown has to put it back or later tests
  // would run with the comma.
  void SetUp() override { SetDecimalSeparator(u','); }
  void TearDown() override { SetDecimalSeparator(FSaved); }

 private:
  // Initialised when the fixture is constructed, which is before SetUp, so it holds the separator
  // from before the change. Each test gets a fixture object of its own.
  QChar FSaved = DecimalSeparator();
};

TEST_F(TextDoubleTest, UsesThePointUnderACommaLocale) {
  TextDoc doc;
  doc.Writer->WriteDouble(2.5, "A");
  doc.Writer->WriteDouble(-0.00005, "B");
  doc.Writer->WriteDouble(1.0 / 3, "C");
  doc.Writer->WriteDouble(1e20, "D");
  // The digits are the shortest that give the same double back, so 1/3 takes sixteen of them;
  // exponents carry neither a plus sign nor padding zeros.
  EXPECT_EQ(doc.Text(), Lines({"A=2.5", "B=-5E-5", "C=0.3333333333333333", "D=1E20"}));
  EXPECT_EQ(DecimalSeparator(), u',');

  auto r = doc.Reader();
  double value = 0;
  r->ReadDouble(value, "A");
  EXPECT_EQ(value, 2.5);
  r->ReadDouble(value, "B");
  EXPECT_DOUBLE_EQ(value, -0.00005);
  r->ReadDouble(value, "C");
  EXPECT_EQ(value, 1.0 / 3);
  r->ReadDouble(value, "D");
  EXPECT_EQ(value, 1e20);
  EXPECT_EQ(DecimalSeparator(), u',');
}

TEST_F(TextDoubleTest, FilesWrittenWithFifteenDigitsReadAsBefore) {
  auto r = ReaderOn(Lines({"A=0.333333333333333", "B=1.23456789012346E17", "C=-INF",
                           "D=1.79769313486232E308", "E=-1E400"}));
  double value = 0;
  r->ReadDouble(value, "A");
  EXPECT_EQ(value, 0.333333333333333);
  r->ReadDouble(value, "B");
  EXPECT_EQ(value, 1.23456789012346E17);
  r->ReadDouble(value, "C");
  EXPECT_EQ(value, -std::numeric_limits<double>::infinity());
  // The largest double as the 15-digit writer rounds it, and a value beyond every double.
  r->ReadDouble(value, "D");
  // 1.79769313486232E308 lies about 4.3E293 above the largest double, 1.7976931348623157E308, and
  // thus more than half a step beyond it. Plain rounding to nearest would give infinity, but this
  // text must come back as the maximum.
  EXPECT_EQ(value, std::numeric_limits<double>::max());
  r->ReadDouble(value, "E");
  // A value far outside the range, such as -1E400, becomes an infinity of the same sign and raises
  // nothing.
  EXPECT_EQ(value, -std::numeric_limits<double>::infinity());
}

TEST_F(TextDoubleTest, TextThatIsNoNumberReadsAsZero) {
  // "1,5" is no number here even though the comma is the current decimal separator, whereas blanks
  // around a number are allowed.
  auto r = ReaderOn(Lines({"A=1,5", "B=abc", "C= 2E3 "}));
  double value = 7;
  r->ReadDouble(value, "A");
  EXPECT_EQ(value, 0);
  // Set to 7 again so that the 0 checked next must come from this read and not from the one
  // before.
  value = 7;
  r->ReadDouble(value, "B");
  EXPECT_EQ(value, 0);
  r->ReadDouble(value, "C");
  EXPECT_EQ(value, 2000);
}

// The comparison is exact: unlike the number reads, it does not strip blanks, so " TRUE" is false.
// Any other text is false without an error.
TEST(TextReader, BooleanIsTrueOnlyForUpperCaseTRUE) {
  const struct {
    const char* text;
    bool value;
  } cases[] = {{"TRUE", true}, {"true", false},  {"True", false},
               {"1", false},   {" TRUE", false}, {"FALSE", false}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected result, so a read that stores nothing is noticed.
    bool value = !c.value;
    ReaderOn(QStringLiteral("V=") + c.text + CRLF)->ReadBoolean(value, "V");
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// 2147483648 is one more than a 32-bit integer holds, and the largest 64-bit value is refused by
// ReadInteger but accepted by ReadInt64. Out-of-range values raise the same error and message as
// text that is no number. The value field is not used where parses is false.
TEST(TextReader, IntegersParseAsDecimalOrRaiseTheConversionError) {
  const struct {
    const char* text;
    bool parses;
    int64_t value;
  } cases[] = {
      {"-17", true, -17},       {"+5", true, 5},
      {" 42 ", true, 42},       {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"abc", false, 0},
      {"1,000", false, 0},      {"0x10", false, 0},
      {"", false, 0},           {"9223372036854775807", false, 0},
  };
  for (const auto& c : cases) {
    const QString doc = QStringLiteral("V=") + c.text + CRLF;
    int32_t value = 0;
    if (c.parses) {
      ReaderOn(doc)->ReadInteger(value, "V");
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(ThrownMessage<EConvertError>([&] { ReaderOn(doc)->ReadInteger(value, "V"); }),
                QStringLiteral("'") + c.text + "' is not a valid integer value");
    }
  }
  int64_t big = 0;
  ReaderOn(Lines({"V=9223372036854775807"}))->ReadInt64(big, "V");
  EXPECT_EQ(big, INT64_MAX);
}

// A failed read leaves the reader past the line it stopped at, so each group of checks starts with
// a new one.
TEST(TextReader, RaisesTheDocumentErrorsWithTheirMessages) {
  QString text, head;
  int32_t value = 0;
  auto r = ReaderOn(kSampleText);
  EXPECT_EQ(ThrownMessage<ERWWrongItem>([&] { r->ReadString(text, "Other"); }),
            "Wrong item read Other");

  // An item asked for where a section begins.
  r = ReaderOn(kSampleText);
  r->ReadFileHeader(text);
  // The empty name resolves to Item1, which is why the message names an item the caller never
  // wrote down.
  EXPECT_EQ(ThrownMessage<ERWWrongItem>([&] { r->ReadInteger(value, ""); }),
            "Wrong item read Item1");

  r = ReaderOn(kSampleText);
  r->ReadFileHeader(text);
  EXPECT_EQ(ThrownMessage<ERWWrongSection>([&] { r->StartSection(head, "Options"); }),
            "Wrong section: Settings");

  // EndSection with items left; the reader is out of the section afterwards.
  r = ReaderOn(kSampleText);
  r->ReadFileHeader(text);
  r->StartSection(head, "Settings");
  EXPECT_EQ(ThrownMessage<ERWWrongItem>([&] { r->EndSection(); }), "Wrong item read EndSection");
  // The first EndSection left the section before it raised, so a second call finds none open.
  EXPECT_THROW(r->EndSection(), EInvalidOp);

  // A line removed by hand: EndSection comes one line early.
  QString edited = kSampleText;
  edited.remove(QStringLiteral("  Item1=5\r\n"));
  r = ReaderOn(edited);
  r->ReadFileHeader(text);
  r->StartSection(head, "Settings");
  r->ReadString(text, "Colour");
  TStrings tags;
  r->ReadStringList(tags, "Tags");
  bool flag = false;
  // Named explicitly because the removed Item1 was never read: the reader's counter is still 0,
  // and an empty name would ask for Item1.
  r->ReadBoolean(flag, "Item2");
  EXPECT_EQ(ThrownMessage<ERWBlockSizeMismatch>([&] { r->EndSection(); }), "Block size mismatch");
}

// Separates two failures. If the next line is an ordinary item, StartSection raises ERWWrongItem;
// if no line is left, both PeekSection and StartSection raise ERWToMuchElements.
TEST(TextReader, SectionExpectedWhereNoneIs) {
  QString text, head, name;
  double scale = 0;
  auto r = ReaderOn(kSampleText);
  r->ReadFileHeader(text);
  r->StartSection(head, "Settings");
  r->ReadString(text, "Colour");
  EXPECT_EQ(ThrownMessage<ERWWrongItem>([&] { r->StartSection(head, ""); }),
            "Wrong item read StartSection");

  r = ReaderOn(kSampleText);
  r->ReadFileHeader(text);
  r->StartSection(head, "Settings");
  r->SkipSection();
  r->ReadDouble(scale, "Scale");
  EXPECT_THROW(r->PeekSection(head, name), ERWToMuchElements);
  EXPECT_EQ(ThrownMessage<ERWToMuchElements>([&] { r->StartSection(head, ""); }),
            "Trying to read to much elements");
  EXPECT_EQ(scale, 2.5);
}

TEST(TextReader, BlobMustHoldExactlyTheSizeAskedFor) {
  const QString doc = Lines({"B_Size=2", "B_Data=DEAD"});
  // Larger than the two bytes asked for in the loop, so that even the four bytes of "DEADBEEF"
  // written in full would stay inside the array and be caught by the comparison at the end.
  std::array<uint8_t, 4> block{1, 2, 3, 4};
  EXPECT_EQ(
      ThrownMessage<ERWBlobSizeMismatch>([&] { ReaderOn(doc)->ReadBlob(block.data(), 3, "B"); }),
      "Blob size mismatch");
  // Stored data longer or shorter than the stored size is refused before anything is written.
  for (const char* data : {"DEADBEEF", "DEA", ""}) {
    auto r = ReaderOn(Lines({"B_Size=2", QStringLiteral("B_Data=") + data}));
    EXPECT_THROW(r->ReadBlob(block.data(), 2, "B"), ERWBlobSizeMismatch) << data;
  }
  EXPECT_EQ(block, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

TEST(TextReaderWriter, OperationsThatDoNotExistRaiseInvalidOp) {
  TextDoc doc;
  EXPECT_EQ(ThrownMessage<EInvalidOp>([&] { doc.Writer->SetANSI(true); }),
            "TTextWriter.SetANSI - not supported");
  EXPECT_EQ(ThrownMessage<EInvalidOp>([&] { doc.Writer->EndSection(); }),
            "TTextWriter.EndSection - no open section");
  // The refused calls must not have written anything, not even part of a line.
  EXPECT_EQ(doc.Size(), 0);

  auto r = ReaderOn(kSampleText);
  EXPECT_EQ(ThrownMessage<EInvalidOp>([&] { r->StartSectionANSISafe("OPTS", "Settings"); }),
            "TTextReader.StartSection - this version not implemented for TTextReader");
  EXPECT_EQ(ThrownMessage<EInvalidOp>([&] { r->EndSection(); }),
            "TTextReader.EndSection - no open section");
  EXPECT_EQ(ThrownMessage<EInvalidOp>([&] { r->SkipSection(); }),
            "TTextReader.SkipSection - no open section");
  QString header;
  // Refused operations consume no line either, so the reader is still at the header.
  r->ReadFileHeader(header);
  EXPECT_EQ(header, "SAMPLE");
}

// Outer { X, Inner { Deep { Y }, Z }, W }, After
void WriteNested(TTextWriter& w) {
  w.StartSection("HO", "Outer");
  w.WriteInteger(1, "X");
  w.StartSection("HI", "Inner");
  w.StartSection("HD", "Deep");
  w.WriteString("two\r\nlines", "Y");
  w.EndSection();
  w.WriteInteger(2, "Z");
  w.EndSection();
  w.WriteInteger(3, "W");
  w.EndSection();
  w.WriteInteger(5, "After");
}

TEST(TextReader, SkipSectionPassesOverNestedSections) {
  TextDoc doc;
  WriteNested(*doc.Writer);
  QString head;
  int32_t value = 0;

  auto r = doc.Reader();
  r->StartSection(head, "Outer");
  r->ReadInteger(value, "X");
  // Skips from the middle of Outer, so the whole of Inner with Deep inside it lies in the way;
  // their EndSection lines must not be taken for that of Outer.
  r->SkipSection();
  r->ReadInteger(value, "After");
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(r->ReachedEndOfSection());

  r = doc.Reader();
  r->StartSection(head, "Outer");
  r->ReadInteger(value, "X");
  r->StartSection(head, "Inner");
  EXPECT_EQ(head, "HI");
  // Skips a section right after entering it. The reader must then be back in Outer, at W, and not
  // at the top level.
  r->SkipSection();
  r->ReadInteger(value, "W");
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(r->ReachedEndOfSection());
  r->EndSection();
  r->ReadInteger(value, "After");
  EXPECT_EQ(value, 5);
}

TEST(TextReader, PeekSectionConsumesNothing) {
  TextDoc doc;
  // The long line puts the section's lines behind the first refill, so a peek must rewind.
  doc.Writer->WriteString(QString(4090, u'p'), "Pad");
  WriteNested(*doc.Writer);
  auto r = doc.Reader();
  QString text, head, name;
  int32_t value = 0;

  // "Pad=", 4090 characters and CR LF make 4096, exactly one buffer. The failed peek must put the
  // reader back to the start of that buffer, or the read of Pad that follows would fail.
  EXPECT_EQ(ThrownMessage<ERWWrongItem>([&] { r->PeekSection(head, name); }),
            "Wrong item read StartSection");
  r->ReadString(text, "Pad");
  EXPECT_EQ(text.size(), 4090);
  // Two rounds, because a peek that moved the reader would find other lines the second time.
  for (int round = 0; round < 2; ++round) {
    r->PeekSection(head, name);
    EXPECT_EQ(head, "HO");
    EXPECT_EQ(name, "Outer");
  }
  QString entered;
  r->StartSection(entered, name);
  EXPECT_EQ(entered, head);
  r->ReadInteger(value, "X");
  EXPECT_EQ(value, 1);
  r->PeekSection(head, name);
  EXPECT_EQ(name, "Inner");
  r->StartSection(head, "Inner");
  r->StartSection(head, "Deep");
  r->ReadString(text, "Y");
  EXPECT_EQ(text, "two\r\nlines");
}

// Values that hold CR LF go on continuation lines and can neither break nor forge lines.
TEST(TextReaderWriter, ValuesWithLineBreaksReadBackWhole) {
  const QString values[] = {
      "a\r\nb",
      "\r\n",
      "a\r\n\r\nb",
      "x\r\nEvil=1",
      "\r\n=",
      "tail\r",
      "\nlead",
      "cr\rlf\n",
      "a\r\nEndSection=3\r\n",
      QString::fromLatin1("nul\0in", 6),
      "\r\r\n\n",
      "=x",
  };
  for (const QString& v : values) {
    TextDoc doc;
    TTextWriter& w = *doc.Writer;
    w.WriteFileHeader(v);
    w.StartSection(v, v);
    w.WriteString(v, "V");
    w.WriteStringList({v, v}, "L");
    w.EndSection();
    w.WriteInteger(7, "After");

    auto r = doc.Reader();
    QString text, head;
    TStrings list;
    int32_t after = 0;
    r->ReadFileHeader(text);
    EXPECT_EQ(text, v);
    r->StartSection(head, v);
    EXPECT_EQ(head, v);
    r->ReadString(text, "V");
    EXPECT_EQ(text, v);
    r->ReadStringList(list, "L");
    EXPECT_EQ(list, (TStrings{v, v}));
    EXPECT_TRUE(r->ReachedEndOfSection());
    r->EndSection();
    r->ReadInteger(after, "After");
    EXPECT_EQ(after, 7);
    EXPECT_TRUE(r->ReachedEndOfSection());
  }
}

TEST(TextWriter, ContinuationLinesStartWithTheSeparatorAndCount) {
  TextDoc doc;
  doc.Writer->StartSection("H", "S");
  doc.Writer->WriteString("a\r\n\r\nEvil=1", "V");
  doc.Writer->EndSection();
  EXPECT_EQ(doc.Text(), Lines({"StartSection=S", "  SectionId=H", "  EndSectionLine=00000007",
                               "  V=a", "=", "=Evil=1", "EndSection=7"}));
}

// The check comes before any output, so a refused list leaves no count line behind. An empty name
// is not refused but replaced by an automatic one.
TEST(TextWriter, RefusesNamesThatCouldNotBeReadBack) {
  TextDoc doc;
  for (const char* name : {"K=1", "A\r\nB", "="}) {
    EXPECT_THROW(doc.Writer->WriteString("v", name), EInvalidOp) << name;
    EXPECT_THROW(doc.Writer->WriteStringList({"v"}, name), EInvalidOp) << name;
  }
  EXPECT_EQ(doc.Size(), 0);
}

// Indentation makes leading blanks of a stored name ambiguous, so names are compared with the
// blanks around them removed on both sides.
TEST(TextReaderWriter, NamesWithBlanksAroundThemReadBack) {
  TextDoc doc;
  doc.Writer->WriteInteger(1, "  K");
  doc.Writer->WriteInteger(2, "L\t");
  auto r = doc.Reader();
  int32_t value = 0;
  r->ReadInteger(value, "  K");
  EXPECT_EQ(value, 1);
  r->ReadInteger(value, "L\t");
  EXPECT_EQ(value, 2);
}

TEST(TextReader, LinesAcrossBufferRefillsReadCorrectly) {
  // Padding lengths that put the CR of a line, its LF and the "=" of a continuation line on
  // either side of the 4096-character refill boundary, and lines spanning several refills.
  QList<int> pads;
  // With "A=" in front, a padding of 4093 puts the CR at index 4095, the last of the first buffer,
  // and the LF into the next one. The "=" before "two" is at index padding + 11, so 4085 makes it
  // the first character of the second buffer.
  for (int p = 4080; p <= 4100; ++p) pads.append(p);
  pads.append({8190, 8191, 12000});
  for (int pad : pads) {
    TextDoc doc;
    doc.Writer->WriteString(QString(pad, u'x'), "A");
    doc.Writer->WriteString("one\r\ntwo", "B");
    doc.Writer->WriteString("z", "C");
    auto r = doc.Reader();
    QString text;
    r->ReadString(text, "A");
    EXPECT_EQ(text, QString(pad, u'x')) << pad;
    r->ReadString(text, "B");
    EXPECT_EQ(text, "one\r\ntwo") << pad;
    // Finding the end of B means looking at the start of the next line; that look must not use up
    // C, even when it causes a refill.
    EXPECT_FALSE(r->ReachedEndOfSection()) << pad;
    r->ReadString(text, "C");
    EXPECT_EQ(text, "z") << pad;
    EXPECT_TRUE(r->ReachedEndOfSection()) << pad;
  }
}

TEST(TextReader, CountsLinesFromTheStartWhereverTheStreamWasLeft) {
  auto stream = StreamOfBytes(BytesOf(Lines({"A=1", "B=2"})));
  // Leaves the stream at its end; the constructor has to count and read from position 0
  // regardless.
  stream->Seek(0, TSeekOrigin::soEnd);
  TTextReader r(std::move(stream));
  int32_t value = 0;
  EXPECT_FALSE(r.ReachedEndOfSection());
  r.ReadInteger(value, "A");
  r.ReadInteger(value, "B");
  EXPECT_EQ(value, 2);
  EXPECT_TRUE(r.ReachedEndOfSection());
}

TEST(TextReader, UnfinishedLastLineAndStrayByteAreNotUsed) {
  auto r = ReaderOn("A=1\r\nB=2");
  int32_t value = 0;
  QString text = "stale";
  r->ReadInteger(value, "A");
  EXPECT_TRUE(r->ReachedEndOfSection());
  // B=2 lacks its CR LF and does not count as a line, so this is a read past the end: it gives the
  // empty text and no error, although the name is there.
  r->ReadString(text, "B");
  EXPECT_EQ(text, "");

  // Adds a single byte, half a UTF-16 unit, after the last complete line.
  r = std::make_unique<TTextReader>(StreamOfBytes(BytesOf(Lines({"A=1"})) + 'B'));
  r->ReadInteger(value, "A");
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(r->ReachedEndOfSection());
}

TEST(TextReader, PastTheLastLineItemsReadEmpty) {
  auto r = ReaderOn("");
  QString text = "stale";
  bool flag = true;
  double number = 9;
  int32_t value = 0;
  r->ReadString(text, "S");
  EXPECT_EQ(text, "");
  r->ReadBoolean(flag, "B");
  EXPECT_FALSE(flag);
  r->ReadDouble(number, "D");
  EXPECT_EQ(number, 0);
  // The missing line reads as empty text, which is no integer, so this is the one read here that
  // raises.
  EXPECT_THROW(r->ReadInteger(value, "I"), EConvertError);
}

// The stored count is far larger than the document, so the list must end at the first missing line
// instead of running on or reserving memory for two billion strings.
TEST(TextReader, StringListCountBeyondTheDocumentIsRefused) {
  auto r = ReaderOn(Lines({"L_Count=2000000000", "L_0=a"}));
  TStrings list;
  EXPECT_EQ(ThrownMessage<ERWWrongItem>([&] { r->ReadStringList(list, "L"); }),
            "Wrong item read L_1");
  EXPECT_LE(list.size(), 1);
}

TEST(TextReader, StringListEndsAtTheStreamEndAfterAFailedReadLeftALineUncounted) {
  // The failed read consumes "X=1" without counting it, so one line seems left after the count.
  auto r = ReaderOn(Lines({"X=1", "L_Count=3"}));
  int32_t value = 0;
  EXPECT_THROW(r->ReadInteger(value, "Y"), ERWWrongItem);
  TStrings list;
  // By the count, one of the two lines has been used when the list begins, but the stream is
  // already at its end. The list read therefore cannot rely on the count alone to stop.
  EXPECT_EQ(ThrownMessage<ERWWrongItem>([&] { r->ReadStringList(list, "L"); }),
            "Wrong item read L_0");
  EXPECT_TRUE(list.isEmpty());
}

// Drives a reader through the calls the fuzz sample was written with: true when it gets
// through, false when it stops with one of the system's exceptions; anything else escapes.
bool ReadsThrough(const QByteArray& bytes) {
  try {
    TTextReader r(StreamOfBytes(bytes));
    QString text, head, name;
    int32_t number = 0;
    int64_t big = 0;
    double real = 0;
    bool flag = false;
    TStrings list;
    TMemoryStream stream;
    std::array<uint8_t, 4> blob{};
    r.ReadFileHeader(text);
    r.PeekSection(head, name);
    r.StartSection(head, "Outer");
    r.ReadString(text, "");
    r.ReadInteger(number, "Count");
    r.ReadInt64(big, "");
    r.ReadDouble(real, "");
    r.ReadBoolean(flag, "");
    r.ReadStringList(list, "Tags");
    r.ReadStream(stream, "");
    r.ReadBlob(blob.data(), 4, "Blob");
    r.StartSection(head, "Inner");
    // The answer is not checked, as a mutated document may give either; the call just must not let
    // a foreign exception out.
    r.ReachedEndOfSection();
    r.SkipSection();
    r.EndSection();
    // Being at the end of the document is part of getting through, so leftover lines also count as
    // refused.
    return r.ReachedEndOfSection();
  } catch (const Exception&) {
    return false;
  }
}

// Covers each kind of item, with named and automatic names mixed, a continued value and three
// levels of sections. Its last line is the EndSection of Outer, so the document has no tail that
// could be lost unnoticed.
QByteArray FuzzSample() {
  TextDoc doc;
  TTextWriter& w = *doc.Writer;
  TMemoryStream stream;
  stream.WriteBuffer("\x01\x02\x03", 3);
  const std::array<uint8_t, 4> blob{9, 8, 7, 6};
  w.WriteFileHeader("FUZZ");
  w.StartSection("H1", "Outer");
  w.WriteString("first\r\nsecond", "");
  w.WriteInteger(-12, "Count");
  w.WriteInt64(1234567890123, "");
  w.WriteDouble(0.25, "");
  w.WriteBoolean(true, "");
  w.WriteStringList({"a", "b=c", ""}, "Tags");
  w.WriteStream(stream, "");
  w.WriteBlob(blob.data(), 4, "Blob");
  w.StartSection("H2", "Inner");
  w.StartSection("H3", "Deep");
  w.WriteInteger(1, "");
  w.EndSection();
  w.WriteString("x", "");
  w.EndSection();
  w.EndSection();
  return BytesOf(doc.Text());
}

TEST(TextReaderFuzz, TruncatedAndMutatedTextOnlyRaisesTheSystemsExceptions) {
  const QByteArray sample = FuzzSample();
  // Without this check the truncation loop would also pass if ReadsThrough refused everything.
  ASSERT_TRUE(ReadsThrough(sample));

  int refused = 0;
  for (qsizetype length = 0; length < sample.size(); ++length)
    refused += ReadsThrough(sample.left(length)) ? 0 : 1;
  // Every proper prefix must be refused: cutting even one byte spoils the final CR LF, so the
  // EndSection line of Outer is no longer a complete line.
  EXPECT_EQ(refused, sample.size());

  // Mutations favour the characters the line format is made of.
  const char16_t alphabet[] = {u'=', u'\r', u'\n', u' ', u'0', u'9', u'-', u'A', u'_', 0, 0xD800};
  // The fixed seed gives the same sequence of numbers in each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  // Gives 0 to n - 1 and needs n of at least 1.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  refused = 0;
  for (int round = 0; round < 3000; ++round) {
    QByteArray bytes = sample;
    for (int edits = 1 + pick(4); edits > 0; --edits) {
      // An even offset keeps insertions, removals and replacements aligned to whole UTF-16 units.
      const int at = pick(static_cast<int>(bytes.size() / 2)) * 2;
      const char16_t unit = pick(4) == 0 ? char16_t(pick(0x10000)) : alphabet[pick(11)];
      const QByteArray unitBytes(reinterpret_cast<const char*>(&unit), 2);
      switch (pick(4)) {
        case 0:
          bytes.insert(at, unitBytes);
          break;
        case 1:
          // Takes out 2 to 80 bytes, fewer when the end comes first.
          bytes.remove(at, 2 + pick(40) * 2);
          break;
        case 2:
          // Adding 0 or 1 lets the cut fall in the middle of a unit, which leaves an odd number of
          // bytes.
          bytes.truncate(at + pick(2));
          break;
        default:
          bytes.replace(at, 2, unitBytes);
          break;
      }
      // Keeps at least one whole unit, because the next edit calls pick with half the size and
      // that must not be 0.
      if (bytes.size() < 2) bytes = unitBytes;
    }
    refused += ReadsThrough(bytes) ? 0 : 1;
  }
  // Not all mutations do harm: a letter changed inside a string value still reads through, so just
  // some refusals are required.
  EXPECT_GT(refused, 0);

  for (int round = 0; round < 300; ++round) {
    // Random text of 0 to 2999 units, one unit in four drawn from the whole 16-bit range and the
    // others from the alphabet above.
    QString units(pick(3000), u' ');
    for (QChar& c : units)
      c = pick(4) == 0 ? QChar(char16_t(pick(0x10000))) : QChar(alphabet[pick(11)]);
    EXPECT_FALSE(ReadsThrough(BytesOf(units)));
  }
}

}  // namespace
