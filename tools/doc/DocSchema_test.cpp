/*
 * Tests the schema text form from both sides: what ParseSchema builds or refuses, and whether
 * FormatSchema and SchemaWord write what it reads back. One large sample covers the grammar, a
 * list of awkward names covers quoting, and a table of bad inputs covers the errors. The inputs
 * are literals in the code, so no files are needed.
 */
#include "tools/doc/DocSchema.h"

#include <gtest/gtest.h>

using namespace tovrin;

namespace {

TEST(DocSchema, ParsesEveryStatementWithNestingCommentsAndQuotes) {
  const TSchema schema = ParseSchema(QStringLiteral(
      "# a whole-line comment\n"
      "header\n"
      "section Settings   # the options\n"
      "  string Colour\n"
      "  integer\n"
      "\n"
      "  ansi OPTS \"two words\"\r\n"
      "      # comments may stand at any indentation\n"
      "    blob 16 Key\n"
      "    section\n"
      "  strings \"Tags#1\"\n"
      "int64 \"say \\\"hi\\\" \\\\\"\n"
      "double\n"
      "boolean On\n"
      "stream Data\n"));
  // The top level holds header, section, int64, double, boolean and stream; the size is asserted
  // because the indexing below depends on it.
  ASSERT_EQ(schema.size(), 6u);
  EXPECT_EQ(schema[0].Kind, TSchemaKind::Header);
  const TSchemaEntry& settings = schema[1];
  EXPECT_EQ(settings.Kind, TSchemaKind::Section);
  EXPECT_EQ(settings.Name, QStringLiteral("Settings"));
  EXPECT_EQ(settings.Line, 3);
  ASSERT_EQ(settings.Children.size(), 4u);
  EXPECT_EQ(settings.Children[1].Kind, TSchemaKind::Integer);
  // A missing name stays empty in the schema; no automatic name is filled in.
  EXPECT_TRUE(settings.Children[1].Name.isEmpty());
  const TSchemaEntry& ansi = settings.Children[2];
  EXPECT_EQ(ansi.Kind, TSchemaKind::AnsiSection);
  EXPECT_EQ(ansi.Head, QStringLiteral("OPTS"));
  EXPECT_EQ(ansi.Name, QStringLiteral("two words"));
  ASSERT_EQ(ansi.Children.size(), 2u);
  EXPECT_EQ(ansi.Children[0].Kind, TSchemaKind::Blob);
  EXPECT_EQ(ansi.Children[0].BlobSize, 16);
  EXPECT_EQ(ansi.Children[1].Kind, TSchemaKind::Section);
  // The line after this section is less indented, so it ends without content, and "strings" goes
  // back to the children of Settings.
  EXPECT_TRUE(ansi.Children[1].Children.empty());
  EXPECT_EQ(settings.Children[3].Name, QStringLiteral("Tags#1"));
  EXPECT_EQ(schema[2].Name, QStringLiteral("say \"hi\" \\"));
  EXPECT_EQ(schema[2].Line, 12);

  // The text form reads back to the same schema.
  const QString text = FormatSchema(schema);
  // Texts are compared, not schemas, because the line numbers differ once comments and blank lines
  // are gone.
  EXPECT_EQ(FormatSchema(ParseSchema(text)), text);
  EXPECT_TRUE(text.startsWith(QStringLiteral("header\nsection Settings\n  string Colour\n  integer\n"
                                             "  ansi OPTS \"two words\"\n    blob 16 Key\n")));
}

TEST(DocSchema, NamesThatNeedQuotingComeBackUnchanged) {
  // Unquoted, the blank and the tab would separate words and the # would start a comment. The name
  // with letters outside ASCII stays bare.
  for (const QString& name : {QStringLiteral("a b"), QStringLiteral("a#b"), QStringLiteral("q\"x"),
                              QStringLiteral("back\\slash"), QStringLiteral("Größe_中"),
                              QStringLiteral("\t")}) {
    const TSchema schema = ParseSchema(QStringLiteral("string ") + SchemaWord(name));
    ASSERT_EQ(schema.size(), 1u);
    EXPECT_EQ(schema[0].Name, name);
  }
  EXPECT_EQ(SchemaWord(QString()), QStringLiteral("\"\""));
}

TEST(DocSchema, RefusesMalformedSchemasWithTheLineNumber) {
  // Line counts from 1, and Message is a fragment, so the rest of the wording may change without
  // breaking a case.
  const struct {
    const char* Text;
    int Line;
    const char* Message;
  } cases[] = {
      {"header\n\tinteger\n", 2, "tab"},
      {"section A\n   integer\n", 2, "odd indentation"},
      {"integer\n  integer\n", 2, "deeper"},
      {"section A\n  section B\n      integer\n", 3, "deeper"},
      {"header\nsection A\n  integer\nfloat X\n", 4, "unknown keyword \"float\""},
      {"blob\n", 1, "needs its size"},
      {"blob -1 X\n", 1, "from 0 to 2147483647"},
      {"blob 2147483648\n", 1, "from 0 to 2147483647"},
      {"blob 12x\n", 1, "from 0 to 2147483647"},
      {"ansi\n", 1, "needs the head"},
      {"header\nheader X\n", 2, "too many words"},
      {"string A B\n", 1, "too many words"},
      {"ansi H N extra\n", 1, "too many words"},
      {"string \"open\n", 1, "not closed"},
      {"string \"a\\n\"\n", 1, "may follow"},
      {"string ab\"c\"\n", 1, "quotation mark"},
      {"string \"a\"b\n", 1, "blank must follow"},
      {"\"string\" A\n", 1, "keyword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      ParseSchema(QString::fromUtf8(c.Text));
      // Reached only when the parse returned without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const ESchemaError& e) {
      EXPECT_EQ(e.Line(), c.Line);
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("line %1: ").arg(c.Line))) << e.what();
      EXPECT_TRUE(e.Message().contains(QLatin1String(c.Message))) << e.what();
    }
  }
}

}  // namespace
