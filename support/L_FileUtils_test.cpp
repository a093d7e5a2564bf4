/*
 * Runs the file helpers against real files in a TestSandbox and checks both what they return and
 * what is left on disk. The tests of buffered opening run twice, once on the file itself and once
 * through a private copy, and expect the same results. Other groups cover replacing a file by a
 * copy, bounded reading in a folder of mixed entries, and temporary files from creation to the
 * clean-up at program end. The full-disk test starts this executable again in a mount namespace,
 * and an environment variable tells the inner run its role.
 */
#include "support/L_FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "support/L_TempDirStream.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"
#include "tests/common/Unshare.h"

using namespace tovrin;

namespace {

// ASSERT_EQ leaves only this helper when it fails: the test is marked failed but goes on. Mode
// 0444 clears the owner's write bit, which is what FileIsReadOnly goes by, so the result is the
// same for root.
void SetReadOnly(const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path), 0444), 0); }

// Hidden and System are included so that half-made hidden copies, dangling links and FIFOs would
// show up as leftovers. The sort is case-sensitive, so capitals come before small letters in the
// expected lists.
QStringList Entries(const QString& dir) {
  QStringList list =
      QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  list.sort();
  return list;
}

// Turns the expected exception into its text, so that a wrong message and a missing throw both
// fail as a readable comparison. Exceptions of other types pass through and fail the test.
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
  // 0x0003 has both access bits set. 0xFF40 has neither, so only the create-mode rule can make it
  // true; 0x7F00 has neither as well and must not pass for a create mode, although seven of its
  // high bits are set.
  const Case cases[] = {{fmOpenRead, false}, {fmOpenRead | fmShareDenyNone, false},
                        {fmOpenWrite, true}, {fmOpenReadWrite | fmShareExclusive, true},
                        {0x0003, true},      {fmCreate, true},
                        {0xFF40, true},      {0x7F00, false}};
  for (const Case& c : cases) EXPECT_EQ(ModeAsksForWriting(c.mode), c.writing) << c.mode;
}

// The parameter is passed on as UseTempCopy. Sandbox must stay declared before Name, since members
// are initialised in that order and Name asks Sandbox for its path.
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
    // The inner block ends the stream's life, and with it comes the write-back; the content can be
    // checked only after that.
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
  // fmCreate belongs in this list because creating would empty an existing file. The content check
  // after the loop shows that the refusal comes before anything is cut off.
  for (const uint16_t mode : {fmOpenWrite, fmOpenReadWrite, fmCreate})
    EXPECT_EQ(OpenErrorOf([&] { OpenBufferedFile(Name, mode, GetParam()); }),
              QStringLiteral("不能写入档案. 档案 %1 是只读的。").arg(Name))
        << mode;
  EXPECT_EQ(ReadFile(Name), "content");
}

TEST_P(OpenBufferedFileTest, ChangesReachTheFileWhenTheStreamIsFreed) {
  // fmOpenWrite is the harder case: changing one byte in the middle makes the buffer load the
  // block around it, which needs read access that the mode does not ask for.
  for (const uint16_t mode : {fmOpenReadWrite, fmOpenWrite}) {
    WriteFile(Name, "hello world");
    {
      auto stream = OpenBufferedFile(Name, mode, GetParam());
      // Offset 6 is the "w" of "hello world", which becomes "W"; the "!" then goes to offset 11,
      // the end, and the file grows from 11 to 12 bytes.
      stream->SetPosition(6);
      stream->WriteBuffer("W", 1);
      stream->Seek(0, TSeekOrigin::soEnd);
      stream->WriteBuffer("!", 1);
    }
    EXPECT_EQ(ReadFile(Name), "hello World!") << mode;
    // With a temporary copy, destroying the stream must also remove that copy, not only carry its
    // content back.
    EXPECT_EQ(Entries(GetTempDirectory()), QStringList());
  }
}

// Bool() supplies false and true, that is, direct access and the private copy.
INSTANTIATE_TEST_SUITE_P(DirectAndTempCopy, OpenBufferedFileTest, ::testing::Bool());

