/*
 * Tests of tovrin-doc, nearly all run in process through RunDoc, which returns the exit code and
 * both output texts of one command. Each test writes its documents into its own TestSandbox, and
 * the file extension decides whether text, XML or binary comes out. The parameterized tests send a
 * table of documents through every form and compare bytes, so no value is judged by a lenient
 * comparison. The others fix the guessed schema, the dumps, the error messages and the exit codes.
 * The last two start the built program itself, one to see its streams and exit code, the other to
 * measure its peak memory.
 */
#include "tools/doc/DocTool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/MemoryStream.h"
#include "tests/common/SampleDocument.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"
#include "tools/doc/DocToolTestUtil.h"

using namespace tovrin;

namespace {

// Wraps the bytes in a memory stream because the writer takes streams, not byte arrays. Empty
// bytes skip WriteBuffer, so the writer is handed a stream that was never written to, which is how
// the tables get a stream of length zero.
void WriteBytes(IWriter& w, const QByteArray& bytes, const QString& name) {
  TMemoryStream stream;
  if (!bytes.isEmpty()) stream.WriteBuffer(bytes.constData(), int32_t(bytes.size()));
  w.WriteStream(stream, name);
}

// One document of the round-trip table. Write is called up to three times in one test, for the
// binary, the text and the XML, and the results are compared with conversions of each other, so it
// must produce the same document each time and keep no state between calls.
struct TDocCase {
  const char* Name;
  TDocWriteFn Write;
  // One statement per write, in the same order, indented two spaces for each section level. A
  // statement carries the name given to the write and stands alone when that name is empty. Since
  // binary conversions depend on it, a change to Write needs the matching change here.
  const char* Schema;  // written by hand, the reads of a program that knows the document
};

// Each entry runs through both round-trip tests, so a new one needs a hand-written schema for the
// first and must also survive the guessed schema of the second.
const TDocCase kDocuments[] = {
    {"Empty", [](IWriter&, bool) {}, ""},
    {"Nested",
     [](IWriter& w, bool) {
       w.WriteFileHeader(QStringLiteral("NEST"));
       w.StartSection(QStringLiteral("A"), QStringLiteral("Outer"));
       w.WriteInteger(1, QString());
       w.StartSection(QStringLiteral("B"), QStringLiteral("Middle"));
       w.StartSection(QStringLiteral("C"), QStringLiteral("Inner"));
       w.EndSection();
       // A value after Inner has closed, and a boolean after Middle has closed, show that reading
       // goes on in the enclosing section at the right place. With nothing after the inner
       // sections, an error in returning to the outer level could go unseen.
       w.WriteString(QStringLiteral("after inner"), QString());
       w.EndSection();
       w.WriteBoolean(false, QString());
       w.EndSection();
       // A section with neither a name nor content: its schema line is the bare word "section",
       // and nothing is indented below it.
       w.StartSection(QStringLiteral("D"), QString());
       w.EndSection();
     },
     "header\n"
     "section Outer\n"
     "  integer\n"
     "  section Middle\n"
     "    section Inner\n"
     "    string\n"
     "  boolean\n"
     "section\n"},
    {"EveryKind",
     [](IWriter& w, bool) {
       w.WriteFileHeader(QStringLiteral("KINDS"));
       // The equals sign separates name and value in the text form, and the quotes, ampersand and
       // angle brackets have a meaning in XML, so this value comes back only if both forms keep
       // such characters apart from their own syntax.
       w.WriteString(QStringLiteral("text with = and \"quotes\" & <tags>"), QStringLiteral("Text"));
       w.WriteString(QString(), QString());
       w.WriteInteger(std::numeric_limits<int32_t>::min(), QStringLiteral("Low"));
       w.WriteInteger(std::numeric_limits<int32_t>::max(), QString());
       w.WriteInt64(std::numeric_limits<int64_t>::min(), QStringLiteral("Low64"));
       // The largest 64-bit value has more digits than a double holds exactly, so a detour through
       // floating point anywhere on the way would change it and show up in the byte comparison.
       w.WriteInt64(std::numeric_limits<int64_t>::max(), QString());
       w.WriteDouble(2.5, QStringLiteral("Scale"));
       w.WriteBoolean(true, QStringLiteral("On"));
       w.WriteBoolean(false, QString());
       // The empty string stands in the middle on purpose: a form that drops empty elements or
       // joins the list without counting would give back two elements instead of three.
       w.WriteStringList({QStringLiteral("x"), QString(), QStringLiteral("y z")},
                         QStringLiteral("Tags"));
       w.WriteStringList({}, QString());
       // The length is passed explicitly because the data begins with a zero byte; taken as a C
       // string it would be empty.
       WriteBytes(w, QByteArray("\x00\xAB\x7F", 3), QStringLiteral("Data"));
       WriteBytes(w, QByteArray(), QString());
       // Unlike a stream, a blob needs its size in the schema: four bytes here give "blob 4 Key",
       // and the empty one below gives "blob 0".
       w.WriteBlob("\x01\x02\x03\x04", 4, QStringLiteral("Key"));
       w.WriteBlob(nullptr, 0, QString());
     },
     "header\n"
     "string Text\n"
     "string\n"
     "integer Low\n"
     "integer\n"
     "int64 Low64\n"
     "int64\n"
     "double Scale\n"
     "boolean On\n"
     "boolean\n"
     "strings Tags\n"
     "strings\n"
     "stream Data\n"
     "stream\n"
     "blob 4 Key\n"
     "blob 0\n"},
    {"NonAscii",
     [](IWriter& w, bool) {
       w.WriteFileHeader(QStringLiteral("Übersicht 中文"));
       // The section name has a space in it, so the schema has to put it in quotes. The names
       // without a space, such as Größe, stand unquoted although they are not ASCII.
       w.StartSection(QStringLiteral("Été"), QStringLiteral("Abschnitt ü"));
       // The last character lies outside the 16-bit range and takes two UTF-16 units, so code that
       // handles one unit at a time as a whole character would damage it.
       w.WriteString(QStringLiteral("Grüße, 中文, \U0001F600"), QStringLiteral("Größe"));
       w.WriteStringList({QStringLiteral("ä"), QStringLiteral("\u4E2D")}, QStringLiteral("Wörter"));
       w.EndSection();
     },
     "header\n"
     "section \"Abschnitt ü\"\n"
     "  string Größe\n"
     "  strings Wörter\n"},
    {"AnsiSections",
     [](IWriter& w, bool Binary) {
       w.WriteFileHeader(QStringLiteral("ANSIDOC"));
       // The flag keeps the text and XML writers away from SetANSI. Their files must still equal
       // what the tool converts from the ANSI binary, so those forms hold no trace of the string
       // form, and the way back to binary depends on the schema's "ansi" lines.
       if (Binary) w.SetANSI(true);
       w.StartSection(QStringLiteral("LATIN"), QStringLiteral("Old"));
       // The accented letters fit in one byte each, as the one-byte form requires; a character
       // such as 中 could not be used in this section.
       w.WriteString(QStringLiteral("café crème"), QStringLiteral("Drink"));
       w.WriteInteger(7, QString());
       w.EndSection();
       // The same head a second time under another name: the schema repeats the "ansi" statement,
       // one for each section, and does not declare the head once for the whole document.
       w.StartSection(QStringLiteral("LATIN"), QStringLiteral("Again"));
       w.WriteString(QStringLiteral("ñ"), QString());
       w.EndSection();
       w.StartSection(QStringLiteral("PLAIN"), QStringLiteral("Later"));
       w.WriteStringList({QStringLiteral("déjà")}, QStringLiteral("Seen"));
       w.EndSection();
     },
     "header\n"
     "ansi LATIN Old\n"
     "  string Drink\n"
     "  integer\n"
     "ansi LATIN Again\n"
     "  string\n"
     "section Later\n"
     "  strings Seen\n"},
    {"DoublesAtTheEdges",
     [](IWriter& w, bool) {
       using L = std::numeric_limits<double>;
       // Fifteen values, matched by fifteen "double" lines in the schema. Comparing files as bytes
       // matters here: with == a lost sign on -0.0 would pass, and NaN would never equal itself.
       // 0.1 + 0.2 is 0.30000000000000004, which needs 17 significant digits to come back as the
       // same number.
       for (double d : {L::max(), -L::max(), L::min(), L::denorm_min(), -L::denorm_min(), 0.0, -0.0,
                        L::infinity(), -L::infinity(), L::quiet_NaN(), 0.1 + 0.2, 1e21, 1e-7,
                        123456789012345680.0, 1.0 / 3.0})
         w.WriteDouble(d, QString());
     },
     "double\ndouble\ndouble\ndouble\ndouble\ndouble\ndouble\ndouble\ndouble\ndouble\ndouble\n"
     "double\ndouble\ndouble\ndouble\n"},
};

// GoogleTest builds a new fixture for each test, so each document gets an empty sandbox, and the
// fixed file names used below cannot meet files left by another case.
class DocToolRoundTrip : public ::testing::TestWithParam<TDocCase> {
 protected:
  QString Path(const char* File) { return FSandbox.Path(QLatin1String(File)); }
  // The ASSERT inside leaves only this function, not the test that called it. Callers therefore
  // wrap each call in ASSERT_NO_FATAL_FAILURE; without that the test would go on to compare files
  // that a failed conversion never wrote.
  void Convert(const QString& In, const QString& Out, const QStringList& Options) {
    const TDocRun run = RunDoc(QStringList{QStringLiteral("convert"), In, Out} + Options);
    ASSERT_EQ(run.Code, kDocOk) << run.Err.toStdString();
  }

