/*
 * Drives the XML writer and reader through temporary files and compares the results with literal
 * bytes, with a flattened node tree, or with what Qt and pugixml make of the same input. A writer
 * usually lives in an inner block, because its destructor saves the document and the file has to
 * be complete before a reader or a byte comparison opens it. Readers then ask for items in stored
 * order, since reading goes forward through the elements. Later tests feed in hand-made, damaged
 * and random files, and check which errors appear and what stays untouched after them.
 */
#include "docio/ReadWriteXML.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "docio/ReadWriteExceptions.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/MemoryStream.h"
#include "support/L_NumberFormat.h"
#include "tests/common/SampleDocument.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

using ::testing::StartsWith;

// One node of a saved file as a row: elements with their attributes and their own text, every
// other node (declaration, comment, processing instruction, CDATA) as "#kind".
struct Row {
  // The root element has depth 0 and each nesting level adds one, so the flat row list still fixes
  // the shape of the tree.
  int Depth;
  std::string Name;
  std::string Attributes;  // "name=value;..."
  std::string Text;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print rows when a comparison
// of row vectors fails. Without it the rows would appear as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.Depth << " <" << row.Name << "> [" << row.Attributes << "] \"" << row.Text << "\"";
}

// Appends rows in document order, a parent before its children, so that one vector comparison
// covers structure, order and content.
void Flatten(pugi::xml_node parent, int depth, std::vector<Row>& rows) {
  for (pugi::xml_node node : parent.children()) {
    switch (node.type()) {
      case pugi::node_pcdata:
        break;  // part of the parent's row
      case pugi::node_element: {
        // Attributes keep their order in the file and each ends with ";". An empty section name
        // therefore shows as "Description=;", which differs from the "" of an element with no
        // attributes.
        Row row{depth, node.name(), "", ""};
        for (pugi::xml_attribute a : node.attributes())
          row.Attributes += std::string(a.name()) + "=" + a.value() + ";";
        // Joins the direct text children only. Text deeper down belongs to the row of its own
        // element, which the recursive call adds.
        for (pugi::xml_node text : node.children())
          if (text.type() == pugi::node_pcdata) row.Text += text.value();
        rows.push_back(row);
        Flatten(node, depth + 1, rows);
        break;
      }
      default:
        // The number is pugixml's node type, so a comment becomes "#5" at its depth. An expected
        // tree made of plain element names fails as soon as such a node is in the file.
        rows.push_back({depth, "#" + std::to_string(node.type()), "", node.value()});
    }
  }
}

// The parse keeps comments, declarations, processing instructions and blank text, which a default
// parse drops. Indentation added by a writer would thus show up in the Text of the enclosing row.
std::vector<Row> Tree(const QByteArray& file) {
  pugi::xml_document doc;
  const auto result = doc.load_buffer(file.constData(), size_t(file.size()),
                                      pugi::parse_full | pugi::parse_ws_pcdata);
  // A non-fatal check, because ASSERT macros need a function returning void. After a parse error
  // the rows of whatever was parsed are still returned, and the test is already marked as failed.
  EXPECT_TRUE(result) << result.description();
  std::vector<Row> rows;
  Flatten(doc, 0, rows);
  return rows;
}

// The message of the E that action raises, in UTF-8 for readable failures.
template <typename E, typename F>
std::string ErrorOf(F&& action) {
  // Only E and types derived from it are turned into a message. Any other exception passes through
  // and makes GoogleTest fail the test, so the type is checked along with the text.
  try {
    action();
  } catch (const E& e) {
    return e.Message().toStdString();
  }
  // Returned when the action succeeds. It differs from the messages expected here, and one test
  // uses it on purpose as the expected result for readable files.
  return "<no error>";
}

// GoogleTest builds a new fixture object for each test, so each one has its own Sandbox member,
// and File, Put and Bytes meet on the same default name "doc.xml".
class XmlDocTest : public ::testing::Test {
 protected:
  QString File(const QString& name = QStringLiteral("doc.xml")) const { return Sandbox.Path(name); }

