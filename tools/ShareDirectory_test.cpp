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

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

// The sandbox, with this process standing in for the console where the console's own settings
// object is asked.
class ShareDirectoryTest : public ::testing::Test {
 protected:
  ~ShareDirectoryTest() override { SetProgramFile(FRealProgramFile); }

  // What the console itself takes as its share directory.
  QString ConsoleShareDir() {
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
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The client only reads the console's settings.
  EXPECT_FALSE(TRegistryKey().OpenKey(kSettingsKey, false));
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
  StoreShareDir(Sandbox.Path(QStringLiteral("file/queue")));
  EXPECT_EQ(ClientShareDir(QString()), ConsoleDefaultShareDir());
  EXPECT_EQ(ClientShareDir(QString()), ConsoleShareDir());
}

TEST_F(ShareDirectoryTest, OptionWinsAndTheClientFolderIsMade) {
  StoreShareDir(Sandbox.Path(QStringLiteral("queue")));
  const QString option = Sandbox.Path(QStringLiteral("elsewhere"));
  EXPECT_EQ(ClientShareDir(option), option + QLatin1Char('/'));
  const QString folder = ClientFolder(option + QLatin1Char('/'));
  EXPECT_EQ(folder, option + QStringLiteral("/Clients_V4/"));
  EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(ShareDirectoryTest, ClientFolderThatCannotBeMadeIsEmpty) {
  QFile blocker(Sandbox.Path(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_TRUE(ClientFolder(Sandbox.Path(QStringLiteral("file/"))).isEmpty());
}

}  // namespace
