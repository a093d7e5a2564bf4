#include "support/L_INI.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "tests/common/TestSandbox.h"

namespace {

// The program file is sandbox/prog/Tovrin.exe: its files are prog/Tovrin.INI (program),
// appdata/Tovrin/Tovrin.INI (user) and, as fallback, temp/Tovrin/Tovrin.INI.
class IniFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FOriginal = ProgramFile();
    ASSERT_TRUE(QDir().mkpath(sandbox.Path("prog")));
    SetProgramFile(sandbox.Path("prog/Tovrin.exe"));
  }
  void TearDown() override { SetProgramFile(FOriginal); }

  QString ProgPath() const { return sandbox.Path("prog/Tovrin.INI"); }
  QString UserPath() const { return sandbox.Path("appdata/Tovrin/Tovrin.INI"); }
  QString TempPath() const { return sandbox.Path("temp/Tovrin/Tovrin.INI"); }
  static QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // A folder where the file should be makes that location unusable, even for root.
  static void Block(const QString& path) {
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
  }

  TestSandbox sandbox;
  QString FOriginal;
};

TEST_F(IniFilesTest, BothFilesArePlacedAndLeftWithoutTheTestSection) {
  TIniFiles ini;
  for (const QString& path : {ProgPath(), UserPath()}) {
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_FALSE(Contents(path).contains("QUELBLIB")) << path.toStdString();
  }
  EXPECT_FALSE(QFile::exists(TempPath()));
  ini.WriteString("S", "K", wifP, "program");
  ini.WriteString("S", "K", wifU, "user");
  EXPECT_TRUE(Contents(ProgPath()).contains("K=program"));
  EXPECT_TRUE(Contents(UserPath()).contains("K=user"));
}

TEST_F(IniFilesTest, TheTestSectionRemovesOnlyItselfFromAnExistingFile) {
  TIniFile(ProgPath()).WriteString("Preferences", "NrCores", "3");
  TIniFiles ini;
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 0, wifP), 3);
  EXPECT_FALSE(ini.SectionExists("QUELBLIB", wifUP));
}