  // Opening for writing truncates, so earlier content is replaced completely. The file is closed
  // when the local QFile goes out of scope, which makes the content visible to a reader created
  // right after the call.
  void Put(const QByteArray& content, const QString& name = QStringLiteral("doc.xml")) const {
    QFile file(File(name));
    // A fatal failure returns from Put only; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  QByteArray Bytes(const QString& name = QStringLiteral("doc.xml")) const {
    QFile file(File(name));
    // The marker stands in for a file that cannot be opened, so a comparison shows "<missing>"
    // rather than the empty content a zero-length file would give.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  TestSandbox Sandbox;
};

TEST_F(XmlDocTest, SampleDocumentGivesItsTreeAndReadsBack) {
  {
    TXMLWriter w(File());
    WriteSampleDocument(w);
    w.Flush();
  }
  const QByteArray saved = Bytes();
  // Only items written without a name use up a number. Colour and Tags are named, so 5 becomes
  // Item1 and the flag Item2. The list is stored as Tags_Count with 2, followed by one element per
  // index from 0.
  const std::vector<Row> expected = {
      {0, "Model", "", ""},
      {1, "FileId", "", "SAMPLE"},
      {1, "OPTS", "Description=Settings;", ""},
      {2, "Colour", "", "blue"},
      {2, "Item1", "", "5"},
      {2, "Tags_Count", "", "2"},
      {2, "Tags_0", "", "x"},
      {2, "Tags_1", "", "y"},
      {2, "Item2", "", "TRUE"},
      {1, "Scale", "", "2.5"},
  };
  EXPECT_EQ(Tree(saved), expected);
  EXPECT_TRUE(saved.startsWith("<Model>")) << saved.constData();  // no declaration before it

  TXMLReader r(File());
  QString header, head, colour;
  int32_t five = 0;
  bool flag = false;
  double scale = 0;
  TStrings tags;
  r.ReadFileHeader(header);
  r.StartSection(head, QStringLiteral("Settings"));
  r.ReadString(colour, QStringLiteral("Colour"));
  // An empty name makes the reader draw the next automatic name, here Item1. The calls must mix
  // named and unnamed items exactly as the writer did, or the counters drift apart.
  r.ReadInteger(five, QString());
  r.ReadStringList(tags, QStringLiteral("Tags"));
  // The flag, Item2, is still unread here. Once it has been read the section is at its end,
  // although it has not been left.
  EXPECT_FALSE(r.ReachedEndOfSection());
  r.ReadBoolean(flag, QString());
  EXPECT_TRUE(r.ReachedEndOfSection());
  r.EndSection();
  r.ReadDouble(scale, QStringLiteral("Scale"));
  EXPECT_TRUE(r.ReachedEndOfSection());
  EXPECT_EQ(header, QStringLiteral("SAMPLE"));
  EXPECT_EQ(head, QStringLiteral("OPTS"));
  EXPECT_EQ(colour, QStringLiteral("blue"));
  EXPECT_EQ(five, 5);
  EXPECT_EQ(tags, TStrings({QStringLiteral("x"), QStringLiteral("y")}));
  EXPECT_TRUE(flag);
  EXPECT_EQ(scale, 2.5);
}

TEST_F(XmlDocTest, CompoundItemsDrawOneAutomaticNameAndSectionsKeepTheirOwnCounter) {
  const uint8_t blob[2] = {0x01, 0xFE};
  {
    TXMLWriter w(File());
    // The whole list draws one number: Item1 is the prefix of its count and of both entries. The
    // number inside Inner starts again at Item1, and after EndSection the outer counter goes on
    // with Item2.
    w.WriteStringList({QStringLiteral("a"), QStringLiteral("b")}, QString());
    w.StartSection(QStringLiteral("Inner"), QString());
    w.WriteInteger(-7, QString());
    w.EndSection();
    w.WriteInt64(-9000000000LL, QString());
    TMemoryStream stream;
    // The length is passed explicitly because the data begins with a zero byte, which would end it
    // as a C string.
    stream.Write("\x00\xAB\x7F", 3);
    w.WriteStream(stream, QStringLiteral("Data"));
    w.WriteBlob(blob, 2, QString());
    w.WriteStringList({}, QStringLiteral("None"));
    w.WriteBoolean(false, QStringLiteral("Off"));
  }  // saved at destruction
  // Binary data is stored as its size in bytes and two upper-case hex digits per byte, so 00 AB 7F
  // gives size 3 and the text 00AB7F. Data has a name of its own, so the unnamed blob is Item3 and
  // not Item4.
  const std::vector<Row> expected = {
      {0, "Model", "", ""},
      {1, "Item1_Count", "", "2"},
      {1, "Item1_0", "", "a"},
      {1, "Item1_1", "", "b"},
      {1, "Inner", "Description=;", ""},
      {2, "Item1", "", "-7"},
      {1, "Item2", "", "-9000000000"},
      {1, "Data_Size", "", "3"},
      {1, "Data_Data", "", "00AB7F"},
      {1, "Item3_Size", "", "2"},
      {1, "Item3_Data", "", "01FE"},
      {1, "None_Count", "", "0"},
      {1, "Off", "", "FALSE"},
  };
  EXPECT_EQ(Tree(Bytes()), expected);

  TXMLReader r(File());
  // Starts with an entry so that reading a list whose count is 0 has to replace the old content,
  // not just add nothing to it.
  TStrings list, none{QStringLiteral("stale")};
  QString head;
  int32_t minus7 = 0;
  int64_t big = 0;
  TMemoryStream stream;
  uint8_t back[2] = {};
  // Starts as true, otherwise a read that never stored anything would look like a correct FALSE.
  bool off = true;
  r.ReadStringList(list, QString());
  r.StartSection(head, QString());
  r.ReadInteger(minus7, QString());
  r.EndSection();
  r.ReadInt64(big, QString());
  r.ReadStream(stream, QStringLiteral("Data"));
  r.ReadBlob(back, 2, QString());
  r.ReadStringList(none, QStringLiteral("None"));
  r.ReadBoolean(off, QStringLiteral("Off"));
  EXPECT_EQ(list, TStrings({QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(minus7, -7);
  EXPECT_EQ(big, -9000000000LL);
  ASSERT_EQ(stream.Size(), 3);
  EXPECT_EQ(std::memcmp(stream.Memory(), "\x00\xAB\x7F", 3), 0);
  EXPECT_EQ(std::memcmp(back, blob, 2), 0);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_FALSE(off);
}

TEST_F(XmlDocTest, ReaderPassesOverEverythingThatIsNotAnElement) {
  // Comments, processing instructions and blank text stand wherever a reader might take the next
  // child for an item. The text of A comes in two nodes, "a & " after decoding the entity and
  // "<b>" from the CDATA section, and both have to be joined.
  Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- made by hand -->\n"
      "<Document>\n"
      "  <FileId>H</FileId>\n"
      "  <?tool hint?>\n"
      "  <S Description=\"n\">\n"
      "    <A>a &amp; <![CDATA[<b>]]></A>\n"
      "    <!-- trailing comment -->\n"
      "  </S>\n"
      "  <Item1> 42 </Item1>\n"
      "</Document>\n");
  TXMLReader r(File());
  QString header, head, a;
  int32_t n = 0;
  r.ReadFileHeader(header);
  r.StartSection(head, QStringLiteral("n"));
  r.ReadString(a, QStringLiteral("A"));
  // Only a comment and blanks follow A, and these do not count as something left to read.
  EXPECT_TRUE(r.ReachedEndOfSection());
  r.EndSection();
  EXPECT_FALSE(r.ReachedEndOfSection());
  // The first unnamed read at the top level, so it asks for Item1; FileId and the section S took
  // no number. The blanks around 42 are ignored.
  r.ReadInteger(n, QString());
  EXPECT_TRUE(r.ReachedEndOfSection());
  EXPECT_EQ(header, QStringLiteral("H"));
  EXPECT_EQ(a, QStringLiteral("a & <b>"));
  EXPECT_EQ(n, 42);
}

TEST_F(XmlDocTest, SectionWithoutDescriptionHasAnEmptyName) {
  Put("<Model><T><X>1</X></T><U/></Model>");
  TXMLReader r(File());
  // The old value of name shows that PeekSection overwrites it with the empty string when there is
  // no Description.
  QString head, name = QStringLiteral("stale"), x;
  r.PeekSection(head, name);
  EXPECT_EQ(head, QStringLiteral("T"));
  EXPECT_EQ(name, QString());
  r.StartSection(head, QString());
  r.ReadString(x, QStringLiteral("X"));
  r.EndSection();
  // The missing Description counts as "", which does not match "u". The head is still delivered,
  // because the section is entered before the name is compared.
  EXPECT_EQ(ErrorOf<ERWWrongSection>([&] { r.StartSection(head, QStringLiteral("u")); }),
            "Wrong section: u");
  EXPECT_EQ(head, QStringLiteral("U"));
  EXPECT_EQ(x, QStringLiteral("1"));
}

TEST_F(XmlDocTest, SavedAsUtf8WithoutDeclarationOrWhiteSpace) {
  {
    TXMLWriter w(File());
    w.StartSection(QStringLiteral("S"), QString::fromUtf16(u"é"));
    w.WriteString(QString::fromUtf16(u"中 😀"), QStringLiteral("V"));
    w.EndSection();
    w.WriteInteger(1, QStringLiteral("N"));
  }
  // The accented letter takes two bytes, the Chinese character three and the emoji, a surrogate
  // pair in the QString, four. They are stored as raw UTF-8 and not as character references, in
  // the attribute as well as in the text.
  EXPECT_EQ(Bytes(), QByteArray("<Model><S Description=\"\xC3\xA9\"><V>\xE4\xB8\xAD "
                                "\xF0\x9F\x98\x80</V></S><N>1</N></Model>"));
}

TEST_F(XmlDocTest, ReadErrorsCarryTheirMessages) {
  Put("<Model><S Description=\"right\"><A>1</A></S><Item1_Size>4</Item1_Size>"
      "<Item1_Data>00000000</Item1_Data></Model>");
  TXMLReader r(File());
  QString head, text, name;
  EXPECT_EQ(ErrorOf<ERWWrongSection>([&] { r.StartSection(head, QStringLiteral("wrong")); }),
            "Wrong section: wrong");
  EXPECT_EQ(head, QStringLiteral("S"));
  // Inside the section in spite of the error.
  EXPECT_EQ(ErrorOf<ERWWrongItem>([&] { r.ReadString(text, QStringLiteral("B")); }),
            "Wrong item read B");
  // The read that asked for B did not move past A, so asking again with the right name succeeds.
  r.ReadString(text, QStringLiteral("A"));
  EXPECT_EQ(ErrorOf<ERWToMuchElements>([&] { r.ReadString(text, QStringLiteral("A")); }),
            "Trying to read to much elements");
  EXPECT_EQ(ErrorOf<ERWToMuchElements>([&] { r.StartSection(head, QString()); }),
            "Trying to read to much elements");
  EXPECT_EQ(ErrorOf<ERWToMuchElements>([&] { r.PeekSection(head, name); }),
            "Trying to read to much elements");
  r.EndSection();
  uint8_t block[3] = {9, 9, 9};
  // The stored size is 4 and the caller asks for 3. The unnamed read resolves to Item1, as nothing
  // at the top level has drawn a number yet.
  EXPECT_EQ(ErrorOf<ERWBlobSizeMismatch>([&] { r.ReadBlob(block, 3, QString()); }),
            "Blob size mismatch");
  EXPECT_EQ(block[0], 9);
  // The only section was closed above, so both calls are now made at the top level.
  EXPECT_EQ(ErrorOf<EInvalidOp>([&] { r.EndSection(); }),
            "TXMLReader.EndSection - no section is open");
  EXPECT_EQ(ErrorOf<EInvalidOp>([&] { r.SkipSection(); }),
            "TXMLReader.SkipSection - no section is open");

  TXMLWriter w(File(QStringLiteral("out.xml")));
  EXPECT_EQ(ErrorOf<EInvalidOp>([&] { w.SetANSI(true); }), "TXMLWriter.SetANSI - ot supported");
  EXPECT_EQ(ErrorOf<EInvalidOp>([&] { w.EndSection(); }),
            "TXMLWriter.EndSection - no section is open");
  // The two refused calls must leave the writer usable and the document as it was, which the exact
  // bytes of the saved file confirm.
  w.WriteString(QStringLiteral("v"), QStringLiteral("After"));
  w.Flush();
  EXPECT_EQ(Bytes(QStringLiteral("out.xml")), QByteArray("<Model><After>v</After></Model>"));
}

TEST_F(XmlDocTest, StartSectionANSISafeEntersWhateverTheHead) {
  Put("<Model><abc Description=\"s\"><X>1</X></abc><ABC Description=\"s\"><Y>2</Y></ABC></Model>");
  TXMLReader r(File());
  QString x, y;
  // The comparison of heads is case-sensitive, so "abc" does not equal "ABC". The section is
  // entered all the same, and the read of X and the EndSection that follow depend on that.
  EXPECT_FALSE(r.StartSectionANSISafe(QStringLiteral("ABC"), QStringLiteral("s")));
  r.ReadString(x, QStringLiteral("X"));
  r.EndSection();
  EXPECT_TRUE(r.StartSectionANSISafe(QStringLiteral("ABC"), QStringLiteral("s")));
  r.ReadString(y, QStringLiteral("Y"));
  r.EndSection();
  EXPECT_EQ(x + y, QStringLiteral("12"));
  // Both sections are used up. A missing element raises an error here too and is not reported as
  // false.
  EXPECT_THROW(r.StartSectionANSISafe(QStringLiteral("ABC"), QStringLiteral("s")),
               ERWToMuchElements);
}

TEST_F(XmlDocTest, SectionsCanBePeekedAndLeftUnread) {
  {
    TXMLWriter w(File());
    w.StartSection(QStringLiteral("Outer"), QStringLiteral("o"));
    w.WriteString(QStringLiteral("unread"), QString());
    w.StartSection(QStringLiteral("Nested"), QStringLiteral("n"));
    w.WriteString(QStringLiteral("deep"), QString());
    w.EndSection();
    w.EndSection();
    w.StartSection(QStringLiteral("Second"), QStringLiteral("two"));
    w.WriteString(QStringLiteral("skipped"), QString());
    w.EndSection();
    w.WriteString(QStringLiteral("last"), QString());
  }
  TXMLReader r(File());
  QString head, name, again, value;
  r.PeekSection(head, name);
  r.PeekSection(again, name);  // consumes nothing
  // Concatenates both heads and the name, so a second peek that had moved on would give a
  // different string.
  EXPECT_EQ(head + again + name, QStringLiteral("OuterOutero"));
  r.StartSection(again, name);
  EXPECT_EQ(again, head);
  // Passes over the unread item and the whole Nested section in one call. The next element is then
  // Second, not something from inside Outer.
  r.EndSection();  // everything inside unread
  r.StartSection(head, QStringLiteral("two"));
  r.SkipSection();
  // The writer stored this value as Item1, since the unnamed items inside the sections drew from
  // counters of their own. Skipping sections must not advance the reader's top-level counter, or
  // it would ask for a later name.
  r.ReadString(value, QString());  // the top-level counter goes on from 0
  EXPECT_EQ(value, QStringLiteral("last"));
  EXPECT_TRUE(r.ReachedEndOfSection());
}

// Texts that need escaping in XML, in every place a text is stored.
TEST_F(XmlDocTest, TextsXmlMustEscapeReadBackUnchanged) {
  // XML parsers turn a raw CR or CR LF into LF, and line breaks inside an attribute into spaces,
  // so these survive only as character references. The text made of blanks alone would vanish if
  // the reader's parser dropped white-space nodes.
  const TStrings texts = {
      QStringLiteral("a < b && c > d"),
      QStringLiteral("\"double\" and 'single'"),
      QStringLiteral("]]> <![CDATA[ &amp; &#65; <!-- x -->"),
      QStringLiteral("tab\tlf\ncr\rcrlf\r\nend"),
      QStringLiteral("  padded  "),
      QStringLiteral(" \t\r\n "),
      QString(),
      QString::fromUtf16(u"Gr\u00fc\u00dfe \u4f60\u597d \U0001F600"),
  };
  {
    TXMLWriter w(File());
    for (const QString& text : texts) {
      w.WriteFileHeader(text);
      w.StartSection(QStringLiteral("S"), text);
      // Each pass opens a new section, so the unnamed value is Item1 every time.
      w.WriteString(text, QString());
      w.EndSection();
    }
    w.WriteStringList(texts, QStringLiteral("All"));
    w.Flush();
  }
  TXMLReader r(File());
  for (const QString& text : texts) {
    QString header, head, value;
    r.ReadFileHeader(header);
    r.StartSection(head, text);  // the stored name is compared exactly
    r.ReadString(value, QString());
    r.EndSection();
    EXPECT_EQ(header, text);
    EXPECT_EQ(value, text);
  }
  TStrings all;
  r.ReadStringList(all, QStringLiteral("All"));
  EXPECT_EQ(all, texts);
}

TEST_F(XmlDocTest, WhatXmlCannotStoreIsRefusedAndNothingIsWritten) {
  // A control character, a NUL, half of a surrogate pair and the noncharacter U+FFFF are all
  // outside the characters XML 1.0 allows, even as references.
  const QString bad[] = {
      QStringLiteral("bell\x07"),
      QString(QChar(0)) + QStringLiteral("nul"),
      QString(QChar(0xD800)) + QStringLiteral("lone surrogate"),
      QString(QChar(0xFFFF)),
  };
  // A blank inside, a leading digit and markup characters each break the rules for XML names.
  const QString badNames[] = {QStringLiteral("a b"), QStringLiteral("1st"), QStringLiteral("<x>"),
                              QStringLiteral("x&y")};
  {
    TXMLWriter w(File());
    for (size_t i = 0; i < std::size(bad); ++i) {
      SCOPED_TRACE(i);
      const QString& text = bad[i];
      EXPECT_THROW(w.WriteString(text, QString()), EConvertError);
      EXPECT_THROW(w.WriteFileHeader(text), EConvertError);
      EXPECT_THROW(w.StartSection(QStringLiteral("S"), text), EConvertError);
      // The first entry is fine and only the second is refused. Nothing of the list may be left
      // behind, neither its count nor "fine", so all entries have to be checked before the first
      // element is added.
      EXPECT_THROW(w.WriteStringList({QStringLiteral("fine"), text}, QString()), EConvertError);
    }
    for (const QString& name : badNames) {
      EXPECT_THROW(w.WriteInteger(1, name), EConvertError);
      EXPECT_THROW(w.StartSection(name, QString()), EConvertError);
    }
    // An empty head is refused. Unlike items, sections get no automatic name.
    EXPECT_THROW(w.StartSection(QString(), QString()), EConvertError);
    EXPECT_EQ(ErrorOf<EConvertError>([&] { w.WriteString(QStringLiteral("\x01"), QString()); }),
              "TXMLWriter.WriteString - the text holds the character U+0001, "
              "which XML cannot store");
    // The name is checked even though the blob is empty and has no data to store.
    EXPECT_EQ(ErrorOf<EConvertError>([&] { w.WriteBlob("", 0, QStringLiteral("a b")); }),
              "TXMLWriter.WriteBlob - \"a b\" is not a valid XML name");
    w.WriteString(QStringLiteral("ok"), QString());  // no failure used up an automatic name
    EXPECT_THROW(w.EndSection(), EInvalidOp);        // no failed StartSection left one open
  }
  EXPECT_EQ(Bytes(), QByteArray("<Model><Item1>ok</Item1></Model>"));
}

TEST_F(XmlDocTest, ValueTextsConvertOrFailClearly) {
  // 2147483648 is one more than the largest 32-bit integer, while -2147483648 is exactly the
  // smallest. The elements are read in this order below.
  Put("<Model><I1>abc</I1><I2>2147483648</I2><I3>-2147483648</I3><I4>+12</I4><I5>1.5</I5>"
      "<L>-9223372036854775808</L><B1>true</B1><B2>TRUE</B2><D1>abc</D1><D2>2,5</D2>"
      "<D3>-1.25E-3</D3><D4>-1.79769313486232E308</D4><D5>1E400</D5><C_Count>x</C_Count></Model>");
  TXMLReader r(File());
  int32_t i = 0;
  int64_t l = 0;
  bool b = true;
  double d = 1;
  // A text that does not convert is used up all the same, so I2 is the next element after this
  // failure. A wrong name, in contrast, leaves the element where it is.
  EXPECT_EQ(ErrorOf<EConvertError>([&] { r.ReadInteger(i, QStringLiteral("I1")); }),
            "'abc' is not a valid integer value");
  EXPECT_THROW(r.ReadInteger(i, QStringLiteral("I2")), EConvertError);  // beyond 32 bits
  r.ReadInteger(i, QStringLiteral("I3"));
  EXPECT_EQ(i, INT32_MIN);
  r.ReadInteger(i, QStringLiteral("I4"));
  EXPECT_EQ(i, 12);
  EXPECT_THROW(r.ReadInteger(i, QStringLiteral("I5")), EConvertError);
  r.ReadInt64(l, QStringLiteral("L"));
  EXPECT_EQ(l, INT64_MIN);
  // Only the exact text TRUE counts as true. The variable starts as true, so the result false has
  // to come from the read.
  r.ReadBoolean(b, QStringLiteral("B1"));
  EXPECT_FALSE(b);
  r.ReadBoolean(b, QStringLiteral("B2"));
  EXPECT_TRUE(b);
  r.ReadDouble(d, QStringLiteral("D1"));
  EXPECT_EQ(d, 0);
  // Set back to 1 because the previous read left 0, which is also the result expected next. "2,5"
  // gives 0 and not 2, so a number followed by other characters is rejected as a whole.
  d = 1;
  r.ReadDouble(d, QStringLiteral("D2"));
  EXPECT_EQ(d, 0);
  r.ReadDouble(d, QStringLiteral("D3"));
  EXPECT_EQ(d, -1.25E-3);
  // The largest double is about 1.7976931348623157E308, and rounding it to 15 digits gives
  // 1.79769313486232E308, which lies slightly beyond it. That text still reads as the largest
  // double, while 1E400 further down becomes infinity.
  r.ReadDouble(d, QStringLiteral("D4"));
  EXPECT_EQ(d, -std::numeric_limits<double>::max());
  r.ReadDouble(d, QStringLiteral("D5"));
  EXPECT_EQ(d, std::numeric_limits<double>::infinity());
  TStrings kept{QStringLiteral("kept")};
  // C_Count holds "x", so the read fails before there is any entry, and the caller's list must
  // keep what it had.
  EXPECT_THROW(r.ReadStringList(kept, QStringLiteral("C")), EConvertError);
  EXPECT_EQ(kept, TStrings{QStringLiteral("kept")});
}

// Numbers are parsed from the document's UTF-8 text; every text must get the verdict and value
// that Qt's parse of the same text as a QString gives (integers) or the QString form of the
// number parser gives (doubles), plain digit runs as much as blanks, long runs, non-ASCII digits
// and text split by comments or CDATA.
TEST_F(XmlDocTest, NumberTextsReadAsTheirUtf16Form) {
  // Covers 18 and 19 digits, both 64-bit limits and the values just outside them. The 23-character
  // text with leading zeros is only 42, so length alone must not count as overflow.
  const QStringList texts = {"0",
                             "+0",
                             "-0",
                             "007",
                             "+12",
                             "-12",
                             "123456789012345678",
                             "-123456789012345678",
                             "1234567890123456789",
                             "9223372036854775807",
                             "9223372036854775808",
                             "-9223372036854775808",
                             "-9223372036854775809",
                             "2147483647",
                             "2147483648",
                             "-2147483649",
                             "00000000000000000000042",
                             " 42",
                             "42 ",
                             "\t42\n",
                             "4 2",
                             "",
                             "+",
                             "-",
                             "--1",
                             "0x10",
                             "1.5",
                             "1e3",
                             "-2.5e-3",
                             " -INF ",
                             "NAN",
                             "1,5",
                             QString::fromUtf8("\u0663"),
                             QString::fromUtf8("42\u00a0"),
                             QString::fromUtf8("\uff14\uff12")};
  QByteArray xml = "<Model>";
  // Each text is stored three times, as I, L and D followed by its index, because each read uses
  // up one element and the integer, 64-bit and double reads all need the text.
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QByteArray n = QByteArray::number(i);
    const QByteArray text = texts[i].toUtf8();
    xml += "<I" + n + ">" + text + "</I" + n + "><L" + n + ">" + text + "</L" + n + "><D" + n +
           ">" + text + "</D" + n + ">";
  }
  // The same numbers as several text nodes: gathered before they are parsed.
  xml += "<I>1<!-- -->2</I><D>1.<![CDATA[5]]></D><B>TR<![CDATA[UE]]></B></Model>";
  Put(xml);
  TXMLReader r(File());
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QString& text = texts[i];
    const QString n = QString::number(i);
    SCOPED_TRACE(text.toStdString());
    bool ok = false;
    // Qt's verdict is the reference, so the table needs no expected values. The base is fixed at
    // 10, which makes "0x10" invalid.
    const qlonglong expected = text.toLongLong(&ok, 10);
    int32_t i32 = 7;
    // A value such as 2147483648 is valid for 64 bits but must be refused for 32, so the two
    // integer reads can have different verdicts for one text.
    if (ok && expected >= INT32_MIN && expected <= INT32_MAX) {
      r.ReadInteger(i32, "I" + n);
      EXPECT_EQ(i32, expected);
    } else {
      EXPECT_THROW(r.ReadInteger(i32, "I" + n), EConvertError);
    }
    int64_t i64 = 7;
    if (ok) {
      r.ReadInt64(i64, "L" + n);
      EXPECT_EQ(i64, expected);
    } else {
      EXPECT_THROW(r.ReadInt64(i64, "L" + n), EConvertError);
    }
    double d = 7;
    r.ReadDouble(d, "D" + n);
    const double want = StrToDoubleSep(text, QLatin1Char('.'), 0);
    // Compares bit patterns, because NAN is unequal to itself under == and 0 equals -0. This way
    // the sign of zero has to match as well.
    EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(want));
  }
  int32_t i32 = 0;
  // The comment between 1 and 2 splits the number into two text nodes, which have to be joined to
  // 12. In the same way "1." and "5" give 1.5, and "TR" and "UE" give TRUE.
  r.ReadInteger(i32, "I");
  EXPECT_EQ(i32, 12);
  double d = 0;
  r.ReadDouble(d, "D");
  EXPECT_EQ(d, 1.5);
  bool b = false;
  r.ReadBoolean(b, "B");
  EXPECT_TRUE(b);
}

