#include "support/L_FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"

namespace {

void SetReadOnly(const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path), 0444), 0); }

QStringList Entries(const QString& dir) {
  QStringList list =
      QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  list.sort();
  return list;
}

template <class F>
QString OpenErrorOf(F action) {
  try {
    action();
  } catch (const EFOpenError& e) {
    return e.Message();
  }
  return QStringLiteral("<no error>");
}

TEST(FileUtils, ModesAskForWritingByAccessBitsOrCreation) {
  struct Case {
    uint16_t mode;
    bool writing;
  };
  const Case cases[] = {{fmOpenRead, false}, {fmOpenRead | fmShareDenyNone, false},
                        {fmOpenWrite, true}, {fmOpenReadWrite | fmShareExclusive, true},
                        {0x0003, true},      {fmCreate, true},
                        {0xFF40, true},      {0x7F00, false}};
  for (const Case& c : cases) EXPECT_EQ(ModeAsksForWriting(c.mode), c.writing) << c.mode;
}

class OpenBufferedFileTest : public ::testing::TestWithParam<bool> {
 protected:
  TestSandbox Sandbox;
  const QString Name = Sandbox.Path("data.clt");
};

TEST_P(OpenBufferedFileTest, AMissingFileIsCreatedOnlyByACreateMode) {
  EXPECT_EQ(OpenErrorOf([&] { OpenBufferedFile(Name, fmOpenRead, GetParam()); }),
            QStringLiteral("无法找到需要打开的档案 %1。").arg(Name));
  EXPECT_FALSE(QFile::exists(Name));
  {
    auto stream = OpenBufferedFile(Name, fmCreate, GetParam());
    stream->WriteBuffer("abc", 3);
  }
  EXPECT_EQ(ReadFile(Name), "abc");
}

TEST_P(OpenBufferedFileTest, AReadOnlyFileOpensOnlyForReading) {
  WriteFile(Name, "content");
  SetReadOnly(Name);
  ASSERT_TRUE(FileIsReadOnly(Name));
  {
    auto stream = OpenBufferedFile(Name, fmOpenRead | fmShareDenyWrite, GetParam());
    char text[7];
    stream->ReadBuffer(text, 7);
    EXPECT_EQ(QByteArray(text, 7), "content");
  }
  for (const uint16_t mode : {fmOpenWrite, fmOpenReadWrite, fmCreate})
    EXPECT_EQ(OpenErrorOf([&] { OpenBufferedFile(Name, mode, GetParam()); }),
              QStringLiteral("不能写入档案. 档案 %1 是只读的。").arg(Name))
        << mode;
  EXPECT_EQ(ReadFile(Name), "content");
}

TEST_P(OpenBufferedFileTest, ChangesReachTheFileWhenTheStreamIsFreed) {
  for (const uint16_t mode : {fmOpenReadWrite, fmOpenWrite}) {
    WriteFile(Name, "hello world");
    {
      auto stream = OpenBufferedFile(Name, mode, GetParam());
      stream->SetPosition(6);
      stream->WriteBuffer("W", 1);
      stream->Seek(0, TSeekOrigin::soEnd);
      stream->WriteBuffer("!", 1);
    }
    EXPECT_EQ(ReadFile(Name), "hello World!") << mode;
    EXPECT_EQ(Entries(GetTempDirectory()), QStringList());
  }
}

INSTANTIATE_TEST_SUITE_P(DirectAndTempCopy, OpenBufferedFileTest, ::testing::Bool());

TEST(FileUtils, CopyFileOverReplacesReadOnlyTargetsButNotUndeletableOnes) {
  TestSandbox sandbox;
  const QString source = sandbox.Path("source"), target = sandbox.Path("target");
  WriteFile(source, "new");
  WriteFile(target, "old");
  SetReadOnly(target);
  EXPECT_TRUE(CopyFileOver(source, target));
  EXPECT_EQ(ReadFile(target), "new");

  // A non-empty directory cannot be deleted, not even by root.
  const QString folder = sandbox.Path("folder");
  ASSERT_TRUE(QDir().mkpath(folder + "/inner"));
  EXPECT_FALSE(CopyFileOver(source, folder));
  EXPECT_TRUE(QDir(folder + "/inner").exists());

  EXPECT_FALSE(CopyFileOver(sandbox.Path("no-such-source"), target));
  EXPECT_EQ(ReadFile(target), "new");
}