  TestSandbox FSandbox;
};

// From a binary written by the library and a schema written by hand: every form in between
// gives the same binary back, and the text and XML in between are what the library writes for
// the same document.
TEST_P(DocToolRoundTrip, BinaryThroughEveryFormComesBackIdentical) {
  const TDocCase& c = GetParam();
  const QString schema = Path("hand.schema");
  WriteFile(schema, c.Schema);
  const QStringList withSchema{QStringLiteral("--schema"), schema};
  // The starting point comes from the library alone, so an error that the tool makes both when
  // reading and when writing cannot hide in it.
  WriteDocument(Path("doc.dat"), true, c.Write);
  const QByteArray original = ReadFile(Path("doc.dat"));

  // The extension picks the form in between. With mid.bin both conversions go from binary to
  // binary, which checks the plain copy as well.
  for (const char* middle : {"mid.txt", "mid.xml", "mid.bin"}) {
    SCOPED_TRACE(middle);
    ASSERT_NO_FATAL_FAILURE(Convert(Path("doc.dat"), Path(middle), withSchema));
    ASSERT_NO_FATAL_FAILURE(Convert(Path(middle), Path("back.dat"), withSchema));
    // Compared inside the loop because the next round writes back.dat again.
    EXPECT_EQ(ReadFile(Path("back.dat")), original);
  }
  // A round trip alone would also pass if the tool wrote a text form of its own and could read it
  // again. Comparing the files in between with the library's direct output excludes that.
  WriteDocument(Path("lib.txt"), false, c.Write);
  WriteDocument(Path("lib.xml"), false, c.Write);
  EXPECT_EQ(ReadFile(Path("mid.txt")), ReadFile(Path("lib.txt")));
  EXPECT_EQ(ReadFile(Path("mid.xml")), ReadFile(Path("lib.xml")));
}

// From a text document through the schema the tool guesses for it.
TEST_P(DocToolRoundTrip, TextThroughItsGuessedSchemaComesBackIdentical) {
  const TDocCase& c = GetParam();
  WriteDocument(Path("doc.txt"), false, c.Write);
  const QByteArray original = ReadFile(Path("doc.txt"));
  const TDocRun guess = RunDoc({QStringLiteral("schema"), Path("doc.txt")});
  ASSERT_EQ(guess.Code, kDocOk) << guess.Err.toStdString();
  // The guessed schema is taken from standard output and saved as UTF-8, so this also shows that
  // what the schema command prints is accepted by --schema as it stands.
  WriteFile(Path("guessed.schema"), guess.Out.toUtf8());
  const QStringList withSchema{QStringLiteral("--schema"), Path("guessed.schema")};

  ASSERT_NO_FATAL_FAILURE(Convert(Path("doc.txt"), Path("mid.dat"), withSchema));
  ASSERT_NO_FATAL_FAILURE(Convert(Path("mid.dat"), Path("back.txt"), withSchema));
  // Only the text is compared, not the kinds. A string "2" may be guessed as an integer and pass
  // through the binary as one; that is fine as long as it prints as "2" again.
  EXPECT_EQ(ReadFile(Path("back.txt")), original);
  // The named forms need no schema at all.
  ASSERT_NO_FATAL_FAILURE(Convert(Path("doc.txt"), Path("mid.xml"), {}));
  ASSERT_NO_FATAL_FAILURE(Convert(Path("mid.xml"), Path("back2.txt"), {}));
  EXPECT_EQ(ReadFile(Path("back2.txt")), original);
}

// GoogleTest takes the entry's Name into the test name, so the names in the table must be unique
// and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Documents, DocToolRoundTrip, ::testing::ValuesIn(kDocuments),
                         [](const auto& info) { return std::string(info.param.Name); });