TEST_F(IniFilesTest, AProgramFolderThatCannotBeWrittenMovesTheProgramFileToTheTempDirectory) {
  QFile blocker(sandbox.Path("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  SetProgramFile(sandbox.Path("blocker/Tovrin.exe"));
  TIniFiles ini;
  ini.WriteInteger("S", "K", wifP, 7);
  EXPECT_TRUE(Contents(TempPath()).contains("K=7"));
  EXPECT_EQ(ini.ReadInteger("S", "K", 0, wifP), 7);
  EXPECT_EQ(ini.ReadInteger("S", "K", 0, wifU), 0);
}

TEST_F(IniFilesTest, NoWritableProgramFileRaisesInvalidOpNamingTheProgramFolder) {
  Block(ProgPath());
  Block(TempPath());
  try {
    TIniFiles ini;
    FAIL() << "no error";
  } catch (const EInvalidOp& e) {
    EXPECT_EQ(e.Message(), "Unable create ini file : " + ProgPath());
  }
}

TEST_F(IniFilesTest, ATempDirectoryThatCannotBeMadeRaisesItsError) {
  Block(ProgPath());
  QFile file(sandbox.Path("notadir"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  sandbox.SetEnv("TEMP", sandbox.Path("notadir"));
  EXPECT_THROW(TIniFiles(), EFCreateError);
}

TEST_F(IniFilesTest, AnUnwritableUserFileSharesTheProgramFileForEverySelector) {
  Block(UserPath());
  TIniFiles ini;
  ini.WriteString("S", "FromU", wifU, "u");
  ini.WriteString("S", "FromP", wifP, "p");
  ini.WriteString("S", "FromUP", "up");
  for (TWelkeIniFile welke : {wifU, wifP, wifUP}) {
    EXPECT_EQ(ini.ReadString("S", "FromU", "", welke), "u") << welke;
    EXPECT_EQ(ini.ReadString("S", "FromP", "", welke), "p") << welke;
    EXPECT_EQ(ini.ReadString("S", "FromUP", "", welke), "up") << welke;
    EXPECT_EQ(*ini.ReadSection("S", welke), QStringList({"FromP", "FromU", "FromUP"})) << welke;
  }
  EXPECT_TRUE(Contents(ProgPath()).contains("FromU=u"));
}

TEST_F(IniFilesTest, CombinedReadsPreferTheUsersKeyAndDeleteShowsTheProgramsThrough) {
  TIniFiles ini;
  ini.WriteInteger("Preferences", "NrCores", wifP, 8);
  ini.WriteInteger("Preferences", "NrCores", wifU, 2);
  ini.WriteString("Preferences", "Other", wifU, "x");
  EXPECT_EQ(TIniFiles().ReadInteger("Preferences", "NrCores", 1, wifUP), 2);
  ini.DeleteKey("Preferences", "nrcores", wifUP);
  EXPECT_EQ(TIniFiles().ReadInteger("Preferences", "NrCores", 1, wifUP), 8);
  // The user's file still has the section, so a second delete works there and spares the
  // program's value.
  ini.DeleteKey("Preferences", "NrCores", wifUP);
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 1, wifP), 8);
  ini.DeleteKey("Preferences", "NrCores", wifP);
  EXPECT_EQ(TIniFiles().ReadInteger("Preferences", "NrCores", 1, wifUP), 1);
}

TEST_F(IniFilesTest, CombinedDeleteFallsToTheProgramsFileOnlyWhenTheUserLacksTheSection) {
  TIniFiles ini;
  ini.WriteString("S", "K", wifP, "p");
  ini.DeleteKey("S", "K", wifUP);
  EXPECT_FALSE(ini.SectionExists("S", wifUP));
  const QByteArray before = Contents(UserPath());
  ini.DeleteKey("Absent", "K", wifUP);
  EXPECT_EQ(Contents(UserPath()), before);
}

TEST_F(IniFilesTest, SectionsExistPerFileOrInEither) {
  TIniFiles ini;
  ini.WriteString("OnlyP", "K", wifP, "1");
  EXPECT_TRUE(ini.SectionExists("onlyp", wifUP));
  EXPECT_TRUE(ini.SectionExists("OnlyP", wifP));
  EXPECT_FALSE(ini.SectionExists("OnlyP", wifU));
  EXPECT_FALSE(ini.SectionExists("Absent", wifUP));
}

TEST_F(IniFilesTest, SectionKeysAreMergedSortedAndListedOnce) {
  TIniFiles ini;
  ini.WriteString("S", "b", wifU, "1");
  ini.WriteString("S", "A", wifU, "1");
  ini.WriteString("S", "a", wifP, "1");
  ini.WriteString("S", "C", wifP, "1");
  EXPECT_EQ(*ini.ReadSection("S", wifUP), QStringList({"A", "b", "C"}));
  EXPECT_EQ(*ini.ReadSection("S", wifU), QStringList({"A", "b"}));
  EXPECT_EQ(*ini.ReadSection("S", wifP), QStringList({"a", "C"}));
  EXPECT_TRUE(ini.ReadSection("Absent", wifUP)->isEmpty());
}

TEST_F(IniFilesTest, NumbersAndBooleansFollowTheFileRules) {
  TIniFiles ini;
  ini.WriteString("N", "Hex", "0x10");
  ini.WriteString("N", "Bad", "12abc");
  ini.WriteBool("N", "Flag", true);
  ini.WriteBool("N", "Off", wifP, false);
  EXPECT_EQ(ini.ReadInteger("N", "Hex", -1, wifUP), 16);
  EXPECT_EQ(ini.ReadInteger("N", "Bad", -1, wifUP), -1);
  EXPECT_TRUE(ini.ReadBool("N", "Flag", false, wifU));
  EXPECT_FALSE(ini.ReadBool("N", "Off", true, wifUP));
  EXPECT_TRUE(Contents(UserPath()).split('\n').contains("Flag=1"));
  EXPECT_TRUE(Contents(ProgPath()).split('\n').contains("Off=0"));
}

TEST_F(IniFilesTest, ACombinedWriteFallsBackToTheProgramsFileAndASingleOneRaises) {
  TIniFiles ini;
  Block(UserPath());
  ini.WriteString("S", "K", wifUP, "v");
  EXPECT_EQ(ini.ReadString("S", "K", "", wifP), "v");
  try {
    ini.WriteInteger("S", "K", wifU, 1);
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + UserPath());
  }
  Block(ProgPath());
  EXPECT_THROW(ini.WriteBool("S", "K", true), EIniFileException);
}

}  // namespace