TEST(FileUtils, CreateTempFileNameMakesNewEmptyFilesInTheTemporaryDirectory) {
  TestSandbox sandbox;
  const QString first = CreateTempFileName("tv"), second = CreateTempFileName("tv");
  ASSERT_FALSE(first.isEmpty());
  EXPECT_NE(first, second);
  for (const QString& name : {first, second}) {
    EXPECT_TRUE(name.startsWith(GetTempDirectory() + "tv")) << name.toStdString();
    EXPECT_EQ(ReadFile(name), "");
  }
  EXPECT_EQ(CreateTempFileName("no-such-folder/"), QString());

  DeleteTempFile(first);
  EXPECT_FALSE(QFile::exists(first));

  WriteFile(sandbox.Path("blocker"), "");
  sandbox.SetEnv("TEMP", sandbox.Path("blocker"));
  ResetTempDirectoryCache();
  EXPECT_THROW(CreateTempFileName(""), EFCreateError);
}

TEST(FileUtils, ClearDirectoryEmptiesOneLevelOrTheWholeTreeButKeepsTheDirectory) {
  for (const bool recursive : {false, true}) {
    TestSandbox sandbox;
    const QString dir = sandbox.Path("d");
    ASSERT_TRUE(QDir().mkpath(dir + "/sub/deeper"));
    WriteFile(dir + "/a.txt", "a");
    WriteFile(dir + "/ro.txt", "r");
    SetReadOnly(dir + "/ro.txt");
    WriteFile(dir + "/sub/b.txt", "b");
    WriteFile(dir + "/sub/deeper/c.txt", "c");
    // A link into another tree is removed, never followed.
    ASSERT_TRUE(QDir().mkpath(sandbox.Path("elsewhere")));
    WriteFile(sandbox.Path("elsewhere/keep.txt"), "k");
    ASSERT_TRUE(QFile::link(sandbox.Path("elsewhere"), dir + "/link"));

    ClearDirectory(dir, recursive);
    if (recursive)
      EXPECT_EQ(Entries(dir), QStringList());
    else
      EXPECT_EQ(Entries(dir), (QStringList{"link", "sub"}));
    EXPECT_EQ(Entries(dir + "/sub").size(), recursive ? 0 : 2);
    EXPECT_EQ(ReadFile(sandbox.Path("elsewhere/keep.txt")), "k");
  }
}

TEST(FileUtils, RemoveTempDirectoryRemovesOnlyWhatThisRunMade) {
  TestSandbox sandbox;
  const QString temp = GetTempDirectory();
  const QString mine = CreateTempFileName("");
  // Another running instance's copy, and the default share directory with its client folder.
  WriteFile(temp + "other-instance", "busy");
  ASSERT_TRUE(QDir().mkpath(temp + "Tarvo_V2/Clients_V4"));
  WriteFile(temp + "Tarvo_V2/Clients_V4/x.clt", "client");

  RemoveTempDirectory();
  EXPECT_FALSE(QFile::exists(mine));
  EXPECT_EQ(Entries(temp), (QStringList{"Tarvo_V2", "other-instance"}));
  EXPECT_EQ(ReadFile(temp + "Tarvo_V2/Clients_V4/x.clt"), "client");
  EXPECT_EQ(CachedTempDirectory(), QString());
}

TEST(FileUtils, RemoveTempDirectoryRemovesTheEmptiedDirectoryOnlyWhenItWasUsed) {
  TestSandbox sandbox;
  const QString temp = GetTempDirectory();
  CreateTempFileName("");
  CreateTempFileName("x");
  RemoveTempDirectory();
  EXPECT_FALSE(QDir(temp).exists());
  EXPECT_EQ(CachedTempDirectory(), QString());

  // Not used in this run: nothing is touched.
  ASSERT_TRUE(QDir().mkpath(temp));
  RemoveTempDirectory();
  EXPECT_TRUE(QDir(temp).exists());
}

}  // namespace
