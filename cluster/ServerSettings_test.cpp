#include "cluster/ServerSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "cluster/TuningSettings.h"
#include "platform/Exceptions.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

const QString kKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

// The settings object outlives a single test, so TearDown releases it; otherwise the next test
// could meet values and paths of a sandbox that is gone. An ASSERT inside the Store helpers ends
// just the helper, though the test still counts as failed.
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

  // The settings file as a user may type it.
  void StoreLines(const QByteArray& lines) {
    ASSERT_TRUE(QDir().mkpath(sandbox.Path(QStringLiteral("config/quelb"))));
    // This is where the key used above ends up on disk: its last part, "ServerSettings", is the
    // section and the parts before it give folder and file name.
    QFile file(sandbox.Path(QStringLiteral("config/quelb/Tarvo_V2.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is closed when the helper returns, so the text is on disk before the settings are
    // created.
    file.write("[ServerSettings]\n" + lines);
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
  EXPECT_EQ(settings.DropAfterMissedTicks(), 2);
  EXPECT_TRUE(settings.CommandKeyFile().isEmpty());
  EXPECT_FALSE(settings.RequireSignedAnswers());
  EXPECT_TRUE(settings.ServeLoopbackRead());
  EXPECT_FALSE(settings.ShareDirStored());

  // The client folder comes into being on the first ClientDir read.
  EXPECT_FALSE(DirectoryExists(share + QStringLiteral("Clients_V4")));
  EXPECT_EQ(settings.ClientDir(), share + QStringLiteral("Clients_V4/"));
  EXPECT_TRUE(DirectoryExists(share + QStringLiteral("Clients_V4")));
}

TEST_F(ServerSettingsTest, SignatureValuesAreRead) {
  StoreString(QStringLiteral("CommandKeyFile"), QStringLiteral("/etc/tovrin/console, main.key"));
  StoreInteger(QStringLiteral("RequireSignedAnswers"), 1);
  StoreInteger(QStringLiteral("ServeLoopbackRead"), 0);
  CreateServerSettings();
  EXPECT_EQ(ServerSettings().CommandKeyFile(), QStringLiteral("/etc/tovrin/console, main.key"));
  EXPECT_TRUE(ServerSettings().RequireSignedAnswers());
  EXPECT_FALSE(ServerSettings().ServeLoopbackRead());
}

TEST_F(ServerSettingsTest, TuningNumbersAboveTheirRangeGiveTheMaximumBelowItTheDefault) {
  CreateServerSettings();
  EXPECT_EQ(ServerSettings().SendBytesPerDrain(), 131072);
  const auto read = [](const QString& key) {
    TServerRegistrySettings& s = ServerSettings();
    return key == "DefaultPort"            ? s.DefaultPortNo()
           : key == "DropAfterMissedTicks" ? s.DropAfterMissedTicks()
                                           : s.SendBytesPerDrain();
  };
  const struct {
    const char* key;
    int32_t stored;
    int32_t read;
    const char* line;  // on standard error; empty: none
  } cases[] = {
      {"DefaultPort", 31000, 31000, ""},
      {"DefaultPort", 0, 20000,
       "The setting DefaultPort=0 is below its range (1 to 65526); 20000 is used."},
      {"DefaultPort", 65530, 65526,
       "The setting DefaultPort=65530 is above its range (1 to 65526); 65526 is used."},
      {"DropAfterMissedTicks", 1, 1, ""},
      {"DropAfterMissedTicks", -3, 2,
       "The setting DropAfterMissedTicks=-3 is below its range (1 to 60); 2 is used."},
      {"DropAfterMissedTicks", 2147483647, 60,
       "The setting DropAfterMissedTicks=2147483647 is above its range (1 to 60); 60 is used."},
      {"SendBytesPerDrain", 8192, 8192, ""},
      {"SendBytesPerDrain", 8191, 131072,
       "The setting SendBytesPerDrain=8191 is below its range (8192 to 16777216); 131072 is used."},
      {"SendBytesPerDrain", 2147483647, 16777216,
       "The setting SendBytesPerDrain=2147483647 is above its range (8192 to 16777216); 16777216 "
       "is used."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.stored));
    StoreInteger(QLatin1String(c.key), c.stored);
    ::testing::internal::CaptureStderr();
    CreateServerSettings();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(QLatin1String(c.key)), c.read);
    EXPECT_EQ(logged, *c.line ? std::string(c.line) + "\n" : std::string());
    StoreInteger(QLatin1String(c.key), TuningRange(QLatin1String(c.key))->Default);
  }
}

TEST_F(ServerSettingsTest, RetrySettingsFollowTheirRanges) {
  CreateServerSettings();
  EXPECT_EQ(ServerSettings().RetryAfterMs(), 1000);
  EXPECT_EQ(ServerSettings().RetriesPerTick(), 3);
  EXPECT_EQ(ServerSettings().SilentRetriesPerTick(), 3);
  const auto read = [](const QByteArray& key) {
    TServerRegistrySettings& s = ServerSettings();
    return key == "RetryAfterMs"     ? s.RetryAfterMs()
           : key == "RetriesPerTick" ? s.RetriesPerTick()
                                     : s.SilentRetriesPerTick();
  };
  const struct {
    const char* value;
    int32_t stored;
    int32_t read;
  } cases[] = {{"RetryAfterMs", 250, 250},      {"RetryAfterMs", 99, 1000},
               {"RetryAfterMs", -5, 1000},      {"RetryAfterMs", 20000, 10000},
               {"RetriesPerTick", 0, 0},        {"RetriesPerTick", 7, 7},
               {"RetriesPerTick", -1, 3},       {"RetriesPerTick", 11, 10},
               {"SilentRetriesPerTick", 1, 1},  {"SilentRetriesPerTick", 0, 0},
               {"SilentRetriesPerTick", -1, 3}, {"SilentRetriesPerTick", 11, 10}};
  for (const auto& c : cases) {
    StoreInteger(QString::fromLatin1(c.value), c.stored);
    CreateServerSettings();
    EXPECT_EQ(read(QByteArray(c.value)), c.read) << c.value << " " << c.stored;
  }
}

TEST_F(ServerSettingsTest, ShareDirGetsTrailingDelimiterAndIsCreatedOnRefresh) {
  // Stored without a trailing delimiter, which the getters below must add.
  const QString queue = sandbox.Path(QStringLiteral("Queue"));
  StoreString(QStringLiteral("ShareDir"), queue);
  CreateServerSettings();
  EXPECT_TRUE(ServerSettings().ShareDirStored());
  EXPECT_TRUE(DirectoryExists(queue));
  // Creating the settings makes the share directory alone; the folder inside it has to wait for
  // the ClientDir call.
  EXPECT_FALSE(DirectoryExists(queue + QStringLiteral("/Clients_V4")));
  EXPECT_EQ(ServerSettings().ShareDir(), queue + QStringLiteral("/"));
  EXPECT_EQ(ServerSettings().ClientDir(), queue + QStringLiteral("/Clients_V4/"));
  EXPECT_TRUE(DirectoryExists(queue + QStringLiteral("/Clients_V4")));
}

TEST_F(ServerSettingsTest, ShareDirTypedIntoTheFileIsTakenAsTyped) {
  // Commas, semicolons and quotes can have a meaning of their own in ini files; here they are
  // plain parts of a directory name. The port on the next line shows that reading goes on
  // correctly after such a value.
  for (const QString& name : {QStringLiteral("queue,jobs"), QStringLiteral("a, b"),
                              QStringLiteral("x;y"), QStringLiteral("it's \"here\"")}) {
    const QString queue = sandbox.Path(name);
    StoreLines("ShareDir=" + queue.toUtf8() + "\nDefaultPort=20002\n");
    CreateServerSettings();
    EXPECT_EQ(ServerSettings().ShareDir(), queue + QStringLiteral("/"));
    EXPECT_EQ(ServerSettings().ClientDir(), queue + QStringLiteral("/Clients_V4/"));
    EXPECT_EQ(ServerSettings().DefaultPortNo(), 20002);
  }
}

// The control-character cases use absolute paths, so the character is the one reason to refuse
// them. The file holds the escape as typed, a backslash and an "n"; reading turns it into a line
// break, and the message must show it escaped again. The last case is U+2028, a line separator
// that does not count as a control character.
TEST_F(ServerSettingsTest, AnEmptyRelativeOrControlShareDirGivesTheDefault) {
  // Each file has another size, so that the settings class sees that it changed.
  const struct {
    QByteArray stored;  // as the file holds it
    QString shown;      // in the message; empty: no message
  } cases[] = {
      {"", QString()},
      {"relative/queue", QStringLiteral("relative/queue")},
      {sandbox.Path("a\\nb").toUtf8(), sandbox.Path("a\\nb")},
      {sandbox.Path("aa\\tb").toUtf8(), sandbox.Path("aa\\tb")},
      {sandbox.Path("aaa\\x0001b").toUtf8(), sandbox.Path("aaa\\x01b")},
      {sandbox
           .Path("aaaa\xe2\x80\xa8"
                 "b")
           .toUtf8(),
       sandbox.Path("aaaa\\u2028b")},
  };
  for (const auto& c : cases) {
    StoreLines("ShareDir=" + c.stored + "\n");
    ::testing::internal::CaptureStderr();
    // The refusal is printed while the object is being built, so the capture has to surround this
    // call.
    CreateServerSettings();
    const QString error = QString::fromStdString(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(ServerSettings().ShareDir(), DefaultShareDir()) << c.stored.toStdString();
    if (c.shown.isEmpty())
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    else
      EXPECT_TRUE(error.contains(QStringLiteral("\"%1\"").arg(c.shown))) << error.toStdString();
  }
  // A relative value must be refused before anything is made from it, or the folder would appear
  // in the working directory.
  EXPECT_FALSE(QDir(QStringLiteral("relative")).exists());
}

// A link to another directory is put where the default share directory belongs, and later one
// where its client folder belongs. Both must end up as real directories, with nothing made in the
// link's target.
TEST_F(ServerSettingsTest, LinksPlantedForTheDefaultShareDirAreNotFollowed) {
  const QString share = DefaultShareDir();
  const QString elsewhere = sandbox.Path(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QFile::link(elsewhere, ExcludeTrailingPathDelimiter(share)));
  CreateServerSettings();
  EXPECT_EQ(ServerSettings().ShareDir(), share);
  struct stat info {};
  // lstat looks at the entry itself, where stat would follow a link and report a directory in
  // either case. The trailing delimiter has to go, since a path ending in one is resolved through
  // the link.
  ASSERT_EQ(::lstat(QFile::encodeName(ExcludeTrailingPathDelimiter(share)).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The client folder does not exist yet, as nothing has called ClientDir, so its name is still
  // free for the link.
  ASSERT_TRUE(QFile::link(elsewhere, share + QStringLiteral("Clients_V4")));
  EXPECT_EQ(ServerSettings().ClientDir(), share + QStringLiteral("Clients_V4/"));
  ASSERT_EQ(::lstat(QFile::encodeName(share + QStringLiteral("Clients_V4")).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(ServerSettingsTest, UncreatableShareDirFallsBackToDefault) {
  const QString blocker = sandbox.Path(QStringLiteral("plain-file"));
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // A path below a plain file cannot be created whatever rights the test runs with, which a
  // write-protected directory would not ensure.
  const QString unreachable = blocker + QStringLiteral("/Queue/");
  StoreString(QStringLiteral("ShareDir"), unreachable);
  CreateServerSettings();

  // The failure stayed silent while the object was built; it is this call that tries again and
  // switches to the default.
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
  // ClientDir is asked before ShareDir, so it has to find the way to the default by itself. The
  // line after it shows that the share directory has moved along.
  EXPECT_EQ(ServerSettings().ClientDir(), DefaultShareDir() + QStringLiteral("Clients_V4/"));
  EXPECT_EQ(ServerSettings().ShareDir(), DefaultShareDir());
}

TEST_F(ServerSettingsTest, WrongTypedValueReachesCaller) {
  StoreString(QStringLiteral("DefaultPort"), QStringLiteral("twenty"));
  EXPECT_THROW(CreateServerSettings(), ERegistryException);

  StoreInteger(QStringLiteral("DefaultPort"), 20001);
  // A local object, because the failed creation above left no process-wide one and this part needs
  // settings that were once read well.
  TServerRegistrySettings settings;
  StoreString(QStringLiteral("DefaultPort"), QStringLiteral("twenty"));
  EXPECT_THROW(settings.Refresh(), ERegistryException);
  // The exception comes before the assignment, so the port from the first reading stays.
  EXPECT_EQ(settings.DefaultPortNo(), 20001);
}

TEST_F(ServerSettingsTest, WriteStoresWhatRefreshReads) {
  CreateServerSettings();
  const QString queue = sandbox.Path(QStringLiteral("Stored"));
  ServerSettings().SetShareDir(queue);
  ServerSettings().SetDefaultPortNo(24000);
  ServerSettings().Write();

  TRegistryKey key;
  // Opened without asking for creation, and read directly, so the check of what Write stored does
  // not depend on Refresh.
  ASSERT_TRUE(key.OpenKey(kKey, false));
  EXPECT_EQ(key.ReadString(QStringLiteral("ShareDir")), queue + QStringLiteral("/"));
  EXPECT_EQ(key.ReadInteger(QStringLiteral("DefaultPort")), 24000);

  // A new object has to take both values from the key; the old one would merely repeat what was
  // set on it.
  CreateServerSettings();
  EXPECT_EQ(ServerSettings().ShareDir(), queue + QStringLiteral("/"));
  EXPECT_EQ(ServerSettings().DefaultPortNo(), 24000);
}

}  // namespace
