/*
 * Checks where the two INI files are placed and how reads, writes and deletions divide between
 * them. Each test builds TIniFiles over a sandbox, and locations are made unusable by putting a
 * folder where the file belongs or a file where a folder belongs. Assertions look at the raw files
 * as well as through the object, so that a value in the wrong file is noticed. The program path
 * and system directories are process-wide, so the fixture saves and restores them. One test runs
 * itself again in a mount namespace to get a read-only system folder.
 */
#include "support/L_INI.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestSandbox.h"
#include "tests/common/Unshare.h"

using namespace tovrin;

namespace {

// The program file is sandbox/prog/Tovrin.exe: its files are prog/Tovrin.INI (program),
// appdata/Tovrin/Tovrin.INI (user) and, as fallback, temp/Tovrin/Tovrin.INI.
class IniFilesTest : public ::testing::Test {
 protected:
  // The system directories are emptied so that the configuration folder of the host plays no part;
  // tests that need one call Install.
  void SetUp() override {
    FOriginal = ProgramFile();
    FOriginalSystem = SystemDirectories();
    SetSystemDirectories({});
    ASSERT_TRUE(QDir().mkpath(sandbox.Path("prog")));
    SetProgramFile(sandbox.Path("prog/Tovrin.exe"));
  }
  // Both settings outlive the fixture, and without this later tests would look for their files in
  // a sandbox that is gone.
  void TearDown() override {
    SetProgramFile(FOriginal);
    SetSystemDirectories(FOriginalSystem);
  }

  QString ProgPath() const { return sandbox.Path("prog/Tovrin.INI"); }
  QString UserPath() const { return sandbox.Path("appdata/Tovrin/Tovrin.INI"); }
  QString TempPath() const { return sandbox.Path("temp/Tovrin/Tovrin.INI"); }
  // Gives empty bytes when the file cannot be opened. A check that some text is absent would
  // therefore pass for a missing file too, and needs a check of existence beside it.
  static QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // A folder where the file should be makes that location unusable, even for root.
  static void Block(const QString& path) {
    // The file has to go first, because mkpath cannot make a folder where a file of that name
    // exists.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
  }

  // prog/ as the installed program folder, etc/ as the system configuration folder.
  void Install() {
    ASSERT_TRUE(QDir().mkpath(sandbox.Path("etc")));
    // The closing slashes matter: ProgramDir is compared as text with GetProgramDirectory(), and
    // the file name is appended directly to ConfigDir.
    SetSystemDirectories({sandbox.Path("prog/"), sandbox.Path("etc/")});
  }
  QString SystemPath() const { return sandbox.Path("etc/Tovrin.INI"); }

  TestSandbox sandbox;
  QString FOriginal;
  TSystemDirectories FOriginalSystem;
};

TEST_F(IniFilesTest, BothFilesArePlacedAndLeftWithoutTheTestSection) {
  TIniFiles ini;
  for (const QString& path : {ProgPath(), UserPath()}) {
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_FALSE(Contents(path).contains("QUELBLIB")) << path.toStdString();
  }
  // The temporary directory is the last resort and must stay without a file when the program
  // folder can be used.
  EXPECT_FALSE(QFile::exists(TempPath()));
  ini.WriteString("S", "K", wifP, "program");
  ini.WriteString("S", "K", wifU, "user");
  EXPECT_TRUE(Contents(ProgPath()).contains("K=program"));
  EXPECT_TRUE(Contents(UserPath()).contains("K=user"));
}

TEST_F(IniFilesTest, TheTestSectionRemovesOnlyItselfFromAnExistingFile) {
  // A temporary accessor is enough to prepare the file, as the write reaches it at once.
  TIniFile(ProgPath()).WriteString("Preferences", "NrCores", "3");
  TIniFiles ini;
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 0, wifP), 3);
  EXPECT_FALSE(ini.SectionExists("QUELBLIB", wifUP));
}

TEST_F(IniFilesTest, AProgramFolderThatCannotBeWrittenMovesTheProgramFileToTheTempDirectory) {
  QFile blocker(sandbox.Path("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The program's "folder" is now a regular file, so no INI file can be made in it. No system
  // folder is set, which leaves the temporary directory.
  SetProgramFile(sandbox.Path("blocker/Tovrin.exe"));
  TIniFiles ini;
  ini.WriteInteger("S", "K", wifP, 7);
  EXPECT_TRUE(Contents(TempPath()).contains("K=7"));
  EXPECT_EQ(ini.ReadInteger("S", "K", 0, wifP), 7);
  // The user's file is still a separate one, so the value written for the program must not appear
  // there and the default 0 comes back.
  EXPECT_EQ(ini.ReadInteger("S", "K", 0, wifU), 0);
}

TEST_F(IniFilesTest, AnInstalledProgramTakesTheSystemFileAndWritesNothingBesideItself) {
  Install();
  TIniFile(SystemPath()).WriteString("Preferences", "NrCores", "6");
  TIniFiles ini;
  EXPECT_FALSE(QFile::exists(ProgPath()));
  // The user's file has no such key yet, so the combined read falls through to the 6 in the system
  // file. Once the user's 2 is written it hides that 6 without changing it.
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 0, wifUP), 6);
  ini.WriteInteger("Preferences", "NrCores", wifU, 2);
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 0, wifUP), 2);
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 0, wifP), 6);
  // The system file was writable, so the test section was written to it too and must have been
  // erased again.
  EXPECT_FALSE(Contents(SystemPath()).contains("QUELBLIB"));
}

