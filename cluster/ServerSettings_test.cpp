#include "cluster/ServerSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/Exceptions.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestSandbox.h"

namespace {

const QString kKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

class ServerSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { FreeServerSettings(); }

  void StoreString(const QString& name, const QString& value) {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kKey, true));
    key.WriteString(name, value);
  }
  void StoreInteger(const QString& name, int32_t value) {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kKey, true));
    key.WriteInteger(name, value);
  }

  QString DefaultShareDir() { return GetTempDirectory() + QStringLiteral("Tarvo_V2/"); }

  TestSandbox sandbox;
};

TEST_F(ServerSettingsTest, DefaultsWithoutRegistryValues) {
  CreateServerSettings();
  TServerRegistrySettings& settings = ServerSettings();
  const QString share = DefaultShareDir();
  EXPECT_EQ(settings.ShareDir(), share);
  EXPECT_TRUE(DirectoryExists(share));
  EXPECT_EQ(settings.DefaultPortNo(), 20000);
  EXPECT_FALSE(settings.ShareDirStored());

  // The client folder comes into being on the first ClientDir read.
  EXPECT_FALSE(DirectoryExists(share + QStringLiteral("Clients_V4")));
  EXPECT_EQ(settings.ClientDir(), share + QStringLiteral("Clients_V4/"));
  EXPECT_TRUE(DirectoryExists(share + QStringLiteral("Clients_V4")));
}

TEST_F(ServerSettingsTest, PortBelowOneBecomesDefault) {
  for (const int32_t stored : {0, -5}) {
    StoreInteger(QStringLiteral("DefaultPort"), stored);
    CreateServerSettings();
    EXPECT_EQ(ServerSettings().DefaultPortNo(), 20000) << stored;
  }
  StoreInteger(QStringLiteral("DefaultPort"), 31000);
  CreateServerSettings();
  EXPECT_EQ(ServerSettings().DefaultPortNo(), 31000);
}

TEST_F(ServerSettingsTest, ShareDirGetsTrailingDelimiterAndIsCreatedOnRefresh) {
  const QString queue = sandbox.Path(QStringLiteral("Queue"));
  StoreString(QStringLiteral("ShareDir"), queue);
  CreateServerSettings();
  EXPECT_TRUE(ServerSettings().ShareDirStored());
  EXPECT_TRUE(DirectoryExists(queue));
  EXPECT_FALSE(DirectoryExists(queue + QStringLiteral("/Clients_V4")));
  EXPECT_EQ(ServerSettings().ShareDir(), queue + QStringLiteral("/"));
  EXPECT_EQ(ServerSettings().ClientDir(), queue + QStringLiteral("/Clients_V4/"));
  EXPECT_TRUE(DirectoryExists(queue + QStringLiteral("/Clients_V4")));
}

TEST_F(ServerSettingsTest, UncreatableShareDirFallsBackToDefault) {
  const QString blocker = sandbox.Path(QStringLiteral("plain-file"));
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QString unreachable = blocker + QStringLiteral("/Queue/");
  StoreString(QStringLiteral("ShareDir"), unreachable);
  CreateServerSettings();

  EXPECT_EQ(ServerSettings().ShareDir(), DefaultShareDir());
  EXPECT_EQ(ServerSettings().ClientDir(), DefaultShareDir() + QStringLiteral("Clients_V4/"));
}

TEST_F(ServerSettingsTest, ClientDirFollowsUnreachableShareDirToDefault) {
  CreateServerSettings();
  const QString blocker = sandbox.Path(QStringLiteral("plain-file"));
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ServerSettings().SetShareDir(blocker + QStringLiteral("/Queue"));
  EXPECT_EQ(ServerSettings().ClientDir(), DefaultShareDir() + QStringLiteral("Clients_V4/"));
  EXPECT_EQ(ServerSettings().ShareDir(), DefaultShareDir());
}

TEST_F(ServerSettingsTest, WrongTypedValueReachesCaller) {
  StoreString(QStringLiteral("DefaultPort"), QStringLiteral("twenty"));
  EXPECT_THROW(CreateServerSettings(), ERegistryException);

  StoreInteger(QStringLiteral("DefaultPort"), 20001);
  TServerRegistrySettings settings;
  StoreString(QStringLiteral("DefaultPort"), QStringLiteral("twenty"));
  EXPECT_THROW(settings.Refresh(), ERegistryException);
  EXPECT_EQ(settings.DefaultPortNo(), 20001);
}

TEST_F(ServerSettingsTest, WriteStoresWhatRefreshReads) {
  CreateServerSettings();
  const QString queue = sandbox.Path(QStringLiteral("Stored"));
  ServerSettings().SetShareDir(queue);
  ServerSettings().SetDefaultPortNo(24000);
  ServerSettings().Write();

  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(kKey, false));
  EXPECT_EQ(key.ReadString(QStringLiteral("ShareDir")), queue + QStringLiteral("/"));
  EXPECT_EQ(key.ReadInteger(QStringLiteral("DefaultPort")), 24000);

  CreateServerSettings();
  EXPECT_EQ(ServerSettings().ShareDir(), queue + QStringLiteral("/"));
  EXPECT_EQ(ServerSettings().DefaultPortNo(), 24000);
}

}  // namespace
