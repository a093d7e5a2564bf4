/*
 * Tests how the program's folders are chosen, created, narrowed, refused and removed. The
 * fixture's tests give the process an invented program file, change the sandbox's environment and
 * then look at the paths returned and at the folders on disk. Program file, environment and cached
 * temporary directory are shared by the whole process, so a test resets the cache when it wants a
 * folder judged afresh, and the program file is put back at the end. The case of another user's
 * folder needs a /tmp of its own and therefore starts this test program a second time inside a
 * mount namespace.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "support/L_FileUtils.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestSandbox.h"
#include "tests/common/Unshare.h"

using namespace tovrin;

namespace {

// Uses lstat, so a link would show its own mode and not its target's. The mask 07777 keeps the
// set-id and sticky bits, so a comparison with 0700 also fails when one of those is set. A path
// that cannot be read gives 0, which never equals an expected 0700.
mode_t ModeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Saves and restores the process-wide program file around each test, because the tests replace it
// with paths under /opt/cluster that need not exist: only the name is used.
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
  // The two names are cut differently: "a.b.exe" gives "a" here, up to the first dot, but "a.b"
  // for the application data below, up to the last.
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
  // Deletes the folder behind the cache's back. The next call must make it again rather than
  // merely repeat the remembered path.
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
  // Clears the cache before the program name changes, so that the second case is decided by what
  // lies at temp/Plain alone.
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

TEST_F(ProgramDirectoriesTest, AFolderOfTheUsersOwnThatOthersMayEnterIsMadePrivate) {
  SetProgramFile("/opt/cluster/Tovrin");
  const QString dir = sandbox.Path("temp/Tovrin");
  ASSERT_TRUE(QDir().mkpath(dir));
  // 0770 opens the folder to the group only and 0705 to others only, so a check that looked at
  // just one of the two groups of bits would fail one pass.
  for (const mode_t open : {0777, 0770, 0705}) {
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), open), 0);
    // Without the reset the later passes would start with the path already accepted and cached by
    // the pass before.
    ResetTempDirectoryCache();
    EXPECT_EQ(GetTempDirectory(), dir + "/");
    EXPECT_EQ(ModeOf(dir), 0700u) << std::oct << open;
  }
}

TEST_F(ProgramDirectoriesTest, TheCleanUpRemovesOnlyAFolderThisProcessMade) {
  SetProgramFile("/opt/cluster/Tovrin");
  const QString dir = sandbox.Path("temp/Tovrin");
  ASSERT_TRUE(QDir().mkpath(dir));  // another instance's
  GetTempDirectory();
  RemoveTempDirectory();
  EXPECT_TRUE(QDir(dir).exists());
  // With the folder gone, the next GetTempDirectory has to create it, which makes this process its
  // owner for the clean-up. The same RemoveTempDirectory call then deletes what it had to leave
  // above.
  ASSERT_TRUE(QDir(dir).removeRecursively());
  GetTempDirectory();
  RemoveTempDirectory();
  EXPECT_FALSE(QDir(dir).exists());
}

// Another user's folders, in a mount namespace whose /tmp is a file system of its own: the
// host's /tmp never changes. The test runs itself again inside it.
const char* const kPrivateTmpVariable = "TOVRIN_PRIVATE_TMP";
// Must differ from the user the inner run works as, and the namespace must be able to give a
// folder to it; where it cannot, the test skips.
constexpr uid_t kOtherUser = 4242;

// Runs in two roles, told apart by the marker variable. Without it the test prepares the
// namespace, starts itself there and judges the output; with it, it does the real checks.
TEST(ProgramDirectoriesOfOthers, AnotherUsersFolderIsPassedByOrRefusedAndNeverRemoved) {
  if (EnvironmentVariable(kPrivateTmpVariable).isEmpty()) {
    // The test program may itself lie under /tmp, which the tmpfs hides: it is opened before
    // the mount and started through its descriptor.
    TUnshare ns{{"-m", "--propagation", "private"},
                QStringLiteral("exec 3< \"$TOVRIN_TEST_PROGRAM\" && mount -t tmpfs tmpfs /tmp"),
                {}};
    // The marker sends the inner run past this branch; without it the inner run would try to start
    // yet another one.
    ns.Added.insert(QString::fromLatin1(kPrivateTmpVariable), "1");
    ns.Added.insert("TMPDIR", "/tmp");
    ns.Added.insert("TOVRIN_TEST_PROGRAM", QCoreApplication::applicationFilePath());
    const QStringList prefix = UnsharePrefix(ns);
    if (prefix.isEmpty()) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    // Descriptor 3 is the one opened by the set-up command, so the program starts even when its
    // path is hidden by the new /tmp. The filter limits the inner run to this test.
    const TUnsharedRun inside = RunUnshared(prefix, ns, QStringLiteral("/proc/self/fd/3"),
                                            {"--gtest_filter=ProgramDirectoriesOfOthers.*"}, 60000);
    // A skipped test still ends with exit code 0, so the skip is read from the output and passed
    // on to the outer result.
    if (inside.Output.contains("[  SKIPPED ] 1 test")) GTEST_SKIP() << inside.Output.toStdString();
    // The exit code alone is not enough: a filter that matched nothing would also end with 0. The
    // text proves that one test really ran and passed.
    EXPECT_TRUE(inside.Finished && inside.ExitCode == 0 &&
                inside.Output.contains("[  PASSED  ] 1 test"))
        << inside.Output.toStdString();
    return;
  }

  const QString original = ProgramFile();
  SetProgramFile("/opt/cluster/Tovrin");
  TestSandbox sandbox;
  // Makes a folder that belongs to the other user. The mode is set first, while the folder is
  // still this user's, and is wide open so that ownership, not missing access, is what decides.
  // False when any step is not permitted.
  const auto foreign = [](const QString& dir) {
    return QDir().mkpath(dir) && ::chmod(QFile::encodeName(dir).constData(), 0777) == 0 &&
           ::chown(QFile::encodeName(dir).constData(), kOtherUser, kOtherUser) == 0;
  };
  if (!foreign("/tmp/Tovrin")) {
    SetProgramFile(original);
    GTEST_SKIP() << "no folder of another user can be made here";
  }
  // The fallback name carries the effective user id: user 1000 would get /tmp/Tovrin-1000/.
  const QString perUser = QStringLiteral("/tmp/Tovrin-%1/").arg(::geteuid());

  // Neither TEMP nor TMPDIR: the shared default is passed by for a folder of this user's own.
  sandbox.SetEnv("TEMP", std::nullopt);
  sandbox.SetEnv("TMPDIR", std::nullopt);
  sandbox.SetEnv("XDG_RUNTIME_DIR", std::nullopt);
  ResetTempDirectoryCache();
  // The path that peer programs work out without creating anything must be the one
  // GetTempDirectory then creates.
  EXPECT_EQ(TempDirectoryFor("Tovrin"), perUser);
  EXPECT_EQ(GetTempDirectory(), perUser);
  EXPECT_EQ(ModeOf(perUser), 0700u);
  RemoveTempDirectory();
  EXPECT_FALSE(QDir(perUser).exists());
  EXPECT_TRUE(QDir("/tmp/Tovrin").exists());

  ASSERT_TRUE(QDir().mkpath("/tmp/run"));
  sandbox.SetEnv("XDG_RUNTIME_DIR", "/tmp/run");
  // With a runtime folder set, the program's name is used there without the user id.
  EXPECT_EQ(GetTempDirectory(), "/tmp/run/Tovrin/");
  RemoveTempDirectory();

  // A chosen TEMP is not passed by: the folder is refused, left as it is and not removed.
  ASSERT_TRUE(foreign("/tmp/chosen/Tovrin"));
  sandbox.SetEnv("TEMP", "/tmp/chosen");
  EXPECT_THROW(GetTempDirectory(), EFCreateError);
  // Still 0777: a refused folder is not narrowed first.
  EXPECT_EQ(ModeOf("/tmp/chosen/Tovrin"), 0777u);
  // The refused folder was not created by this process, so the clean-up must leave it.
  RemoveTempDirectory();
  EXPECT_TRUE(QDir("/tmp/chosen/Tovrin").exists());
  SetProgramFile(original);
}

TEST_F(ProgramDirectoriesTest, AppDataFallsBackToTheConfigFolder) {
  SetProgramFile("/opt/cluster/Tovrin");
  sandbox.SetEnv("APPDATA", std::nullopt);
  EXPECT_EQ(GetAppDataDirectory(), sandbox.Path("config/Tovrin/"));
}

}  // namespace
