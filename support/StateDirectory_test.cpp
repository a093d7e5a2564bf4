/*
 * Checks where the state folder is placed, how it is protected, how its files are named and that
 * its locks exclude each other. Every test works in a sandbox, whose environment decides the
 * folder, and looks at the real modes and links on disk.
 */
#include "support/StateDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>

#include "platform/Exceptions.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

mode_t ModeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each case has its own sandbox, so a folder made for one cannot satisfy the next. In the last
// case only the first of the two service folders counts, and it gets no "tovrin" appended.
TEST(StateDirectoryTest, FollowsTheServiceThenXdgThenHome) {
  struct TCase {
    std::optional<QString> Service, Xdg;
    QString Expected;  // relative to the sandbox
  };
  const TCase cases[] = {
      {std::nullopt, std::nullopt, "home/.local/state/tovrin/"},
      {std::nullopt, QString("relative"), "home/.local/state/tovrin/"},
      {std::nullopt, QString("@/xdg"), "xdg/tovrin/"},
      {QString("@/service:@/other"), QString("@/xdg"), "service/"},
  };
  for (const TCase& c : cases) {
    TestSandbox sandbox;
    // Puts the sandbox's root in place of "@", as it is not known when the table is built. An
    // empty optional stays empty and unsets the variable.
    auto resolve = [&](const std::optional<QString>& v) -> std::optional<QString> {
      if (!v) return v;
      return QString(*v).replace("@", sandbox.Root());
    };
    sandbox.SetEnv("STATE_DIRECTORY", resolve(c.Service));
    sandbox.SetEnv("XDG_STATE_HOME", resolve(c.Xdg));
    EXPECT_EQ(StateDirectory(), sandbox.Path(c.Expected)) << c.Expected.toStdString();
    EXPECT_EQ(ModeOf(sandbox.Path(c.Expected)), 0700u);
  }
}

TEST(StateDirectoryTest, NarrowsAnOpenFolderAndRefusesALink) {
  TestSandbox sandbox;
  QDir().mkpath(sandbox.Path("state/tovrin"));
  ::chmod(QFile::encodeName(sandbox.Path("state/tovrin")).constData(), 0755);
  EXPECT_EQ(StateDirectory(), sandbox.Path("state/tovrin/"));
  EXPECT_EQ(ModeOf(sandbox.Path("state/tovrin")), 0700u);

  QDir().mkpath(sandbox.Path("elsewhere"));
  sandbox.SetEnv("XDG_STATE_HOME", sandbox.Path("linked"));
  QDir().mkpath(sandbox.Path("linked"));
  // The link stands at the last level, exactly where the state folder would be; its parent is a
  // real directory.
  QFile::link(sandbox.Path("elsewhere"), sandbox.Path("linked/tovrin"));
  EXPECT_THROW(StateDirectory(), EFCreateError);
  EXPECT_FALSE(QDir(sandbox.Path("elsewhere")).exists("x"));
}

TEST(StateDirectoryTest, OneFileNamePerShareDirectory) {
  TestSandbox sandbox;
  EXPECT_EQ(ShareDirHash("/srv/q"), ShareDirHash("/srv/q/"));
  EXPECT_EQ(ShareDirHash("/srv/q"), ShareDirHash("/srv//x/../q"));
  EXPECT_NE(ShareDirHash("/srv/q"), ShareDirHash("/srv/r"));
  // The share path cleans to "/etc/". Neither its slashes nor its dots may reach the file name, or
  // the file would land outside the state folder.
  const QString name = StateFileName("history", "/srv/q/../../etc/", "sqlite");
  EXPECT_EQ(QFileInfo(name).path() + "/", StateDirectory());
  EXPECT_TRUE(QFileInfo(name).fileName().contains(QRegularExpression("^history-[0-9a-f]{16}\\.sqlite$")));
}

TEST(StateDirectoryTest, ALockExcludesASecondHolderUntilReleased) {
  TestSandbox sandbox;
  const QString file = StateFileName("history", "/srv/q", "lock");
  {
    TStateLock first(file);
    ASSERT_TRUE(first.Held());
    EXPECT_EQ(ModeOf(file), 0600u);
    // Each lock opens the file for itself, and flock treats separate opens as rivals even within
    // one process.
    TStateLock second(file);
    EXPECT_FALSE(second.Held());
    TStateLock other(StateFileName("history", "/srv/r", "lock"));
    EXPECT_TRUE(other.Held());
  }
  // The block above has ended and released the first lock. The lock file still exists, so this
  // also shows that a leftover file does not block.
  TStateLock again(file);
  EXPECT_TRUE(again.Held());

  const QString linked = StateDirectory() + "linked.lock";
  // The link's target does not exist. An open that followed the link would create it, which the
  // last check rules out.
  QFile::link(sandbox.Path("target"), linked);
  EXPECT_FALSE(TStateLock(linked).Held());
  EXPECT_FALSE(QFile::exists(sandbox.Path("target")));
}

}  // namespace
