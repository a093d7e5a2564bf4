/*
 * Compares the share directory a client finds with the one the console's own settings object
 * gives, and checks how ClientFolder makes the folder below it. One process plays both parts: it
 * acts as the client by default and as the console only inside ConsoleShareDir. Both parts read
 * the settings key that StoreShareDir writes and the sandbox's temporary directory. ClientShareDir
 * reads the key at each call, so a value has to be stored before the call that should see it.
 */
#include "tools/ShareDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "cluster/ServerSettings.h"
#include "platform/Environment.h"
#include "platform/RegistryKey.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

// The sandbox, with this process standing in for the console where the console's own settings
// object is asked.
class ShareDirectoryTest : public ::testing::Test {
 protected:
  // ConsoleShareDir puts the program file back itself, but not when ShareDir() throws. The setting
  // belongs to the process, so without this a later test would run as the console.
  ~ShareDirectoryTest() override { SetProgramFile(FRealProgramFile); }

  // What the console itself takes as its share directory.
  QString ConsoleShareDir() {
    // The temporary directory depends on the program's name and is cached, so the cache is dropped
    // after both switches; otherwise one side could be given the other's directory.
    SetProgramFile(Sandbox.Path(QStringLiteral("bin/Tovrin")));
    ResetTempDirectoryCache();
    const QString dir = TServerRegistrySettings().ShareDir();
    SetProgramFile(FRealProgramFile);
    ResetTempDirectoryCache();
    return dir;
  }
  void StoreShareDir(const QString& dir) {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
    key.WriteString(QStringLiteral("ShareDir"), dir);
  }

  TestSandbox Sandbox;
  // Taken while the fixture is built, before a test body can switch the program file.
  QString FRealProgramFile = ProgramFile();
};

TEST_F(ShareDirectoryTest, WithoutSettingsTheClientMeetsTheConsoleInItsDefault) {
  const QString dir = ClientShareDir(QString());
  EXPECT_EQ(dir, Sandbox.Path(QStringLiteral("temp/Tovrin/Tarvo_V2/")));
  EXPECT_EQ(dir, ConsoleDefaultShareDir());
  EXPECT_TRUE(QDir(dir).exists());
  struct stat info {};
  ASSERT_EQ(::stat(Sandbox.Path(QStringLiteral("temp/Tovrin")).toLocal8Bit().constData(), &info),
            0);
  // The mask drops the file type bits; what remains must be rwx for the owner and nothing for
  // anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The client only reads the console's settings.
  EXPECT_FALSE(TRegistryKey().OpenKey(kSettingsKey, false));
  // Asked last, so that nothing the console's settings object does can affect the checks above.
  EXPECT_EQ(dir, ConsoleShareDir());
}

TEST_F(ShareDirectoryTest, StoredShareDirIsUsedByBoth) {
  const QString stored = Sandbox.Path(QStringLiteral("queue"));
  StoreShareDir(stored);
  EXPECT_EQ(ClientShareDir(QString()), stored + QLatin1Char('/'));
  EXPECT_EQ(ClientShareDir(QString()), ConsoleShareDir());
}

