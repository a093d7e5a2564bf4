/*
 * Runs the checked reader and the atomic writer on real files in a sandbox, with the modes, links
 * and owners that the rules tell apart. Most tests go through Refusal, which turns the exception
 * into text, so a refusal is compared by its exact reason and not just by the fact that it
 * happened. The fixture's own folder and files satisfy the rules by default; a test then departs
 * from them in the point it is about.
 */
#include "platform/CheckedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

class CheckedFileTest : public ::testing::Test {
 protected:
  // A file as a user writes it for himself: 0644 in a 0700 folder.
  QString File(const QString& name, const QByteArray& content = "key\n", mode_t mode = 0644) {
    // The mode is set after writing, so the umask has no say in it.
    const QString path = Folder + "/" + name;
    WriteFile(path, content);
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
  }
  // Gives the refusal's text, or "<read>" when the file was accepted; exceptions of other types
  // pass through and fail the test.
  static QString Refusal(const QString& path, const TFileRules& rules = {}) {
    try {
      ReadCheckedFile(path, rules);
    } catch (const ECheckedFileError& e) {
      return e.Message();
    }
    return QStringLiteral("<read>");
  }
  // Uses lstat so that a link shows as a link and not as the file it points to.
  static mode_t Mode(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
  }

  TestSandbox Sandbox;
  // Initialized by calling Sandbox, so it must stay declared after it: members are initialized in
  // order of declaration.
  QString Folder = [this] {
    const QString folder = Sandbox.Path("keys");
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
  }();
};

TEST_F(CheckedFileTest, ReadsAFileOnlyItsOwnerCouldHaveWritten) {
  EXPECT_EQ(ReadCheckedFile(File("console.pub")), "key\n");
  EXPECT_EQ(ReadCheckedFile(File("console.key", "secret", 0600), {TFileSecrecy::Secret, 64}),
            "secret");
}

TEST_F(CheckedFileTest, RefusesEveryFileAnotherUserCouldPlantOrChange) {
  const TFileRules secret{TFileSecrecy::Secret, 1024};
  // Make prepares the file and returns its path. It runs in the loop below, not while the table is
  // built.
  struct Case {
    const char* Name;
    std::function<QString()> Make;
    TFileRules Rules;
    const char* Reason;
  };
  const std::vector<Case> cases = {
      {"world-writable",
       [&] { return File("a.pub", "k", 0666); },
       {},
       "is writable by group or others (mode 0666)"},
      {"group-writable",
       [&] { return File("b.pub", "k", 0664); },
       {},
       "is writable by group or others (mode 0664)"},
      {"secret readable by group", [&] { return File("c.key", "k", 0640); }, secret,
       "is readable or writable by group or others (mode 0640; use 0600)"},
      {"another user's",
       [&] {
         const QString path = File("d.pub");
         // Giving a file to another user takes root's privileges, so this case needs them to
         // succeed.
         EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 12345, 12345), 0);
         return path;
       },
       {},
       "is owned by another user"},
      {"a link to a good file",
       [&] {
         const QString path = Folder + "/e.pub";
         // The target would pass by itself; the refusal comes from O_NOFOLLOW, which makes the
         // open fail with ELOOP.
         QFile::link(File("target.pub"), path);
         return path;
       },
       {},
       "is a symbolic link"},
      {"a folder",
       [&] {
         // A folder can be opened for reading, so it is the file type from fstat that refuses it.
         QDir().mkpath(Folder + "/f.pub");
         return Folder + "/f.pub";
       },
       {},
       "is not a regular file"},
      {"too large",
       [&] { return File("g.pub", QByteArray(2000, 'k')); },
       {TFileSecrecy::Shared, 1999},
       "is larger than 1999 bytes"},
      {"in a folder others can write to",
       [&] {
         // The file in it keeps to the rules; the folder's write bit for others is what counts.
         const QString open = Sandbox.Path("open");
         QDir().mkpath(open);
         ::chmod(QFile::encodeName(open).constData(), 0777);
         WriteFile(open + "/h.pub", "k");
         return open + "/h.pub";
       },
       {},
       "is in a folder that others can write to"},
      {"a second name of a good file",
       [&] {
         const QString path = Folder + "/i.pub";
         // Raises the link count to 2, and the second name is refused although it lies in the same
         // well-kept folder.
         EXPECT_EQ(::link(QFile::encodeName(File("target2.pub")).constData(),
                          QFile::encodeName(path).constData()),
                   0);
         return path;
       },
       {},
       "has more than one name (hard links)"},
      {"missing", [&] { return Folder + "/none.pub"; }, {}, "No such file or directory"},
      {"in a missing folder",
       [&] { return Folder + "/none/j.pub"; },
       {},
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    const QString path = c.Make();
    EXPECT_EQ(Refusal(path, c.Rules), path + ": " + c.Reason) << c.Name;
  }
}