TEST_F(XmlDocTest, DoublesIgnoreTheRegionalDecimalSeparator) {
  const QChar saved = DecimalSeparator();
  // The separator is a setting outside this test, so it is put back right after the last
  // conversion and before the results are checked.
  SetDecimalSeparator(QLatin1Char(','));
  double back = 0;
  {
    TXMLWriter w(File());
    w.WriteDouble(2.5, QStringLiteral("D"));
  }
  TXMLReader r(File());
  r.ReadDouble(back, QStringLiteral("D"));
  SetDecimalSeparator(saved);
  EXPECT_EQ(Bytes(), QByteArray("<Model><D>2.5</D></Model>"));
  EXPECT_EQ(back, 2.5);
}

TEST_F(XmlDocTest, StoredBinaryDataOfAnotherLengthFillsNothing) {
  // B claims 2 bytes but holds 5, and C claims 2 but holds 1, so the stored size matches the
  // request while the data does not. The digits of S mix upper and lower case and must still give
  // A1 B2.
  Put("<Model><B_Size>2</B_Size><B_Data>0102030405</B_Data>"
      "<C_Size>2</C_Size><C_Data>01</C_Data>"
      "<S_Size>2</S_Size><S_Data>a1B2</S_Data></Model>");
  TXMLReader r(File());
  uint8_t block[4] = {7, 7, 7, 7};  // two bytes asked for, two guard bytes
  EXPECT_THROW(r.ReadBlob(block, 2, QStringLiteral("B")), ERWBlobSizeMismatch);
  // Asking for C straight after the failure works only because the failed read passed both B_Size
  // and B_Data.
  EXPECT_THROW(r.ReadBlob(block, 2, QStringLiteral("C")), ERWBlobSizeMismatch);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 4), std::vector<uint8_t>({7, 7, 7, 7}));
  // A stream is overwritten from its start, not truncated, and left at position 0.
  TMemoryStream stream;
  stream.Write("\x10\x20\x30\x40\x50", 5);
  r.ReadStream(stream, QStringLiteral("S"));
  ASSERT_EQ(stream.Size(), 5);
  EXPECT_EQ(stream.Position(), 0);
  // Two bytes were read, so the first two changed and the other three of the old content are still
  // there.
  EXPECT_EQ(std::memcmp(stream.Memory(), "\xA1\xB2\x30\x40\x50", 5), 0);
}