TEST(FileUtils, CopyFileOverReplacesReadOnlyTargetsButNotUndeletableOnes) {
  TestSandbox sandbox;
  const QString source = sandbox.Path("source"), target = sandbox.Path("target");
  WriteFile(source, "new");
  WriteFile(target, "old");
  SetReadOnly(target);
  // The old target's missing write permission does not matter, because a rename over it needs
  // rights on the directory and not on the file.
  EXPECT_TRUE(CopyFileOver(source, target));
  EXPECT_EQ(ReadFile(target), "new");

  // A non-empty directory cannot be deleted, not even by root.
  const QString folder = sandbox.Path("folder");
  ASSERT_TRUE(QDir().mkpath(folder + "/inner"));
  EXPECT_FALSE(CopyFileOver(source, folder));
  EXPECT_TRUE(QDir(folder + "/inner").exists());

  // The source is checked before the target is touched, so the content from the first copy has to
  // survive this call.
  EXPECT_FALSE(CopyFileOver(sandbox.Path("no-such-source"), target));
  EXPECT_EQ(ReadFile(target), "new");

  // A link at the target is replaced; what it points to stays.
  WriteFile(sandbox.Path("elsewhere"), "kept");
  ASSERT_TRUE(QFile::link(sandbox.Path("elsewhere"), sandbox.Path("link")));
  EXPECT_TRUE(CopyFileOver(source, sandbox.Path("link")));
  EXPECT_EQ(ReadFile(sandbox.Path("link")), "new");
  EXPECT_FALSE(QFileInfo(sandbox.Path("link")).isSymLink());
  EXPECT_EQ(ReadFile(sandbox.Path("elsewhere")), "kept");
  // Nothing half made is left beside the targets.
  EXPECT_EQ(QDir(sandbox.Root()).entryList({".~*"}, QDir::AllEntries | QDir::Hidden),
            QStringList());
}

// A folder that anyone may write into: small regular files beside whatever else can be there.
class ReadSmallRegularFileTest : public ::testing::Test {
 protected:
  // The files of 16 and 17 bytes made below pin the limit as inclusive: exactly kLimit bytes are
  // still read, one more is refused.
  static constexpr int64_t kLimit = 16;

  // A failed assertion in SetUp keeps the test body from running, so the tests can rely on every
  // entry being there. QFile::link takes the target first and the link's name second; "gone" is
  // not created, which makes the last link dangle.
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(Dir));
    WriteFile(Dir + "/good", "presence");
    WriteFile(Dir + "/empty", "");
    WriteFile(Dir + "/at-limit", QByteArray(kLimit, 'a'));
    WriteFile(Dir + "/above-limit", QByteArray(kLimit + 1, 'b'));
    WriteFile(Sandbox.Path("outside"), "outside");
    ASSERT_TRUE(QFile::link(Dir + "/good", Dir + "/link-inside"));
    ASSERT_TRUE(QFile::link(Sandbox.Path("outside"), Dir + "/link-outside"));
    ASSERT_TRUE(QFile::link("/dev/zero", Dir + "/link-zero"));
    ASSERT_TRUE(QFile::link(Dir + "/gone", Dir + "/link-dangling"));
    // Nobody opens this FIFO for writing, so a blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Dir + "/fifo"), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(Dir + "/dir"));
  }

  // Declared before Dir, whose initialiser uses it.
  TestSandbox Sandbox;
  const QString Dir = Sandbox.Path("folder");
};

