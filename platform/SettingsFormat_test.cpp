/*
 * Tests the format from three sides: single lines decoded to texts, maps written and read back,
 * and whole files used through QSettings and TRegistryKey. Read and Write wrap the byte helpers;
 * when a helper returns nothing they record a failure and go on with an empty result. The list
 * kTexts serves both the comparison with Qt's own INI writer and the round trip, so a text added
 * there is tested in both.
 */
#include "platform/SettingsFormat.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <iterator>

#include "platform/Exceptions.h"
#include "platform/RegistryKey.h"
#include "tests/common/SettingsBytes.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

QSettings::SettingsMap Read(const QByteArray& bytes) {
  const std::optional<QSettings::SettingsMap> map = ReadSettingsBytes(bytes);
  EXPECT_TRUE(map);
  return map.value_or(QSettings::SettingsMap());
}

QByteArray Write(const QSettings::SettingsMap& map) {
  const std::optional<QByteArray> bytes = WriteSettingsBytes(map);
  EXPECT_TRUE(bytes);
  return bytes.value_or(QByteArray());
}

// Texts that the list syntax, comments, quoting and escapes of INI files get wrong, and the
// values this program stores.
const QString kTexts[] = {
    QStringLiteral("/srv/queue,jobs/"),
    QStringLiteral("a, b"),
    QStringLiteral(","),
    QStringLiteral(", "),
    QStringLiteral(";"),
    QStringLiteral("x;y"),
    QStringLiteral("#hash"),
    QStringLiteral("\"quoted\""),
    QStringLiteral("say \"hi\""),
    QStringLiteral("\""),
    QStringLiteral("back\\slash\\"),
    QStringLiteral("C:\\new\\x41"),
    QStringLiteral(" lead"),
    QStringLiteral("trail "),
    QStringLiteral("tab\there\nline\rx\x01\x7f"),
    QStringLiteral("@at"),
    QStringLiteral("@@"),
    QStringLiteral("@Variant(x)"),
    QStringLiteral("=eq[s]"),
    QStringLiteral("é中 \U0001F600"),
    QString(),
    QStringLiteral("/tmp/Tovrin/Tarvo_V2/"),
    QStringLiteral("20000"),
    QStringLiteral("-5"),
    QStringLiteral("true"),
    QStringLiteral("false"),
    QStringLiteral("/home/admin/keys/command.key"),
};

TEST(SettingsFormat, ValuesReadAsTheTextTheyAre) {
  // Each case is one line of a file with the text its value must give. They cover separators,
  // blanks, quotes, escapes, "@" and an empty value.
  const struct {
    const char* line;
    QString text;
  } cases[] = {
      {"V=/srv/queue,jobs", QStringLiteral("/srv/queue,jobs")},
      {"V=a, b", QStringLiteral("a, b")},
      {"V=x;y ; not a comment", QStringLiteral("x;y ; not a comment")},
      {"V = padded  ", QStringLiteral("padded")},
      {"V=say \"hi\"", QStringLiteral("say \"hi\"")},
      {"V=\"quoted\"", QStringLiteral("quoted")},
      {"V=\" kept, \\\"blanks\\\" \"", QStringLiteral(" kept, \"blanks\" ")},
      {"V=C:\\Queue\\jobs", QStringLiteral("C:\\Queue\\jobs")},  // no escapes there
      {"V=back\\\\slash", QStringLiteral("back\\slash")},
      {"V=tab\\there\\x41\\0", QStringLiteral("tab\there") + QChar(u'A') + QChar(u'\0')},
      {"V=a=b", QStringLiteral("a=b")},
      {"V=@@at", QStringLiteral("@at")},
      {"V=@home", QStringLiteral("@home")},
      {"V=\xc3\xa9\xe4\xb8\xad", QStringLiteral("é中")},
      {"V=", QString()},
  };
  for (const auto& c : cases) {
    // Every case also runs with a section, a comment line and CRLF line ends around it.
    const QSettings::SettingsMap map = Read(QByteArray("[S]\r\n; comment\r\n") + c.line + "\r\n");
    // A size of 1 shows that the comment left no key behind.
    ASSERT_EQ(map.size(), 1) << c.line;
    // The type is checked apart from the text, because an unreadable value is kept as a QByteArray
    // and toString could still make the expected text of it.
    EXPECT_EQ(map.value("S/V").typeId(), QMetaType::QString) << c.line;
    EXPECT_EQ(map.value("S/V").toString(), c.text) << c.line;
  }
}

TEST(SettingsFormat, FilesOfTheIniWriterReadTheSame) {
  TestSandbox sandbox;
  const QString file = sandbox.Path("old.conf");
  {
    // QSettings writes its pending changes when it is destroyed, so this block has to end before
    // the file is opened for reading.
    QSettings old(file, QSettings::IniFormat);
    old.beginGroup("ServerSettings");
    for (int i = 0; i < int(std::size(kTexts)); ++i) old.setValue(QString("T%1").arg(i), kTexts[i]);
    // The file has no types: the number and the boolean below must come back as the texts "20010"
    // and "true".
    old.setValue("DefaultPort", 20010);
    old.setValue("RequireSignedAnswers", true);
    old.endGroup();
    old.setValue("Settings/TovrinForm/COL0", 120);
    // A key without a group lies in the section [General] but has to be read back as plain "Top".
    old.setValue("Top", "level");
  }
  QFile in(file);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QSettings::SettingsMap map = Read(in.readAll());
  for (int i = 0; i < int(std::size(kTexts)); ++i)
    EXPECT_EQ(map.value(QString("ServerSettings/T%1").arg(i)), QVariant(kTexts[i]))
        << kTexts[i].toStdString();
  EXPECT_EQ(map.value("ServerSettings/DefaultPort"), QVariant("20010"));
  EXPECT_EQ(map.value("ServerSettings/RequireSignedAnswers"), QVariant("true"));
  EXPECT_EQ(map.value("Settings/TovrinForm/COL0"), QVariant("120"));
  EXPECT_EQ(map.value("Top"), QVariant("level"));
}