// Most of these values look like a narrower kind but must not all be guessed as one. A kind fits
// only if writing the value back gives the same text: "007" read as an integer would return as
// "7", so it has to stay a string.
TEST(DocTool, GuessedKindsFollowTheTexts) {
  TestSandbox sandbox;
  const QString doc = sandbox.Path(QStringLiteral("guess.txt"));
  WriteDocument(doc, false, [](IWriter& w, bool) {
    w.WriteFileHeader(QStringLiteral("G"));
    w.WriteString(QStringLiteral("2"), QStringLiteral("Two"));           // integer unless changed
    w.WriteString(QStringLiteral("007"), QStringLiteral("Padded"));      // would not print back
    // 4294967296 is 2 to the power of 32, above the 32-bit maximum of 2147483647, so the guess
    // moves up to int64 and does not fall back to string.
    w.WriteString(QStringLiteral("4294967296"), QStringLiteral("Big"));  // beyond 32 bits
    w.WriteString(QStringLiteral("2.50"), QStringLiteral("Trailing"));   // would print as 2.5
    // An integer has no negative zero, so the sign survives only if this is guessed as a double.
    w.WriteDouble(-0.0, QStringLiteral("NegZero"));
    w.WriteString(QStringLiteral("true"), QStringLiteral("Lower"));   // only TRUE is true
    // The name ends like the count line of a string list, but without the elements it is just a
    // number, so the expected statement keeps the full name: "integer Odd_Count".
    w.WriteString(QStringLiteral("3"), QStringLiteral("Odd_Count"));  // no Odd_0 after it
    // A _Data line with no _Size line before it is no stream, even though "ab" is valid hex.
    w.WriteString(QStringLiteral("ab"), QStringLiteral("Hex_Data"));
    w.WriteInteger(1, QStringLiteral("Raw_Size"));
    // Here the size of 1 does agree with two hex digits. The case of the letters alone decides:
    // read as a stream, the value would come back as "AB", so both lines remain separate items.
    w.WriteString(QStringLiteral("ab"), QStringLiteral("Raw_Data"));  // lower-case hex
    w.StartSection(QStringLiteral("S"), QStringLiteral("with space"));
    // Written as a blob but expected as "stream B": the guess gives the stream kind to this pair
    // of size and data.
    w.WriteBlob("\xFF", 1, QStringLiteral("B"));
    w.EndSection();
  });
  const TDocRun run = RunDoc({QStringLiteral("schema"), doc});
  ASSERT_EQ(run.Code, kDocOk) << run.Err.toStdString();
  EXPECT_EQ(run.Out, QStringLiteral("header\n"
                                    "integer Two\n"
                                    "string Padded\n"
                                    "int64 Big\n"
                                    "string Trailing\n"
                                    "double NegZero\n"
                                    "string Lower\n"
                                    "integer Odd_Count\n"
                                    "string Hex_Data\n"
                                    "integer Raw_Size\n"
                                    "string Raw_Data\n"
                                    "section \"with space\"\n"
                                    "  stream B\n"));
}