// Expected is an optional so that the empty file, which gives an empty array, stays distinct from
// a refusal, which gives nullopt.
TEST_F(ReadSmallRegularFileTest, ReadsOnlySmallRegularFilesAndFollowsNoLink) {
  struct Case {
    const char* Path;
    std::optional<QByteArray> Expected;
  };
  const Case cases[] = {
      {"good", "presence"},
      {"empty", ""},
      {"at-limit", QByteArray(kLimit, 'a')},
      {"above-limit", std::nullopt},
      // Links are never followed, not even to a good file in the same folder.
      {"link-inside", std::nullopt},
      {"link-outside", std::nullopt},
      {"link-zero", std::nullopt},
      {"link-dangling", std::nullopt},
      {"fifo", std::nullopt},  // must not wait for a writer
      {"dir", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadSmallRegularFile(Dir + "/" + c.Path, kLimit), c.Expected) << c.Path;
  // A device reached by its own name and not through a link. Reading it gives zero bytes, just
  // like "empty", so only the check of the file type can tell the two apart.
  EXPECT_EQ(ReadSmallRegularFile("/dev/null", kLimit), std::nullopt);
}

TEST_F(ReadSmallRegularFileTest, AFileThatCannotBeOpenedIsNotRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  ASSERT_EQ(::chmod(QFile::encodeName(Dir + "/good"), 0), 0);
  EXPECT_EQ(ReadSmallRegularFile(Dir + "/good", kLimit), std::nullopt);
}

// A share directory on a small file system of its own, made in a mount namespace of the test's
// own: the host's mounts never change. The test runs itself again inside it.
const char* const kFullDiskVariable = "TOVRIN_FULL_DISK_DIR";
// Chosen between the two contents used below: 100 KiB fits on the file system, 300 KiB does not.
constexpr int64_t kFullDiskBytes = 256 * 1024;

// The values repeat every 251 bytes, a length that divides no power-of-two block size, so a lost
// or shifted block changes the content. Seed 1 starts 1, 8, 15; another seed gives different bytes
// at each offset.
QByteArray Pattern(int size, int seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

// Plays two parts. Without the variable it sets up the namespace and runs itself inside it; with
// the variable it does the real checks on the directory named there.
TEST(FileUtilsFullDisk, ReplacingAFileThatNoLongerFitsLeavesItIntact) {
  const QString shareDir = EnvironmentVariable(kFullDiskVariable);
  if (shareDir.isEmpty()) {
    TestSandbox sandbox;
    // The command becomes: mount -t tmpfs -o size=262144 tmpfs "$TOVRIN_FULL_DISK_DIR". The path
    // is taken from the environment and not pasted into the text, so special characters in it do
    // no harm to the quoting.
    TUnshare ns{{"-m", "--propagation", "private"},
                QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$%2\"")
                    .arg(kFullDiskBytes)
                    .arg(QString::fromLatin1(kFullDiskVariable)),
                {}};
    ns.Added.insert(QString::fromLatin1(kFullDiskVariable), sandbox.Path("share"));
    // The mount point has to exist before the command can mount on it.
    ASSERT_TRUE(QDir().mkpath(sandbox.Path("share")));
    const QStringList prefix = UnsharePrefix(ns);
    if (prefix.isEmpty()) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    const TUnsharedRun inside = RunUnshared(
        prefix, ns, QCoreApplication::applicationFilePath(),
        {"--gtest_filter=FileUtilsFullDisk.ReplacingAFileThatNoLongerFitsLeavesItIntact"}, 110000);
    // Exit code 0 is not enough: a run that skips the test or whose filter matches nothing also
    // ends with 0. The line counting one passed test proves that the inner checks ran.
    EXPECT_TRUE(inside.Finished && inside.ExitCode == 0 &&
                inside.Output.contains("[  PASSED  ] 1 test"))
        << inside.Output.toStdString();
    return;
  }

  // Inside: the share directory is the small file system, the temporary directory is not.
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(QFile::encodeName(shareDir), &fs), 0);
  // Total size is blocks times fragment size. If the mount had not taken effect, the directory
  // would lie on the larger host disk and the writes below would not run out of space.
  ASSERT_LE(int64_t(fs.f_blocks) * int64_t(fs.f_frsize), kFullDiskBytes);
  TestSandbox sandbox;
  const QString named = shareDir + "/client.clt";
  const QByteArray original = Pattern(100 * 1024, 1);
  const QByteArray changed = Pattern(300 * 1024, 2);  // does not fit, not even in its place
  WriteFile(named, original);

  // Covers both ways to finish: an explicit Close reports the failed write-back, while plain
  // destruction swallows it. The named file must come through both unharmed.
  for (const bool explicitClose : {true, false}) {
    auto stream = OpenBufferedFile(named, fmOpenReadWrite, true);
    stream->WriteBuffer(changed.constData(), int32_t(changed.size()));
    if (explicitClose) {
      stream->Flush();  // into the copy, which has room
      // The cast holds because the stream was opened with UseTempCopy true. Flush has to come
      // first, so that the buffered bytes are in the copy when Close carries it back.
      EXPECT_THROW(static_cast<TTempDirStream*>(stream->Stream())->Close(), EWriteError);
    }
    stream.reset();  // silently
    EXPECT_EQ(ReadFile(named), original) << explicitClose;
    EXPECT_EQ(Entries(shareDir), QStringList{"client.clt"}) << explicitClose;
  }
  EXPECT_EQ(Entries(GetTempDirectory()), QStringList());

  const QString big = sandbox.Path("big"), small = sandbox.Path("small");
  WriteFile(big, changed);
  // The same shortage without a stream: here the failure arrives as false, and the partial copy
  // beside the target must be gone again.
  EXPECT_FALSE(CopyFileOver(big, named));
  EXPECT_EQ(ReadFile(named), original);
  EXPECT_EQ(Entries(shareDir), QStringList{"client.clt"});
  // What fits still replaces it.
  WriteFile(small, Pattern(10 * 1024, 3));
  // 10 KiB beside the existing 100 KiB stays well below 256 KiB, so old and new file can exist
  // together until the rename.
  EXPECT_TRUE(CopyFileOver(small, named));
  EXPECT_EQ(ReadFile(named), ReadFile(small));
}