TEST_F(CheckedFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const QString path = Folder + "/console.key";
  // Mode 0600 meets the rule for secrets, which leaves the file type as the only reason to refuse.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  // Opened without O_NONBLOCK, this would block until a writer comes: the test would hang.
  EXPECT_EQ(Refusal(path, {TFileSecrecy::Secret, 64}), path + ": is not a regular file");
}

TEST_F(CheckedFileTest, TakesSystemdsReadOnlyCredentialsOnlyInTheirFolder) {
  const QString credentials = Sandbox.Path("credentials");
  QDir().mkpath(credentials);
  WriteFile(credentials + "/client.key", "secret");
  // systemd's copy: root's, read-only, readable by the service through an ACL (the group bits).
  ::chmod(QFile::encodeName(credentials + "/client.key").constData(), 0440);
  // Same content and mode as the credential, so the folder alone decides between the two.
  const QString elsewhere = File("client.key", "secret", 0440);
  const TFileRules secret{TFileSecrecy::Secret, 64};
  // Without the variable the ordinary rules hold, and the group's read bit is too much for a
  // secret.
  EXPECT_NE(Refusal(credentials + "/client.key", secret), "<read>");
  // The variable is read anew at each check, so it takes effect for the next call.
  Sandbox.SetEnv("CREDENTIALS_DIRECTORY", credentials);
  EXPECT_EQ(ReadCheckedFile(credentials + "/client.key", secret), "secret");
  EXPECT_EQ(Refusal(elsewhere, secret),
            elsewhere + ": is readable or writable by group or others (mode 0440; use 0600)");
  ::chmod(QFile::encodeName(credentials + "/client.key").constData(), 0640);
  // The owner's write bit is enough: 0640 & 0222 leaves 0200, which is not 0.
  EXPECT_EQ(Refusal(credentials + "/client.key", secret),
            credentials + "/client.key: is a credential that can be written to (mode 0640)");
}

TEST_F(CheckedFileTest, WritesAtomicallyReplacingALinkInsteadOfFollowingIt) {
  const QString target = File("target", "theirs");
  const QString path = Folder + "/known";
  QFile::link(target, path);
  // With no umask to narrow it, the 0600 checked below comes from the writer itself. The umask
  // belongs to the whole process, so it is put back right after the call.
  const mode_t old = ::umask(0);
  WriteFileAtomically(path, "ours\n");
  ::umask(old);
  // The rename replaced the link, so the file it pointed to keeps its content.
  EXPECT_EQ(ReadFile(target), "theirs");
  EXPECT_TRUE(S_ISREG(Mode(path)));
  EXPECT_EQ(Mode(path) & 07777, 0600u);
  EXPECT_EQ(ReadCheckedFile(path), "ours\n");
  // The two are `target` and `known`; a forgotten temporary would be a third name beginning with
  // "known.".
  EXPECT_EQ(QDir(Folder).entryList(QDir::Files | QDir::System).size(), 2) << "no temporary left";
}

}  // namespace