// The sample document in the form of AFile's name, and the schema of its reads beside it.
struct TSample {
  QString Path;
  QString Schema;
};
// Returns both paths because some callers leave the schema out for the forms whose schema can be
// guessed. The schema file has the same name for each form and is simply written again on each
// call.
TSample WriteSample(const TestSandbox& sandbox, const char* AFile) {
  const TSample sample{sandbox.Path(QLatin1String(AFile)),
                       sandbox.Path(QStringLiteral("sample.schema"))};
  WriteFile(sample.Schema,
            "header\nsection Settings\n  string Colour\n  integer\n  strings Tags\n  boolean\n"
            "double Scale\n");
  // The false has no effect here even for s.dat: the extension chooses the writer, and the lambda
  // ignores the flag.
  WriteDocument(sample.Path, false, [](IWriter& w, bool) { WriteSampleDocument(w); });
  return sample;
}

TEST(DocTool, DumpShowsTheTreeWithNamesAndValues) {
  TestSandbox sandbox;
  // One expected text for all three forms. Item1 and Item2 are the names shown for items written
  // without one; the count runs over the unnamed items only, so Colour and Tags take no number and
  // the boolean is Item2, not Item4.
  const QString expected = QStringLiteral(
      "header = \"SAMPLE\"\n"
      "section Settings [OPTS]\n"
      "  string Colour = \"blue\"\n"
      "  integer Item1 = 5\n"
      "  strings Tags = [\"x\", \"y\"]\n"
      "  boolean Item2 = TRUE\n"
      "double Scale = 2.5\n");
  for (const char* file : {"s.txt", "s.xml", "s.dat"}) {
    SCOPED_TRACE(file);
    const TSample sample = WriteSample(sandbox, file);
    QStringList args{QStringLiteral("dump"), sample.Path};
    // Text and XML are dumped through their guessed schema; a "5" there is an integer, but the
    // guess cannot tell a double 2.5 from anything else that prints so, and needs no help here.
    if (QLatin1String(file) == QLatin1String("s.dat"))
      args << QStringLiteral("--schema") << sample.Schema;
    const TDocRun run = RunDoc(args);
    ASSERT_EQ(run.Code, kDocOk) << run.Err.toStdString();
    EXPECT_EQ(run.Out, expected);
  }
}

// The same tree as JSON, with typed values, from every form.
TEST(DocTool, JsonDumpHoldsTheTreeWithTypedValues) {
  TestSandbox sandbox;
  // Compared as parsed JSON, so the order of keys and the layout of the output are free, while the
  // types are not: 5 must be a number and true a boolean, not strings.
  const QJsonArray expected = QJsonDocument::fromJson(R"([
      {"kind": "header", "value": "SAMPLE"},
      {"kind": "section", "name": "Settings", "head": "OPTS", "items": [
        {"kind": "string", "name": "Colour", "value": "blue"},
        {"kind": "integer", "name": "Item1", "value": 5},
        {"kind": "strings", "name": "Tags", "value": ["x", "y"]},
        {"kind": "boolean", "name": "Item2", "value": true}]},
      {"kind": "double", "name": "Scale", "value": 2.5}])")
                                  .array();
  // Guards the literal above. If it did not parse, the expected array would be empty and would
  // equal the empty array that a missing "items" gives, so the test would pass without checking
  // anything.
  ASSERT_FALSE(expected.isEmpty());
  for (const char* file : {"s.txt", "s.xml", "s.dat"}) {
    SCOPED_TRACE(file);
    const TSample sample = WriteSample(sandbox, file);
    const TDocRun run = RunDoc({QStringLiteral("dump"), sample.Path, QStringLiteral("--json"),
                                QStringLiteral("--schema"), sample.Schema});
    ASSERT_EQ(run.Code, kDocOk) << run.Err.toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.Out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.Out.toStdString();
    EXPECT_EQ(document.object().value(QStringLiteral("items")).toArray(), expected)
        << run.Out.toStdString();
  }
}