// Makes writes beyond `limit` bytes fail with EFBIG (root is not exempt) for its lifetime.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit returns an error instead, and the handler must be changed before the limit is lowered.
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = FSaved;
    // Lowers the soft limit only. The hard limit stays as it was, so the destructor can raise the
    // soft one again without privileges.
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    // Undoes the steps in reverse order: the old limit is back before the signal gets its old
    // handling again.
    setrlimit(RLIMIT_FSIZE, &FSaved);
    signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FSaved{};
  sighandler_t FOldHandler;
};

TEST_F(XmlDocTest, FailedSaveRaisesAndLeavesTheOldFileAlone) {
  const QByteArray old("<Model><FileId>old</FileId></Model>");
  Put(old);
  // Held by pointer so that the destructor can be run at a chosen moment, while the file size
  // limit is still in force.
  auto w = std::make_unique<TXMLWriter>(File());
  // The document comes to 228 bytes, 200 of text and 28 of tags, well over the limit of 64.
  w->WriteString(QString(200, QLatin1Char('x')), QStringLiteral("Long"));
  // The outcome is only noted here and checked after the limit is lifted. The limit holds for the
  // whole process, so a failure message written to a redirected output could be cut off too.
  bool raised = false;
  {
    FileSizeLimit limit(64);  // nothing may be printed meanwhile
    try {
      w->Flush();
    } catch (const EFCreateError&) {
      raised = true;
    }
    w.reset();  // the destructor's retry fails silently
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(Bytes(), old);
  // Hidden files are listed as well, since a leftover temporary file might have a name starting
  // with a dot.
  EXPECT_EQ(QDir(Sandbox.Root()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("doc.xml")});  // no temporary file left behind

  Put("a plain file", QStringLiteral("plain"));
  // A regular file takes the place of the directory, so nothing can be created below it, whichever
  // user runs the test.
  const QString beneathAFile = File(QStringLiteral("plain/doc.xml"));
  {
    TXMLWriter w(beneathAFile);
    w.WriteFileHeader(QStringLiteral("H"));
    // Only the start of the message is compared.
    EXPECT_THAT(ErrorOf<EFCreateError>([&] { w.Flush(); }),
                StartsWith("Cannot create file \"" + beneathAFile.toStdString() + "\". "));
  }
  EXPECT_EQ(Bytes(QStringLiteral("plain")), QByteArray("a plain file"));
}

TEST_F(XmlDocTest, DestructionSavesOnlyWhatFlushDidNotSave) {
  { TXMLWriter untouched(File()); }
  // A writer that was never flushed still has an unsaved document, so its destruction creates a
  // file with just the empty root.
  EXPECT_EQ(Tree(Bytes()), std::vector<Row>({{0, "Model", "", ""}}));
  {
    TXMLWriter w(File());
    w.WriteFileHeader(QStringLiteral("one"));
    w.Flush();
    // Replaces the file behind the writer's back. If the destructor saved again although nothing
    // had changed since Flush, this text would be lost.
    Put("edited since");
  }
  EXPECT_EQ(Bytes(), QByteArray("edited since"));
  {
    TXMLWriter w(File());
    w.WriteFileHeader(QStringLiteral("one"));
    w.Flush();
    // A change after Flush makes the document unsaved again. The destructor then writes all of it,
    // including the part that was already saved.
    w.WriteString(QStringLiteral("two"), QString());
  }
  EXPECT_EQ(Bytes(), QByteArray("<Model><FileId>one</FileId><Item1>two</Item1></Model>"));
}

TEST_F(XmlDocTest, UnreadableFilesGiveClearErrors) {
  EXPECT_THROW({ TXMLReader r(File(QStringLiteral("absent.xml"))); }, EFOpenError);
  struct Case {
    QByteArray Content;
    const char* Status;
    int Offset;
  };
  // Offsets count bytes from 0. In the third case the error is at 13, the B of the end tag that
  // should match A. In the second the parser reaches the end of the 23 bytes without finding an
  // element.
  const Case cases[] = {
      {"", "No document element found", 0},
      {"<!-- only a comment -->", "No document element found", 23},
      {"<Model><A>1</B></Model>", "Start-end tags mismatch", 13},
      {"<Model><A>1</A>", "Start-end tags mismatch", 14},
      {"<Model a=1/>", "Error parsing element attribute", 9},
      {"plain text", "No document element found", 10},
  };
  for (const Case& c : cases) {
    Put(c.Content);
    EXPECT_EQ(ErrorOf<EReadError>([&] { TXMLReader r(File()); }),
              "TXMLReader.Create - \"" + File().toStdString() +
                  "\" is not a readable XML document: " + c.Status + " at offset " +
                  std::to_string(c.Offset))
        << c.Content.constData();
  }
}

// The reader parses UTF-8 files in place; whatever the encoding, the length or the fault, it
// must report what pugixml's copying load of the same bytes reports.
TEST_F(XmlDocTest, EveryEncodingAndFaultReadsAsACopyOfTheFileWould) {
  // Copies the code units in the host's byte order, so the result is UTF-16LE on little-endian
  // machines. The length leaves out the terminator and is doubled to count bytes.
  const auto utf16le = [](const char16_t* text) {
    return QByteArray(reinterpret_cast<const char*>(text),
                      qsizetype(std::char_traits<char16_t>::length(text) * 2));
  };
  // Contents with zero bytes need an explicit length, or they would end at the first one. Several
  // come without a byte order mark, so the encoding has to be worked out from the first bytes, and
  // some stop in the middle of a character.
  const QByteArray contents[] = {
      "",
      "<",
      "<A>",
      "<A/>",
      "<!-- only a comment -->",
      "<Model><A>1</A>",
      "<Model><A>1</A></Model><",
      "<Model><FileId>H</FileId></Model>",
      "\xEF\xBB\xBF<M><FileId>H</FileId>",
      utf16le(u"\uFEFF<M><FileId>H</FileId></M>"),
      utf16le(u"\uFEFF<M><FileId>H</FileId>"),
      utf16le(u"<M><FileId>H</FileId></M>"),
      QByteArray("\0<\0M\0/\0>", 8),
      QByteArray("<\0\0\0M\0\0\0", 8),
      QByteArray("<\0\0\0M\0\0", 7),
      QByteArray("<\0x", 3),
      "\xFF\xFEx",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><M><FileId>\xE9</FileId>",
      "<?xml version=\"1.0\" encoding=\"latin1\"?><M>",
      "<?xml version=\"1.0\" encoding=\"latin1\"?><!-- \xE9 -->",
      "<?xml version=\"1.0\"?><M><FileId>H</FileId></M>",
  };
  for (const QByteArray& content : contents) {
    Put(content);
    pugi::xml_document copy;
    // Gives the reference result: load_buffer parses a private copy and leaves the input alone.
    // Blank text nodes are kept.
    const pugi::xml_parse_result result = copy.load_buffer(
        content.constData(), size_t(content.size()), pugi::parse_default | pugi::parse_ws_pcdata);
    const std::string expected =
        result ? "<no error>"
               : "TXMLReader.Create - \"" + File().toStdString() +
                     "\" is not a readable XML document: " + result.description() + " at offset " +
                     std::to_string(result.offset);
    EXPECT_EQ(ErrorOf<EReadError>([&] {
                TXMLReader r(File());
                QString header;
                // Roots without children, such as that of "<A/>", parse correctly but have no
                // header to read.
                if (r.ReachedEndOfSection()) return;
                r.ReadFileHeader(header);
                EXPECT_EQ(header.toStdString(),
                          copy.document_element().child("FileId").child_value());
              }),
              expected)
        << content.toPercentEncoding().constData();
  }
}

// Random and truncated documents driven through one fixed read sequence: every step may fail,
// but only with the library's or the platform's exceptions, and nothing may crash or overrun.
TEST_F(XmlDocTest, DamagedDocumentsOnlyRaiseTheLibrarysErrors) {
  {
    TXMLWriter w(File());
    w.WriteFileHeader(QStringLiteral("H & <h>"));
    w.StartSection(QStringLiteral("S"), QStringLiteral("s"));
    w.WriteString(QStringLiteral("text"), QString());
    w.WriteInteger(-12, QStringLiteral("I"));
    w.WriteInt64(1LL << 40, QString());
    w.WriteDouble(0.125, QStringLiteral("D"));
    w.WriteStringList({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("L"));
    w.StartSection(QStringLiteral("T"), QStringLiteral("t"));
    w.WriteBoolean(true, QString());
    w.EndSection();
    TMemoryStream s;
    s.Write("\x01\x02", 2);
    w.WriteStream(s, QString());
    w.WriteBlob("\x03\x04\x05", 3, QStringLiteral("B"));
    w.EndSection();
  }
  // Taken once the writer is gone. It is the starting point for both the truncated and the edited
  // documents below.
  const QByteArray valid = Bytes();

  using Step = std::function<void(TXMLReader&)>;
  QString text;
  int32_t i = 0;
  int64_t l = 0;
  double d = 0;
  bool b = false;
  TStrings list;
  TMemoryStream stream;
  uint8_t blob[3];
  // The steps follow the order of writing. The twelfth, EndSection, leaves T; SkipSection then
  // leaves S, and the last EndSection finds no section open. The steps share their output
  // variables, so later documents start with values left by earlier ones.
  const std::vector<Step> steps = {
      [&](TXMLReader& r) { r.ReadFileHeader(text); },
      [&](TXMLReader& r) { r.PeekSection(text, text); },
      [&](TXMLReader& r) { r.StartSection(text, QStringLiteral("s")); },
      [&](TXMLReader& r) { r.ReadString(text, QString()); },
      [&](TXMLReader& r) { r.ReadInteger(i, QStringLiteral("I")); },
      [&](TXMLReader& r) { r.ReadInt64(l, QString()); },
      [&](TXMLReader& r) { r.ReadDouble(d, QStringLiteral("D")); },
      [&](TXMLReader& r) { r.ReadStringList(list, QStringLiteral("L")); },
      [&](TXMLReader& r) { r.StartSectionANSISafe(QStringLiteral("T"), QStringLiteral("t")); },
      [&](TXMLReader& r) { r.ReadBoolean(b, QString()); },
      [&](TXMLReader& r) { r.ReachedEndOfSection(); },
      [&](TXMLReader& r) { r.EndSection(); },
      [&](TXMLReader& r) { r.ReadStream(stream, QString()); },
      [&](TXMLReader& r) { r.ReadBlob(blob, 3, QStringLiteral("B")); },
      [&](TXMLReader& r) { r.SkipSection(); },
      [&](TXMLReader& r) { r.EndSection(); },
  };
  // Returns how many steps failed; anything but an Exception fails the test.
  auto drive = [&](const QByteArray& content) {
    Put(content);
    int failed = 0;
    // Errors are caught per step, so one failing step does not stop the others. The outer handlers
    // deal with a file the constructor rejects, counted as one failure, and with foreign
    // exceptions, which end the run for that document.
    try {
      TXMLReader r(File());
      for (const Step& step : steps) {
        try {
          step(r);
        } catch (const Exception&) {
          ++failed;
        }
      }
    } catch (const Exception&) {
      ++failed;
    } catch (...) {
      ADD_FAILURE() << "foreign exception for: " << content.toPercentEncoding().constData();
    }
    return failed;
  };

  EXPECT_EQ(drive(valid), 1);  // only the EndSection beyond the last open section
  // Tries every proper prefix, from the empty file to the one lacking just the last byte.
  for (qsizetype n = 0; n < valid.size(); ++n) drive(valid.left(n));

  // A fixed seed with a generator whose output the C++ standard defines gives the same numbers on
  // every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  const QByteArray tokens[] = {"<",           ">",
                               "/",           "&",
                               "\"",          "=",
                               "<A>",         "</S>",
                               "</Model>",    "&#0;",
                               "&#xD800;",    "<![CDATA[",
                               "<!--",        "_Count",
                               "99999999999", "2147483647",
                               "\xFF",        QByteArray(1, '\0'),
                               "\xC3",        " Description=\"t\""};
  for (int round = 0; round < 1500; ++round) {
    QByteArray content = valid;
    // Makes one to four edits, each at a position from 0 up to and including the size, so text can
    // also be added at the very end.
    for (int edit = 1 + int(random() % 4); edit > 0; --edit) {
      const qsizetype at = qsizetype(random() % (content.size() + 1));
      switch (random() % 4) {
        case 0:
          content.insert(at, tokens[random() % std::size(tokens)]);
          break;
        case 1:
          // Removes 0 to 11 bytes, fewer near the end. Four edits take away at most 44 bytes, less
          // than the document has, so the modulo by the size in the next case never divides by
          // zero.
          content.remove(at, qsizetype(random() % 12));
          break;
        case 2:
          // Repeats a piece of up to 20 bytes elsewhere, which produces doubled tags and items in
          // the wrong order.
          content.insert(at, content.mid(qsizetype(random() % content.size()), 20));
          break;
        default:
          // The position may equal the size, where there is no byte to replace; that edit then
          // changes nothing.
          if (at < content.size()) content[at] = char(random());
      }
    }
    drive(content);
  }
  for (int round = 0; round < 200; ++round) {
    // Up to 299 random bytes, sometimes none, with no valid document underneath.
    QByteArray noise(qsizetype(random() % 300), '\0');
    for (char& c : noise) c = char(random());
    drive(noise);
  }
}

}  // namespace
