#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestSandbox.h"

namespace {

class ProgramDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override { FOriginal = ProgramFile(); }
  void TearDown() override { SetProgramFile(FOriginal); }
  TestSandbox sandbox;
  QString FOriginal;
};

TEST_F(ProgramDirectoriesTest, NamesFollowTheProgramFile) {
  SetProgramFile("/opt/cluster/a.b.exe");
  EXPECT_EQ(ProgramBaseName(), "a.b");
  EXPECT_EQ(GetProgramDirectory(), "/opt/cluster/");
  EXPECT_EQ(GetTempDirectory(), sandbox.Path("temp/a/"));
  EXPECT_EQ(GetAppDataDirectory(), sandbox.Path("appdata/a.b/"));
  EXPECT_TRUE(QDir(sandbox.Path("appdata/a.b")).exists());
}

TEST_F(ProgramDirectoriesTest, TemporaryDirectoryIsCreatedPrivateCachedAndRecreated) {
  SetProgramFile("/opt/cluster/Tovrin");
  EXPECT_TRUE(CachedTempDirectory().isEmpty());
  const QString dir = GetTempDirectory();
  EXPECT_EQ(dir, sandbox.Path("temp/Tovrin/"));
  EXPECT_EQ(CachedTempDirectory(), dir);
  struct stat info {};
  ASSERT_EQ(::stat(dir.toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(QDir(dir).removeRecursively());
  EXPECT_EQ(GetTempDirectory(), dir);
  EXPECT_TRUE(QDir(dir).exists());
}

TEST_F(ProgramDirectoriesTest, FallsBackFromTempToTmpdir) {
  SetProgramFile("/opt/cluster/Tovrin");
  sandbox.SetEnv("TEMP", std::nullopt);
  sandbox.SetEnv("TMPDIR", sandbox.Path("other"));
  EXPECT_EQ(GetTempDirectory(), sandbox.Path("other/Tovrin/"));
}

TEST_F(ProgramDirectoriesTest, RefusesALinkOrSomethingThatIsNotADirectory) {
  SetProgramFile("/opt/cluster/Tovrin");
  ASSERT_TRUE(QDir().mkpath(sandbox.Path("elsewhere")));
  ASSERT_TRUE(QFile::link(sandbox.Path("elsewhere"), sandbox.Path("temp/Tovrin")));
  EXPECT_THROW(GetTempDirectory(), EFCreateError);
  ResetTempDirectoryCache();
  SetProgramFile("/opt/cluster/Plain");
  QFile file(sandbox.Path("temp/Plain"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  try {
    GetTempDirectory();
    FAIL() << "a plain file was taken for the temporary directory";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), QStringLiteral("不能建立临时磁盘路径 %1").arg(sandbox.Path("temp/Plain/")));
  }
}

TEST_F(ProgramDirectoriesTest, AppDataFallsBackToTheConfigFolder) {
  SetProgramFile("/opt/cluster/Tovrin");
  sandbox.SetEnv("APPDATA", std::nullopt);
  EXPECT_EQ(GetAppDataDirectory(), sandbox.Path("config/Tovrin/"));
}

}  // namespace