// Without a schema the tool can show just the frame of a section and the raw bytes. The offsets
// follow from the writes: DOC takes 4 bytes of length and 6 of UTF-16, so the section starts at
// 10; its head HDR takes another 10 and the size field 4, so the content starts at 24. Integer,
// boolean and empty string make 4 + 1 + 4 = 9 bytes.
TEST(DocTool, DumpOfABinaryWithoutSchemaShowsHeadsSizesAndBytes) {
  TestSandbox sandbox;
  const QString path = sandbox.Path(QStringLiteral("s.dat"));
  WriteDocument(path, true, [](IWriter& w, bool) {
    w.WriteFileHeader(QStringLiteral("DOC"));
    w.StartSection(QStringLiteral("HDR"), QString());
    w.WriteInteger(7, QString());
    w.WriteBoolean(true, QString());
    w.WriteString(QString(), QString());
    w.EndSection();
  });
  const TDocRun run = RunDoc({QStringLiteral("dump"), path});
  ASSERT_EQ(run.Code, kDocOk) << run.Err.toStdString();
  // Only the end of the output is fixed; whatever the tool prints before the bytes may change
  // without breaking this test.
  EXPECT_TRUE(
      run.Out.endsWith(QStringLiteral("@0 03 00 00 00 44 00 4F 00 43 00\n"
                                      "section? [HDR] at 10, 9 bytes of content\n"
                                      "  @24 07 00 00 00 01 00 00 00 00\n")))
      << run.Out.toStdString();
}

// A damaged document of each form: check names the reader's error and where it happened.
TEST(DocTool, CheckNamesTheErrorOfADamagedDocument) {
  TestSandbox sandbox;
  const char* const sample =
      "header\nsection Settings\n  string Colour\n  integer\n  strings Tags\n  boolean\n"
      "double Scale\n";
  // The expected byte offsets come from the layout of the binary sample: the header fills bytes 0
  // to 15, the section starts at 16 and its content at 32. Colour takes 12 bytes, the integer 4,
  // Tags 16 and the boolean 1, so the content ends at 65. A schema that stops after Colour is
  // therefore reported at 44, and one boolean too many at 65. Cutting 20 of the 73 bytes leaves
  // 53, less than the section claims, so the error is already found at its start, byte 16.
  const struct {
    const char* File;
    const char* Schema;  // none: the guessed one
    // Gets the intact file as bytes and returns the damaged one. It works on the stored form, so a
    // change to a text document has to be made in UTF-16.
    std::function<QByteArray(QByteArray)> Damage;
    const char* Reason;
    const char* Where;
  } cases[] = {
      // The section's size field (at byte 40) made to reach past the end of the file.
      {"size.dat", sample,
       [](QByteArray b) {
         // The highest byte of the little-endian size: 16 bytes of header and 12 of head put the
         // field at bytes 28 to 31. 0x7F makes the size huge but leaves it positive as a signed
         // 32-bit number, so the error is one of length, not of sign.
         b[31] = char(0x7F);
         return b;
       },
       "File truncated", "at the top level, reading section Settings (schema line 2), byte 16"},
      // Cut inside the string list.
      {"cut.dat", sample, [](QByteArray b) { return b.left(b.size() - 20); }, "File truncated",
       "byte 16"},
      // A schema that reads less than the section holds.
      {"short.dat", "header\nsection Settings\n  string Colour\n", [](QByteArray b) { return b; },
       "Block size mismatch", "in section /Settings, at its end, byte 44"},
      // One read more than the document holds.
      {"long.dat",
       "header\nsection Settings\n  string Colour\n  integer\n  strings Tags\n"
       "  boolean\n  boolean\n",
       [](QByteArray b) { return b; }, "Block size mismatch",
       "in section /Settings, reading boolean Item3 (schema line 7), byte 65"},
      // A line removed inside the section: its EndSection line is not where its frame says.
      {"line.txt", nullptr,
       [](QByteArray b) {
         const QByteArray colour = QString(QStringLiteral("  Colour=blue\r\n")).toUtf8();
         QByteArray utf16;
         // Puts a zero byte after each character, which is little-endian UTF-16 for plain ASCII.
         // The pattern must match the stored line exactly, with its two spaces of indentation and
         // its CR LF, or replace would find nothing and the document would stay undamaged.
         for (char c : colour) utf16 += QByteArray(1, c) + QByteArray(1, '\0');
         return b.replace(utf16, QByteArray());
       },
       "Block size mismatch", "in section /Settings, at its end, line 10"},
      {"cut.txt", nullptr, [](QByteArray b) { return b.left(b.size() - 3); }, "half a character",
       ""},
      {"bad.xml", nullptr, [](QByteArray b) { return b.left(b.size() - 4); }, "not a readable XML",
       ""},
      {"renamed.xml", sample, [](QByteArray b) { return b.replace("Colour>", "Color>"); },
       "Wrong item read Colour", "in section /Settings, reading string Colour (schema line 3)"},
      {"missing.xml", sample, [](QByteArray b) { return b.replace("<Scale>2.5</Scale>", ""); },
       "Trying to read to much elements", "at the top level, reading double Scale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const QString path = sandbox.Path(QLatin1String(c.File));
    // All files start as the same sound sample; the extension in File decides the form, and the
    // lambda ignores the flag.
    WriteDocument(path, true, [](IWriter& w, bool) { WriteSampleDocument(w); });
    WriteFile(path, c.Damage(ReadFile(path)));
    QStringList args{QStringLiteral("check"), path};
    if (c.Schema) {
      WriteFile(sandbox.Path(QStringLiteral("damage.schema")), c.Schema);
      args << QStringLiteral("--schema") << sandbox.Path(QStringLiteral("damage.schema"));
    }
    const TDocRun run = RunDoc(args);
    EXPECT_EQ(run.Code, kDocDamaged) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QLatin1String(c.Reason))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QLatin1String(c.Where))) << run.Err.toStdString();
  }
}

}  // namespace

