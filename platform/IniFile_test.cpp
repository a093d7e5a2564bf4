/*
 * Drives TIniFile against a real file in a sandbox folder, checking both what the accessor returns
 * and the bytes on disk. The tests write through one accessor and read back through it, through a
 * second one or through Contents(), while SetContents() plays the part of someone editing the file
 * by hand. Failures are provoked with a folder in place of the file and with a path below a
 * regular file.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <climits>

#include "platform/Exceptions.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // A file that cannot be opened gives an empty array, the same as an empty file.
  QByteArray Contents() const {
    QFile file(FPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void SetContents(const QByteArray& text) {
    QFile file(FPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  }

  // Members are initialised in this order: the path needs the sandbox, and the accessor needs the
  // path.
  TestSandbox sandbox;
  QString FPath = sandbox.Path("Tovrin.INI");
  TIniFile ini{FPath};
};

TEST_F(IniFileTest, WritesReachTheFileAsKeyEqualsValueLinesAtOnce) {
  ini.WriteString("Preferences", "Name", "Alpha");
  ini.WriteInteger("Preferences", "NrCores", -12);
  ini.WriteBool("Preferences", "On", true);
  ini.WriteBool("Preferences", "Off", false);
  const QList<QByteArray> lines = Contents().split('\n');
  // Whole lines are compared, so blanks around the "=" would fail the test.
  for (const char* line : {"[Preferences]", "Name=Alpha", "NrCores=-12", "On=1", "Off=0"})
    EXPECT_TRUE(lines.contains(line)) << line << "\n" << Contents().constData();
  // Another accessor (or program) sees the change without any flush.
  EXPECT_EQ(TIniFile(FPath).ReadInteger("Preferences", "NrCores", 0), -12);
}

TEST_F(IniFileTest, SectionsAndKeysIgnoreCaseAndAKeyIsStoredOnce) {
  ini.WriteString("Preferences", "NrCores", "2");
  ini.WriteString("PREFERENCES", "nrcores", "4");
  EXPECT_EQ(ini.ReadString("preferences", "NRCORES", "x"), "4");
  EXPECT_TRUE(ini.ValueExists("pReferences", "nRcores"));
  // The second write replaced the first despite the different case, leaving one key with the value
  // 4.
  EXPECT_EQ(ini.ReadSection("Preferences").size(), 1);
  EXPECT_EQ(Contents().count("=4"), 1);
}

TEST_F(IniFileTest, EveryReadSeesTheFileAsItIsNow) {
  EXPECT_EQ(ini.ReadString("S", "K", "absent"), "absent");
  EXPECT_FALSE(QFile::exists(FPath));  // reading creates nothing
  // Z stands before A to tell file order from alphabetical order; the blanks around "spaced" must
  // not reach the value.
  SetContents("; edited by hand\n[S]\nK = spaced  \nZ=1\nA=2\n[Empty]\n");
  EXPECT_EQ(ini.ReadString("S", "K", "absent"), "spaced");
  EXPECT_EQ(ini.ReadSection("S"), QStringList({"K", "Z", "A"}));  // file order
  EXPECT_TRUE(ini.SectionExists("s"));
  EXPECT_FALSE(ini.SectionExists("Empty"));
  EXPECT_TRUE(ini.ReadSection("Missing").isEmpty());
  ini.WriteString("S", "New", "v");
  // Saving rewrites the whole file, yet the comment at its top has to survive.
  EXPECT_TRUE(Contents().startsWith("; edited by hand\n"));
}

TEST_F(IniFileTest, IntegersReadAsDecimalOrHexadecimalElseTheDefault) {
  // The default passed below is -5, which none of the texts spells, so a -5 in this table means
  // the text was refused.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0x10", 16},
      {"0X1f", 31},
      {"$FF", 255},
      {"42", 42},
      {"+7", 7},
      {"-12", -12},
      {"-$10", -16},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"$FFFFFFFF", -1},
      {"12abc", -5},
      {"", -5},
      {"0x", -5},
      {"$", -5},
      {"-", -5},
      {"1 2", -5},
      {"2147483648", -5},
      {"$100000000", -5},
      {"1.5", -5},
      {"0x1G", -5},
  };
  for (const auto& c : cases) {
    ini.WriteString("N", "Value", QString::fromLatin1(c.text));
    EXPECT_EQ(ini.ReadInteger("N", "Value", -5), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(ini.ReadInteger("N", "Absent", -5), -5);
}

TEST_F(IniFileTest, BooleansAreIntegers) {
  const struct {
    const char* text;
    bool whenDefaultFalse;
    bool whenDefaultTrue;
  } cases[] = {{"1", true, true}, {"0", false, false}, {"-3", true, true}, {"yes", false, true}};
  // Only "yes" gives different results in the two columns: it is no integer, so the default
  // decides. "-3" is true because it is not zero.
  for (const auto& c : cases) {
    ini.WriteString("B", "Flag", QString::fromLatin1(c.text));
    EXPECT_EQ(ini.ReadBool("B", "Flag", false), c.whenDefaultFalse) << c.text;
    EXPECT_EQ(ini.ReadBool("B", "Flag", true), c.whenDefaultTrue) << c.text;
  }
}

TEST_F(IniFileTest, DeletingKeysAndSections) {
  ini.WriteString("A", "One", "1");
  ini.WriteString("A", "Two", "2");
  ini.WriteString("B", "Three", "3");
  ini.DeleteKey("a", "ONE");
  EXPECT_EQ(ini.ReadSection("A"), QStringList({"Two"}));
  // This was the last key of A, and the section must go with it.
  ini.DeleteKey("A", "Two");
  EXPECT_FALSE(ini.SectionExists("A"));
  ini.EraseSection("b");
  EXPECT_FALSE(ini.SectionExists("B"));
  EXPECT_FALSE(Contents().contains("Three"));
  ini.UpdateFile();
  EXPECT_TRUE(QFile::exists(FPath));
}

TEST_F(IniFileTest, TextIsUtf8) {
  ini.WriteString("设置", "名字", "自动刷新");
  // Looks at the raw bytes, since a round trip through the accessor alone would also pass with
  // another encoding used both ways.
  EXPECT_TRUE(Contents().contains(QStringLiteral("名字=自动刷新").toUtf8()));
  EXPECT_EQ(TIniFile(FPath).ReadString("设置", "名字", ""), "自动刷新");
}

TEST_F(IniFileTest, AFileThatCannotBeWrittenRaisesTheWriteError) {
  // The path exists but cannot be opened as a file, so Load fails: readers fall back to the
  // default, and changes throw before trying to save.
  ASSERT_TRUE(QDir().mkpath(FPath));  // a folder where the file should be: unreadable too
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
  try {
    ini.WriteString("S", "K", "v");
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + FPath);
  }
  EXPECT_THROW(ini.UpdateFile(), EIniFileException);
  ASSERT_TRUE(QDir(FPath).removeRecursively());
  SetContents("");
  // Here the file counts as missing, so loading succeeds and the error comes from the attempt to
  // save.
  const QString below = FPath + "/Other.INI";  // its folder is a regular file
  EXPECT_THROW(TIniFile(below).WriteInteger("S", "K", 1), EIniFileException);
}

TEST_F(IniFileTest, TextThatWouldBecomeOtherLinesIsRefused) {
  ini.WriteString("S", "K", "kept");
  const QByteArray before = Contents();
  // Each row would read back as something else: a line break starts a new line, "=" ends the key
  // early, a leading "[" or ";" makes a section or a comment, and "]" closes the section name.
  const struct {
    const char* section;
    const char* ident;
    const char* value;
  } cases[] = {
      {"S", "K", "x\n[Other]\nInjected=1"},
      {"S", "K", "x\rInjected=1"},
      {"S", "Key=Other", "1"},
      {"S", "[Other]", "1"},
      {"S", ";K", "1"},
      {"S]\n[T", "K", "1"},
      {"S]x", "K", "1"},
  };
  for (const auto& c : cases)
    EXPECT_THROW(ini.WriteString(c.section, c.ident, c.value), EIniFileException) << c.ident;
  EXPECT_EQ(Contents(), before);
}

}  // namespace