TEST_F(IniFilesTest, WithoutASystemFileAnInstalledProgramUsesTheTempDirectoryAndCreatesNone) {
  Install();
  TIniFiles ini;
  ini.WriteInteger("S", "K", wifP, 7);
  EXPECT_TRUE(Contents(TempPath()).contains("K=7"));
  EXPECT_FALSE(QFile::exists(ProgPath()));
  // The test write would create the file if it were tried on a missing system file; its absence
  // shows that existence is checked first.
  EXPECT_FALSE(QFile::exists(SystemPath()));
}

TEST_F(IniFilesTest, AProgramOutsideTheInstalledFolderPrefersItsOwnFileToTheSystemOne) {
  Install();
  TIniFile(SystemPath()).WriteString("S", "K", "system");
  ASSERT_TRUE(QDir().mkpath(sandbox.Path("build")));
  SetProgramFile(sandbox.Path("build/Tovrin"));
  TIniFile(sandbox.Path("build/Tovrin.INI")).WriteString("S", "K", "beside");
  // This program lies in build/ and not in the installed folder prog/, so its own folder is tried
  // first although a system file exists.
  EXPECT_EQ(TIniFiles().ReadString("S", "K", "", wifP), "beside");
  // Where its own folder cannot be written the system file comes before the temporary one.
  Block(sandbox.Path("build/Tovrin.INI"));
  EXPECT_EQ(TIniFiles().ReadString("S", "K", "", wifP), "system");
}

// A system folder that this user cannot write: mounted read-only in a mount namespace of the
// test's own (root writes through any file mode), where the test runs itself again.
const char* const kReadOnlyEtcVariable = "TOVRIN_READ_ONLY_ETC";

// Like the full-disk test of the file helpers it has two parts: without the variable it prepares
// the file and starts itself in a namespace, with it the checks run on the folder named there.
TEST_F(IniFilesTest, AReadOnlySystemFileIsReadAndItsWritesRaise) {
  const QString etc = EnvironmentVariable(kReadOnlyEtcVariable);
  if (etc.isEmpty()) {
    Install();
    TIniFile(SystemPath()).WriteString("Preferences", "NrCores", "6");
    // Two steps are needed: the folder is first mounted onto itself, which gives it a mount of its
    // own, and that mount is then made read-only. One arg() call fills all three places of %1.
    TUnshare ns{{"-m", "--propagation", "private"},
                QStringLiteral("mount --bind \"$%1\" \"$%1\" && mount -o remount,bind,ro \"$%1\"")
                    .arg(QString::fromLatin1(kReadOnlyEtcVariable)),
                {}};
    ns.Added.insert(QString::fromLatin1(kReadOnlyEtcVariable), sandbox.Path("etc"));
    const QStringList prefix = UnsharePrefix(ns);
    if (prefix.isEmpty()) GTEST_SKIP() << "no mount namespace with a read-only folder here";
    const TUnsharedRun inside =
        RunUnshared(prefix, ns, QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=IniFilesTest.AReadOnlySystemFileIsReadAndItsWritesRaise"},
                    60000);
    // A skipped or unmatched test also ends with exit code 0, so the count of one passed test is
    // required as well.
    EXPECT_TRUE(inside.Finished && inside.ExitCode == 0 &&
                inside.Output.contains("[  PASSED  ] 1 test"))
        << inside.Output.toStdString();
    return;
  }

  // The inner run has a fresh sandbox from its own SetUp, so only the configuration folder comes
  // from the outer run; the program folder is its own.
  SetSystemDirectories({sandbox.Path("prog/"), etc + "/"});
  TIniFiles ini;
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 0, wifUP), 6);
  // The read-only file was accepted as the program's, so the search stopped before the temporary
  // directory.
  EXPECT_FALSE(QFile::exists(TempPath()));
  EXPECT_THROW(ini.WriteInteger("Preferences", "NrCores", wifP, 1), EIniFileException);
  ini.WriteInteger("Preferences", "NrCores", 2);  // the user's file takes it
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 0, wifUP), 2);
}

TEST_F(IniFilesTest, NoWritableProgramFileRaisesInvalidOpNamingTheProgramFolder) {
  Block(ProgPath());
  // SetUp left the system folder empty, so with these two blocked no place for the program's file
  // remains. The message still names the first choice, the program folder.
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
  // The program folder is blocked, so the constructor goes on to the temporary directory, which
  // cannot be made under a regular file. That error leaves the constructor as it is and does not
  // turn into EInvalidOp.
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
    // Both roles read one file here, so wifUP collects each name twice and must still list it
    // once. "FromU" sorts before "FromUP" because it is the shorter text with the same beginning.
    EXPECT_EQ(*ini.ReadSection("S", welke), QStringList({"FromP", "FromU", "FromUP"})) << welke;
  }
  EXPECT_TRUE(Contents(ProgPath()).contains("FromU=u"));
}