namespace {

// A section read ANSI-safe that was written in UTF-16 stays UTF-16 in a binary copy, and one
// written one byte per character stays so: the copy follows what the reader found.
TEST(DocTool, BinaryCopyKeepsTheStringFormTheReaderFound) {
  TestSandbox sandbox;
  // One schema serves both passes, so it cannot tell the tool which string form to write. The
  // difference must come from the document: é takes one byte in the first form and two in UTF-16.
  WriteFile(sandbox.Path(QStringLiteral("ansi.schema")), "header\nansi LATIN Old\n  string\n");
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi);
    const QString doc = sandbox.Path(QStringLiteral("doc.dat"));
    WriteDocument(doc, true, [ansi](IWriter& w, bool) {
      w.WriteFileHeader(QStringLiteral("H"));
      // Set before the section starts, so that the section's strings are written in the chosen
      // form.
      w.SetANSI(ansi);
      w.StartSection(QStringLiteral("LATIN"), QString());
      w.WriteString(QStringLiteral("é"), QString());
      w.EndSection();
    });
    const TDocRun run =
        RunDoc({QStringLiteral("convert"), doc, sandbox.Path(QStringLiteral("copy.bin")),
                QStringLiteral("--schema"), sandbox.Path(QStringLiteral("ansi.schema"))});
    ASSERT_EQ(run.Code, kDocOk) << run.Err.toStdString();
    EXPECT_EQ(ReadFile(sandbox.Path(QStringLiteral("copy.bin"))), ReadFile(doc));
  }
}