TEST_F(ShareDirectoryTest, UnusableStoredShareDirFallsBackToTheDefaultLikeTheConsole) {
  QFile blocker(Sandbox.Path(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The path is absolute and free of control characters, so it is not refused as text; it fails
  // only when its directory is to be made, because a plain file stands where a parent is needed.
  StoreShareDir(Sandbox.Path(QStringLiteral("file/queue")));
  EXPECT_EQ(ClientShareDir(QString()), ConsoleDefaultShareDir());
  EXPECT_EQ(ClientShareDir(QString()), ConsoleShareDir());
}

TEST_F(ShareDirectoryTest, EmptyRelativeOrControlStoredShareDirGivesTheDefaultLikeTheConsole) {
  // The last literal is split because "\x01b" in one piece would be read as the single character
  // 0x1b. In the log a control character appears as its escape, so the line stays one line.
  const struct {
    QString stored;
    QString shown;  // in the line logged; empty: no line
  } cases[] = {
      {QString(), QString()},
      {QStringLiteral("relative/queue"), QStringLiteral("relative/queue")},
      {Sandbox.Path(QStringLiteral("a\nb")), Sandbox.Path(QStringLiteral("a\\nb"))},
      {Sandbox.Path(QStringLiteral("a\x01"
                                   "b")),
       Sandbox.Path(QStringLiteral("a\\x01b"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    StoreShareDir(c.stored);
    ::testing::internal::CaptureStderr();
    const QString dir = ClientShareDir(QString());
    // Collected before ConsoleShareDir runs, so only the client's own output is judged.
    const QString logged = QString::fromStdString(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(dir, ConsoleDefaultShareDir());
    EXPECT_EQ(dir, ConsoleShareDir());
    if (c.shown.isEmpty())
      EXPECT_TRUE(logged.isEmpty()) << logged.toStdString();
    else
      EXPECT_TRUE(logged.contains(QStringLiteral("\"%1\"").arg(c.shown))) << logged.toStdString();
  }
  // A relative value that was used after all would have left its directory in the working
  // directory.
  EXPECT_FALSE(QDir(QStringLiteral("relative")).exists());
}

TEST_F(ShareDirectoryTest, OptionWinsAndTheClientFolderIsMade) {
  StoreShareDir(Sandbox.Path(QStringLiteral("queue")));
  const QString option = Sandbox.Path(QStringLiteral("elsewhere"));
  EXPECT_EQ(ClientShareDir(option), option + QLatin1Char('/'));
  // ClientShareDir returns an option without creating anything, so ClientFolder has to make both
  // "elsewhere" and the level below it.
  const QString folder = ClientFolder(option + QLatin1Char('/'));
  EXPECT_EQ(folder, option + QStringLiteral("/Clients_V4/"));
  EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(ShareDirectoryTest, ClientFolderThatCannotBeMadeIsEmpty) {
  QFile blocker(Sandbox.Path(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The share directory itself is a plain file here, so it fails before the client folder is
  // tried.
  EXPECT_TRUE(ClientFolder(Sandbox.Path(QStringLiteral("file/"))).isEmpty());
}

TEST_F(ShareDirectoryTest, TheDefaultsLevelsAreMadePrivateAndNeverThroughALink) {
  const QString temp = Sandbox.Path(QStringLiteral("temp/Tovrin"));
  // Sets up the worst start: the temporary directory exists and is open to everyone, and its next
  // level is a link leading elsewhere.
  QDir().mkpath(temp);
  ::chmod(QFile::encodeName(temp).constData(), 0777);
  const QString elsewhere = Sandbox.Path(QStringLiteral("elsewhere"));
  QDir().mkpath(elsewhere);
  ASSERT_TRUE(QFile::link(elsewhere, temp + QStringLiteral("/Tarvo_V2")));

  const QString folder = ClientFolder(ClientShareDir(QString()));
  EXPECT_EQ(folder, temp + QStringLiteral("/Tarvo_V2/Clients_V4/"));
  EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing made through the link";
  struct stat info {};
  // lstat looks at the entry itself; stat would follow a link to a directory and report a
  // directory as well.
  ASSERT_EQ(::lstat(QFile::encodeName(temp + QStringLiteral("/Tarvo_V2")).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  ASSERT_EQ(::stat(QFile::encodeName(temp).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "an own folder open to others is narrowed";
  // A link planted at the client folder's level goes the same way.
  QDir(folder).removeRecursively();
  // QFile::link does not replace an existing entry, so the real folder had to be removed first.
  ASSERT_TRUE(QFile::link(elsewhere, temp + QStringLiteral("/Tarvo_V2/Clients_V4")));
  EXPECT_EQ(ClientFolder(ClientShareDir(QString())), folder);
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

}  // namespace