TEST_F(IniFilesTest, CombinedReadsPreferTheUsersKeyAndDeleteShowsTheProgramsThrough) {
  TIniFiles ini;
  ini.WriteInteger("Preferences", "NrCores", wifP, 8);
  ini.WriteInteger("Preferences", "NrCores", wifU, 2);
  // Keeps the section alive in the user's file after NrCores is deleted, since a section without
  // keys does not count as existing. The second combined delete depends on this.
  ini.WriteString("Preferences", "Other", wifU, "x");
  EXPECT_EQ(TIniFiles().ReadInteger("Preferences", "NrCores", 1, wifUP), 2);
  // The lower-case spelling must hit the same key. New TIniFiles objects are used for the reads,
  // so the values come from the files and not from this object's state.
  ini.DeleteKey("Preferences", "nrcores", wifUP);
  EXPECT_EQ(TIniFiles().ReadInteger("Preferences", "NrCores", 1, wifUP), 8);
  // The user's file still has the section, so a second delete works there and spares the
  // program's value.
  ini.DeleteKey("Preferences", "NrCores", wifUP);
  EXPECT_EQ(ini.ReadInteger("Preferences", "NrCores", 1, wifP), 8);
  ini.DeleteKey("Preferences", "NrCores", wifP);
  // Neither file has the key any more, so the default 1 comes back.
  EXPECT_EQ(TIniFiles().ReadInteger("Preferences", "NrCores", 1, wifUP), 1);
}

TEST_F(IniFilesTest, CombinedDeleteFallsToTheProgramsFileOnlyWhenTheUserLacksTheSection) {
  TIniFiles ini;
  ini.WriteString("S", "K", wifP, "p");
  ini.DeleteKey("S", "K", wifUP);
  // K was the section's only key, so removing it from the program's file makes the section
  // disappear too.
  EXPECT_FALSE(ini.SectionExists("S", wifUP));
  const QByteArray before = Contents(UserPath());
  // No file has this section, so the call returns before it touches either, and the user's file
  // stays the same byte for byte.
  ini.DeleteKey("Absent", "K", wifUP);
  EXPECT_EQ(Contents(UserPath()), before);
}

TEST_F(IniFilesTest, SectionsExistPerFileOrInEither) {
  TIniFiles ini;
  ini.WriteString("OnlyP", "K", wifP, "1");
  // Section names are matched without regard to case.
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
  // "A" and "a" are one name and the user's spelling wins; "b" sorts between "A" and "C" because
  // case is ignored. Read singly, the program's file still shows its own "a".
  EXPECT_EQ(*ini.ReadSection("S", wifUP), QStringList({"A", "b", "C"}));
  EXPECT_EQ(*ini.ReadSection("S", wifU), QStringList({"A", "b"}));
  EXPECT_EQ(*ini.ReadSection("S", wifP), QStringList({"a", "C"}));
  EXPECT_TRUE(ini.ReadSection("Absent", wifUP)->isEmpty());
}

TEST_F(IniFilesTest, NumbersAndBooleansFollowTheFileRules) {
  TIniFiles ini;
  // 0x10 is read as hexadecimal and gives 16. "12abc" is not cut to 12 but rejected as a whole,
  // which gives the default -1.
  ini.WriteString("N", "Hex", "0x10");
  ini.WriteString("N", "Bad", "12abc");
  ini.WriteBool("N", "Flag", true);
  ini.WriteBool("N", "Off", wifP, false);
  EXPECT_EQ(ini.ReadInteger("N", "Hex", -1, wifUP), 16);
  EXPECT_EQ(ini.ReadInteger("N", "Bad", -1, wifUP), -1);
  EXPECT_TRUE(ini.ReadBool("N", "Flag", false, wifU));
  // The default is true, so false can only come from the stored "0", found in the program's file
  // because the user's lacks the key.
  EXPECT_FALSE(ini.ReadBool("N", "Off", true, wifUP));
  // Splitting into lines compares the whole line, so "Flag=1" would not match "Flag=10" or "Flag=1
  // ".
  EXPECT_TRUE(Contents(UserPath()).split('\n').contains("Flag=1"));
  EXPECT_TRUE(Contents(ProgPath()).split('\n').contains("Off=0"));
}

TEST_F(IniFilesTest, ACombinedWriteFallsBackToTheProgramsFileAndASingleOneRaises) {
  TIniFiles ini;
  // Blocked only after construction: the user's accessor exists and stays in use, and its writes
  // fail from here on.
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
  // The call without a selector means wifUP. Now the second attempt fails too, and its error
  // reaches the caller.
  EXPECT_THROW(ini.WriteBool("S", "K", true), EIniFileException);
}

}  // namespace