TEST(DocTool, FailedConvertLeavesTheOutputAsItWas) {
  TestSandbox sandbox;
  const QString in = sandbox.Path(QStringLiteral("in.txt"));
  WriteDocument(in, false, [](IWriter& w, bool) { WriteSampleDocument(w); });
  // A valid schema that names another section than the document has, so the failure comes while
  // the document is being read and not from the arguments or the schema's syntax.
  WriteFile(sandbox.Path(QStringLiteral("wrong.schema")), "header\nsection Other\n");
  const QString out = sandbox.Path(QStringLiteral("out.xml"));
  WriteFile(out, "precious");
  const TDocRun run = RunDoc({QStringLiteral("convert"), in, out, QStringLiteral("--schema"),
                              sandbox.Path(QStringLiteral("wrong.schema"))});
  EXPECT_EQ(run.Code, kDocDamaged);
  EXPECT_TRUE(run.Err.contains(QStringLiteral("Wrong section: Settings"))) << run.Err.toStdString();
  EXPECT_EQ(ReadFile(out), QByteArray("precious"));
  // Three files are the input, the schema and the old output. Hidden files are counted too, so a
  // temporary file left behind by the failed conversion would make it four.
  EXPECT_EQ(QDir(sandbox.Root()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(DocTool, ExitCodesOfUsageAndFileErrors) {
  TestSandbox sandbox;
  const QString txt = sandbox.Path(QStringLiteral("s.txt"));
  const QString bin = sandbox.Path(QStringLiteral("s.dat"));
  WriteDocument(txt, false, [](IWriter& w, bool) { WriteSampleDocument(w); });
  WriteDocument(bin, true, [](IWriter& w, bool) { WriteSampleDocument(w); });
  // The third line is indented by three spaces where one level is two, which makes the schema
  // malformed. This has to end in kDocUsage with the schema's line number, although the document
  // itself is sound.
  WriteFile(sandbox.Path(QStringLiteral("bad.schema")), "header\nsection Settings\n   string\n");
  const QString badSchema = sandbox.Path(QStringLiteral("bad.schema"));
  // Messages are matched as parts of standard error, so the wording around them may change. Args
  // leave out the program name, which RunDoc adds; the empty list is thus a call of the program
  // with no command.
  const struct {
    QStringList Args;
    int Code;
    const char* Message;
  } cases[] = {
      {{}, kDocUsage, "no command"},
      {{QStringLiteral("frob"), txt}, kDocUsage, "unknown command \"frob\""},
      {{QStringLiteral("check")}, kDocUsage, "one FILE"},
      {{QStringLiteral("convert"), txt}, kDocUsage, "IN and OUT"},
      {{QStringLiteral("check"), txt, QStringLiteral("--bogus")}, kDocUsage, "bogus"},
      {{QStringLiteral("dump"), txt, QStringLiteral("--format"), QStringLiteral("pdf")},
       kDocUsage,
       "pdf"},
      {{QStringLiteral("check"), txt, QStringLiteral("--to"), QStringLiteral("xml")},
       kDocUsage,
       "--to"},
      {{QStringLiteral("check"), bin}, kDocUsage, "--schema"},
      {{QStringLiteral("dump"), bin, QStringLiteral("--json")}, kDocUsage, "--json needs --schema"},
      {{QStringLiteral("check"), txt, QStringLiteral("--json")},
       kDocUsage,
       "--json belongs to dump"},
      {{QStringLiteral("schema"), bin}, kDocUsage, "by hand"},
      {{QStringLiteral("check"), txt, QStringLiteral("--schema"), badSchema},
       kDocUsage,
       "bad.schema: line 3:"},
      {{QStringLiteral("check"), sandbox.Path(QStringLiteral("none.txt"))},
       kDocFile,
       "cannot be opened"},
      {{QStringLiteral("check"), txt, QStringLiteral("--schema"),
        sandbox.Path(QStringLiteral("none"))},
       kDocFile,
       "cannot be opened"},
      {{QStringLiteral("convert"), txt, sandbox.Path(QStringLiteral("no/dir/out.dat"))},
       kDocFile,
       "cannot be written"},
      // The form named on the command line wins over the extension.
      {{QStringLiteral("check"), bin, QStringLiteral("--format"), QStringLiteral("text")},
       kDocDamaged,
       "s.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
    const TDocRun run = RunDoc(c.Args);
    EXPECT_EQ(run.Code, c.Code) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QLatin1String(c.Message))) << run.Err.toStdString();
  }
}

// The program itself: its exit code, its standard output and its version.
TEST(DocTool, ProgramReportsThroughExitCodeAndStreams) {
  TestSandbox sandbox;
  const QString txt = sandbox.Path(QStringLiteral("s.txt"));
  WriteDocument(txt, false, [](IWriter& w, bool) { WriteSampleDocument(w); });
  // Starts the built program, whose path the build supplies as a macro. The wait of up to 30
  // seconds comes first, since exit code and output are complete only once the process has ended;
  // a program that cannot be started fails there as well.
  auto run = [](const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(TOVRIN_DOC_PROGRAM), args);
    EXPECT_TRUE(process.waitForFinished(30000));
    return std::make_tuple(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                           QString::fromUtf8(process.readAllStandardError()));
  };
  const auto [checkCode, checkOut, checkErr] = run({QStringLiteral("check"), txt});
  EXPECT_EQ(checkCode, 0) << checkErr.toStdString();
  EXPECT_EQ(checkOut, txt + QStringLiteral(": ok\n"));
  const auto [versionCode, versionOut, versionErr] = run({QStringLiteral("--version")});
  EXPECT_EQ(versionCode, 0);
  EXPECT_EQ(versionOut, QStringLiteral("tovrin-doc " TOVRIN_VERSION "\n"));
  // Twenty bytes are ten whole UTF-16 units, so the cut falls between characters and inside the
  // first line. That yields the error about the missing line end; an odd length would give the one
  // about half a character.
  WriteFile(txt, ReadFile(txt).left(20));
  const auto [damagedCode, damagedOut, damagedErr] = run({QStringLiteral("dump"), txt});
  EXPECT_EQ(damagedCode, kDocDamaged);
  EXPECT_TRUE(damagedErr.contains(QStringLiteral("no CR LF"))) << damagedErr.toStdString();
}

struct TPeakRun {
  // Stays -1 if the child could not be started or waited for, or did not end by itself, so it
  // cannot be taken for one of the tool's exit codes.
  int Code = -1;
  int64_t PeakBytes = 0;  // the program's largest resident set
};

// Runs the program with standard output thrown away and standard error into ErrFile, under
// time(1), which reports its child's peak. The test's own rusage of a child would not do: a child
// forked from this process counts this process's resident pages as its own peak until it execs,
// which hides whatever the program itself spends below them.
[[maybe_unused]] TPeakRun RunMeasured(const QStringList& Args, const QString& ErrFile) {
  // The figure goes into a file of its own through -o, so that ErrFile holds the program's
  // messages without those of time(1).
  const std::string peakFile = (ErrFile + QStringLiteral(".peak")).toStdString();
  // %M prints the peak resident set in kilobytes. The "--" ends the options of time(1), so what
  // follows is taken as the command to run.
  std::vector<std::string> words{"/usr/bin/time",   "-f", "%M", "-o", peakFile, "--",
                                 TOVRIN_DOC_PROGRAM};
  for (const QString& arg : Args) words.push_back(arg.toStdString());
  // Filled only after words is complete: the pointers lead into its strings, and a later push_back
  // could move them. execv needs the closing null pointer.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string err = ErrFile.toStdString();
  TPeakRun run;
  // Arguments and paths are built before the fork, so the child has nothing to allocate and makes
  // only system calls until execv replaces it.
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open("/dev/null", O_WRONLY);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its buffered output a second time. 126 stands for a failed redirection and 127 for a
    // failed execv, both outside the tool's codes 0 to 3.
    if (out < 0 || errFd < 0 || ::dup2(out, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // time(1) writes "Command exited with non-zero status N" before the figure for such a command.
  const QList<QByteArray> lines = ReadFile(QString::fromStdString(peakFile)).trimmed().split('\n');
  // The last line is the figure in either case. For a command that ended with 2 the file holds the
  // message and then, say, 51200, which gives 51200 * 1024 = 52428800 bytes. Text that is no
  // number gives 0.
  run.PeakBytes = lines.last().toLongLong() * 1024;
  return run;
}

// Hostile sizes within the part of a document that the guess keeps: one attribute or value of
// 20 MB, and a schema of 1.6 million statements past the limit asked for. The tool's peak stays
// within four times the input and what the program needs to start.
TEST(DocTool, PeakMemoryStaysWithinFourTimesTheInput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is no measure of the program's";
#else
  TestSandbox sandbox;
  constexpr qsizetype kLong = 20 * 1000 * 1000;
  const QString attribute = sandbox.Path("attribute.xml");
  // Put together as bytes and not through the library, since the long text has to be an attribute.
  // At one byte per character the file is just over 20 MB.
  WriteFile(attribute, "<Model><FileId>X</FileId><Block Description=\"" + QByteArray(kLong, 'a') +
                           "\"><N>1</N></Block></Model>");
  const QString value = sandbox.Path("value.txt");
  WriteDocument(value, false, [](IWriter& w, bool) {
    w.WriteFileHeader(QStringLiteral("H"));
    // Half as many characters as kLong, because the text form stores two bytes for each: 10
    // million characters make the same 20 MB on disk.
    w.WriteString(QString(kLong / 2, u'v'), QStringLiteral("Long"));
  });
  const QString schema = sandbox.Path("big.schema");
  QByteArray statements;
  for (int i = 0; i < 1600000; ++i) statements += "integer n\n";
  WriteFile(schema, statements);
  const QString small = sandbox.Path("small.xml");
  WriteFile(small, "<Model><FileId>X</FileId></Model>");

  struct Case {
    const char* Name;
    QStringList Args;
    // The file whose size sets the limit for this case. It need not be the document: in the long
    // schema case it is the schema.
    QString Input;
    int Code;
    const char* Message;  // on standard error
  };
  const Case cases[] = {
      {"attribute schema", {"schema", attribute}, attribute, kDocOk, ""},
      {"attribute check", {"check", attribute}, attribute, kDocOk, ""},
      {"attribute convert", {"convert", attribute, sandbox.Path("out.txt")}, attribute, kDocOk, ""},
      {"attribute convert to XML",
       {"convert", attribute, sandbox.Path("out.xml")},
       attribute,
       kDocOk,
       ""},
      {"value schema", {"schema", value}, value, kDocOk, ""},
      {"long schema",
       {"check", small, "--schema", schema, "--max-entries", "100000"},
       schema,
       kDocUsage,
       "line 100001: more than 100000 statements (--max-entries raises the limit)"},
  };
  // What the program takes to start and read a small document.
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/time"))) << "scripts/install-deps.sh";
  // The baseline holds what any run costs, such as loading the libraries, so the limit below
  // measures only what grows with the input.
  const TPeakRun base = RunMeasured({"check", small}, sandbox.Path("err"));
  ASSERT_EQ(base.Code, kDocOk);
  // A peak of 0 would mean that the figure could not be read, and the comparisons below would then
  // mean nothing.
  ASSERT_GT(base.PeakBytes, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPeakRun run = RunMeasured(c.Args, sandbox.Path("err"));
    EXPECT_EQ(run.Code, c.Code) << ReadFile(sandbox.Path("err")).toStdString();
    EXPECT_TRUE(ReadFile(sandbox.Path("err")).contains(c.Message));
    const int64_t input = QFileInfo(c.Input).size();
    // For an input of 20 MB the program may use 80 MB above the baseline. The same text held as
    // UTF-16 already takes 40 MB, so there is room for about two such copies at once.
    EXPECT_LE(run.PeakBytes, base.PeakBytes + 4 * input)
        << "peak " << run.PeakBytes / 1000000 << " MB for " << input / 1000000 << " MB";
  }
#endif
}

}  // namespace
