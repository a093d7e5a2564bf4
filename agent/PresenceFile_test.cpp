#include "agent/PresenceFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "agent/ClientAgent_testutil.h"
#include "support/L_DirReader.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

class PresenceFileTest : public ::testing::Test {
 protected:
  PresenceFileTest() { QDir().mkpath(Dir); }
  // Every entry of the folder, hidden ones included.
  QStringList Entries() const {
    return QDir(Dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }

  // Declared before Dir, whose initialiser calls Sandbox.Root(); members are built in this order,
  // and the constructor body then finds both ready.
  TestSandbox Sandbox;
  QString Dir = Sandbox.Root() + QStringLiteral("/Clients_V4/");
};

TEST(PresenceFileNameTest, HostAndPortWithoutPathCharacters) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("node7"), QStringLiteral("node7_21000.clt")},
      {QStringLiteral("calc-01.lab"), QStringLiteral("calc-01.lab_21000.clt")},
      {QStringLiteral("../../etc/x"), QStringLiteral(".._.._etc_x_21000.clt")},
      {QStringLiteral("a b\\c"), QStringLiteral("a_b_c_21000.clt")},
  };
  for (const auto& [host, name] : cases) EXPECT_EQ(PresenceFileName(host, 21000), name);
  // Bound to one address, its name tells it from a client on another address and the same port.
  EXPECT_EQ(PresenceFileName(QStringLiteral("node7"), 21000, QStringLiteral("10.0.0.5")),
            QStringLiteral("node7_10.0.0.5_21000.clt"));
}

TEST_F(PresenceFileTest, WriteLeavesOneReadableFileThatTheScanFinds) {
  TPresenceFile presence(Dir, QStringLiteral("node7"), 21003);
  ASSERT_TRUE(presence.Write(QStringLiteral("10.0.0.5"), 21003));
  EXPECT_EQ(Entries(), QStringList{QStringLiteral("node7_21003.clt")});
  const auto file = ReadPresence(presence.Path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->OwnerIP(), QStringLiteral("10.0.0.5"));
  EXPECT_EQ(file->OwnerPort(), 21003);
  EXPECT_EQ(file->FileID(), presence.FileID());

  TDirectoryReader reader;
  reader.SetDirectory(Dir);
  EXPECT_EQ(reader.FilesByExtension(QStringLiteral(".clt")), QStringList{presence.Path()});
}

TEST_F(PresenceFileTest, AnyUserMayReadItWhateverTheUmask) {
  const mode_t before = ::umask(077);
  TPresenceFile presence(Dir, QStringLiteral("node7"), 21003);
  const bool written = presence.Write(QStringLiteral("10.0.0.5"), 21003);
  ::umask(before);
  ASSERT_TRUE(written);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(presence.Path()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, mode_t(0644));
}

TEST_F(PresenceFileTest, RewriteReplacesTheFileWithANewID) {
  TPresenceFile presence(Dir, QStringLiteral("node7"), 21000);
  ASSERT_TRUE(presence.Write(QStringLiteral("10.0.0.5"), 21000));
  const int32_t first = presence.FileID();
  ASSERT_TRUE(presence.Write(QStringLiteral("10.0.0.5"), 21000));
  EXPECT_GT(presence.FileID(), first);
  const auto file = ReadPresence(presence.Path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->FileID(), presence.FileID());
  EXPECT_EQ(Entries().size(), 1);
  presence.Remove();
  EXPECT_TRUE(Entries().isEmpty());
}

TEST_F(PresenceFileTest, FailedWriteKeepsTheOldFile) {
  TPresenceFile presence(Dir, QStringLiteral("node7"), 21000);
  ASSERT_TRUE(presence.Write(QStringLiteral("10.0.0.5"), 21000));
  const int32_t id = presence.FileID();
  // A directory that cannot be removed blocks the temporary name.
  ASSERT_TRUE(QDir().mkpath(Dir + QStringLiteral(".node7_21000.clt.tmp/busy")));
  // QFile::remove cannot delete a directory, so both attempts to open the temporary name fail and
  // Write returns before it touches the target or the ID.
  EXPECT_FALSE(presence.Write(QStringLiteral("10.0.0.6"), 21000));
  EXPECT_EQ(presence.FileID(), id);
  const auto file = ReadPresence(presence.Path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->OwnerIP(), QStringLiteral("10.0.0.5"));
  EXPECT_EQ(file->FileID(), id);
}

TEST_F(PresenceFileTest, MissingFolderFailsWithoutLeavingAnything) {
  TPresenceFile presence(Sandbox.Path(QStringLiteral("absent/")), QStringLiteral("node7"), 21000);
  EXPECT_FALSE(presence.Write(QStringLiteral("10.0.0.5"), 21000));
  // The ID is still the initial 0, as Write sets it after the rename, which is not reached here.
  EXPECT_EQ(presence.FileID(), 0);
}

TEST_F(PresenceFileTest, ALinkPlacedUnderTheTemporaryNameIsNotFollowed) {
  const QString victim = Sandbox.Path(QStringLiteral("victim"));
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
  }
  // The link makes the first NewOnly open fail; Write then removes the link and creates a plain
  // file under that name, so the victim keeps its text.
  ASSERT_TRUE(QFile::link(victim, Dir + QStringLiteral(".node7_21000.clt.tmp")));
  TPresenceFile presence(Dir, QStringLiteral("node7"), 21000);
  ASSERT_TRUE(presence.Write(QStringLiteral("10.0.0.5"), 21000));
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("keep"));
  EXPECT_TRUE(ReadPresence(presence.Path()));
}

}  // namespace