TEST(FileUtils, CreateTempFileNameMakesNewEmptyFilesInTheTemporaryDirectory) {
  TestSandbox sandbox;
  const QString first = CreateTempFileName("tv"), second = CreateTempFileName("tv");
  ASSERT_FALSE(first.isEmpty());
  EXPECT_NE(first, second);
  for (const QString& name : {first, second}) {
    // The prefix follows GetTempDirectory() directly, which relies on that path ending in a
    // separator.
    EXPECT_TRUE(name.startsWith(GetTempDirectory() + "tv")) << name.toStdString();
    EXPECT_EQ(ReadFile(name), "");
  }
  // The slash turns the prefix into a folder that does not exist, so the system refuses the file
  // and the result is empty text, not an exception.
  EXPECT_EQ(CreateTempFileName("no-such-folder/"), QString());

  DeleteTempFile(first);
  EXPECT_FALSE(QFile::exists(first));

  WriteFile(sandbox.Path("blocker"), "");
  // TEMP now names a regular file, under which no directory can be made. The cache must be reset
  // as well, or the directory found earlier would still be used.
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
    // One level only: "sub" still holds b.txt and "deeper", hence 2. With recursion "sub" itself
    // is gone, and listing a missing directory gives 0.
    EXPECT_EQ(Entries(dir + "/sub").size(), recursive ? 0 : 2);
    EXPECT_EQ(ReadFile(sandbox.Path("elsewhere/keep.txt")), "k");
  }
}

TEST(FileUtils, RemoveTempDirectoryRemovesOnlyWhatThisRunMade) {
  TestSandbox sandbox;
  const QString temp = GetTempDirectory();
  // Only this file enters the process's record. Those written with WriteFile below do not, and so
  // stand for files of others.
  const QString mine = CreateTempFileName("");
  // Another running instance's copy, and the default share directory with its client folder.
  WriteFile(temp + "other-instance", "busy");
  ASSERT_TRUE(QDir().mkpath(temp + "Tarvo_V2/Clients_V4"));
  WriteFile(temp + "Tarvo_V2/Clients_V4/x.clt", "client");

  RemoveTempDirectory();
  EXPECT_FALSE(QFile::exists(mine));
  // The directory stays because it is not empty, yet its cached path is cleared all the same.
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
  // The first removal cleared the cache and nothing has asked for the directory since, so this run
  // counts as not having used it, even though it exists and is empty.
  RemoveTempDirectory();
  EXPECT_TRUE(QDir(temp).exists());
}

}  // namespace