TEST(SettingsFormat, EveryTextReadsBackAsWritten) {
  QSettings::SettingsMap map;
  for (int i = 0; i < int(std::size(kTexts)); ++i)
    map.insert(QString("ServerSettings/T%1").arg(i), kTexts[i]);
  // Lone surrogates, which UTF-8 cannot hold, and names that need escapes.
  map.insert("ServerSettings/Lone", QString(QChar(0xD800)) + "x" + QChar(0xDC00));
  // A decoder takes a leading U+FEFF for a byte order mark, unquoted and quoted.
  map.insert("ServerSettings/Mark", QString(QChar(0xFEFF)) + "/srv/queue");
  // The mark comes first here, so it is the trailing blank that makes the writer use quotes, with
  // the mark escaped inside them.
  map.insert("ServerSettings/QuotedMark", QString(QChar(0xFEFF)) + " /srv/queue ");
  // This text begins with the mark, not with the quote, so it is written without surrounding
  // quotes and its own quotes stay unescaped.
  map.insert("ServerSettings/MarkQuote", QString(QChar(0xFEFF)) + "\"not quoted\" at all");
  map.insert("Settings/TovrinForm/COL5", "75");
  // Has to stay apart from "Top" below: this group is written as [%General], keys without a group
  // as [General].
  map.insert("General/Named", "a group called General");
  map.insert("Top", "outside every group");
  // Unescaped, the "=" would end the name too early; it is written as %3D, and the blank in the
  // section as %20.
  map.insert("Odd Group/key=with;chars", "v");
  // Characters above U+00FF use the four-digit form in section and key, so the first one is
  // written %U4E2D.
  map.insert("中文/名字", "v");
  const QByteArray bytes = Write(map);
  // The line feed in front can be expected because [General], which holds "Top", comes before this
  // section.
  EXPECT_TRUE(bytes.contains("\n[ServerSettings]\n"));
  EXPECT_TRUE(bytes.contains("\nTovrinForm\\COL5=75\n"));
  EXPECT_TRUE(bytes.contains("\nMark=\\xfeff/srv/queue\n")) << bytes.toStdString();
  // Comparing whole maps also catches extra keys, lost keys and values that came back as bytes.
  EXPECT_EQ(Read(bytes), map) << bytes.toStdString();
}

TEST(SettingsFormat, WhatCannotBeReadIsAnErrorForItsKeyAndIsKept) {
  TestSandbox sandbox;
  // Four different reasons to fail: a typed value, a missing closing quote, text after the closing
  // quote, and bytes that are not UTF-8.
  const QByteArray unreadable[] = {
      "ShareDir=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x6QPoint)",
      "Open=\"no closing quote",
      "After=\"quoted\" tail",
      "Bytes=\xff\xfe",
  };
  QByteArray file = "[ServerSettings]\n";
  for (const QByteArray& line : unreadable) file += line + "\n";
  file += "DefaultPort=20010\n";
  {
    // The end of the block closes the file, so its bytes are written before the key opens it.
    QFile out(sandbox.Path("config/quelb/Tarvo_V2.conf"));
    // The directory has to exist before open, which does not create it.
    ASSERT_TRUE(QDir().mkpath(sandbox.Path("config/quelb")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
  }
  TRegistryKey key;
  // Opens without canCreate because the file already has this section.
  ASSERT_TRUE(key.OpenKey("\\Software\\quelb\\Tarvo_V2\\ServerSettings", false));
  EXPECT_EQ(key.ReadInteger("DefaultPort"), 20010);
  for (const char* name : {"ShareDir", "Open", "After", "Bytes"}) {
    EXPECT_TRUE(key.ValueExists(name)) << name;
    // Caught by hand so that the message can be compared: an absent value raises the same
    // exception type with another text.
    try {
      key.ReadString(name);
      ADD_FAILURE() << name << " read as a text";
    } catch (const ERegistryException& error) {
      EXPECT_EQ(error.Message(), QStringLiteral("Unreadable data for '%1'").arg(name));
    }
  }
  // ReadInteger fails inside ReadString, before it tries to parse a number.
  EXPECT_THROW(key.ReadInteger("ShareDir"), ERegistryException);
  // Writing another value keeps every line that could not be read.
  key.WriteString("Added", "x");
  // WriteString syncs before it returns, so the file can be read while the key is still open.
  QFile in(sandbox.Path("config/quelb/Tarvo_V2.conf"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray after = in.readAll();
  for (const QByteArray& line : unreadable)
    EXPECT_TRUE(after.contains(line + "\n")) << line.toStdString();
  EXPECT_TRUE(after.contains("\nAdded=x\n"));
}

}  // namespace
