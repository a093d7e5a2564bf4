#include "support/L_TempDirStream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "support/ProgramDirectories.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Reads the whole stream from the start, whatever its position on entry, and leaves it positioned
// at the end.
QByteArray ReadStream(TStream& stream) {
  QByteArray bytes(static_cast<qsizetype>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Only the permission bits, without the file type. A path that cannot be examined gives 0, which
// matches none of the modes expected here.
mode_t ModeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Hidden and system entries are listed too, so a leftover with a dot name or a FIFO would show up.
// A missing directory gives an empty list.
QStringList Entries(const QString& dir) {
  QStringList list =
      QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  list.sort();
  return list;
}

// Runs the action and returns the message of an E it throws. An exception of another type passes
// through and fails the test; the marker text stands for no exception.
template <class E, class F>
QString ErrorOf(F action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return QStringLiteral("<no error>");
}

class TempDirStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(Dir)); }

  // Must stay declared before Dir and Name, whose initializers use it in declaration order.
  TestSandbox Sandbox;
  const QString Dir = Sandbox.Path("share");
  const QString Name = Dir + "/client.clt";
};

TEST_F(TempDirStreamTest, AReaderWorksOnItsCopyWhileTheOwnerReplacesTheFile) {
  WriteFile(Name, "old");
  {
    TTempDirStream stream(Name, fmOpenRead | fmShareDenyWrite);
    EXPECT_TRUE(stream.TempName().startsWith(GetTempDirectory()));
    EXPECT_EQ(stream.Position(), 0);
    WriteFile(Name, "replaced");  // the named file is not held open
    EXPECT_EQ(ReadStream(stream), "old");
  }
  EXPECT_EQ(ReadFile(Name), "replaced");
  EXPECT_EQ(Entries(GetTempDirectory()), QStringList());

  {
    TTempDirStream stream(Name, fmOpenRead);
    // With a mode that only reads there is no write-back, so destroying the stream must not bring
    // the removed file back.
    ASSERT_TRUE(QFile::remove(Name));
    EXPECT_EQ(ReadStream(stream), "replaced");
  }
  EXPECT_FALSE(QFile::exists(Name));
}

TEST_F(TempDirStreamTest, ClosingAfterWritingReplacesTheNamedFileAndKeepsItsMode) {
  for (const uint16_t mode : {fmOpenReadWrite, uint16_t{fmOpenWrite | fmShareExclusive}}) {
    WriteFile(Name, "hello world");
    // 0640 differs from the 0644 a new file gets under the common umask, so the check below can
    // tell a kept mode from a default one.
    ASSERT_EQ(::chmod(QFile::encodeName(Name), 0640), 0);
    TTempDirStream stream(Name, mode);
    // Overwrites bytes 0 to 4 and leaves the remaining six, so the copy holds "HELLO world".
    stream.WriteBuffer("HELLO", 5);
    EXPECT_EQ(ReadFile(Name), "hello world");
    stream.Close();
    EXPECT_EQ(ReadFile(Name), "HELLO world") << mode;
    EXPECT_EQ(ModeOf(Name), 0640u);
    EXPECT_EQ(Entries(Dir), QStringList{"client.clt"});  // nothing left beside it
    EXPECT_EQ(Entries(GetTempDirectory()), QStringList());
    stream.Close();  // once is enough
  }
}

TEST_F(TempDirStreamTest, ACreateModeMakesTheNamedFileOnClose) {
  // Fixes the expected mode independently of the caller's umask: 0666 without 022 is 0644.
  const mode_t mask = ::umask(022);
  {
    TTempDirStream stream(Name, fmCreate);
    stream.WriteBuffer("fresh", 5);
    EXPECT_FALSE(QFile::exists(Name));
  }
  ::umask(mask);
  EXPECT_EQ(ReadFile(Name), "fresh");
  EXPECT_EQ(ModeOf(Name), 0644u);

  // An existing file is emptied in the copy and replaced.
  { TTempDirStream stream(Name, fmCreate); }
  EXPECT_EQ(ReadFile(Name), "");
}

TEST_F(TempDirStreamTest, FailedConstructionLeavesNoCopyAndTheNamedFileUntouched) {
  EXPECT_EQ(ErrorOf<EFOpenError>([&] { TTempDirStream(Name, fmOpenReadWrite); }),
            QStringLiteral("无法找到需要打开的档案 %1。").arg(Name));
  EXPECT_FALSE(QFile::exists(Name));

  // A FIFO exists but cannot be copied.
  const QString fifo = Dir + "/pipe";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo), 0600), 0);
  EXPECT_EQ(ErrorOf<EFOpenError>([&] { TTempDirStream(fifo, fmOpenRead); }),
            QStringLiteral("进入档案 %1 被拒").arg(fifo));
  EXPECT_EQ(Entries(GetTempDirectory()), QStringList());
}

TEST_F(TempDirStreamTest, ACopyThatCannotBeOpenedIsDeleted) {
  // Root bypasses permission bits, so the open for writing would succeed and nothing would be
  // thrown.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only copy";
  WriteFile(Name, "kept");
  ASSERT_EQ(::chmod(QFile::encodeName(Name), 0444), 0);
  EXPECT_THROW(TTempDirStream(Name, fmOpenReadWrite), EFOpenError);
  EXPECT_EQ(ReadFile(Name), "kept");
  EXPECT_EQ(Entries(GetTempDirectory()), QStringList());
}

TEST_F(TempDirStreamTest, AReadOnlyNamedFileIsNotReplaced) {
  for (const bool explicitClose : {true, false}) {
    // The second pass finds the file left at 0444 by the first and has to make it writable before
    // WriteFile.
    if (QFile::exists(Name)) {
      ASSERT_EQ(::chmod(QFile::encodeName(Name), 0644), 0);
    }
    WriteFile(Name, "original");
    {
      TTempDirStream stream(Name, fmOpenReadWrite);
      stream.WriteBuffer("changed!", 8);
      // Made read-only after the stream is open, so construction succeeds and the refusal comes
      // from the write-back.
      ASSERT_EQ(::chmod(QFile::encodeName(Name), 0444), 0);
      if (explicitClose) {
        EXPECT_EQ(ErrorOf<EFOpenError>([&] { stream.Close(); }),
                  QStringLiteral("不能写入档案. 档案 %1 是只读的。").arg(Name));
      }
    }  // the destructor drops the changes silently
    EXPECT_EQ(ReadFile(Name), "original");
    EXPECT_EQ(Entries(GetTempDirectory()), QStringList());
  }
}

// Limits the size of files this process may write, so that even root fails to write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with EFBIG instead.
    FOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    // Only the soft limit is lowered; with the hard limit untouched, the destructor can raise it
    // again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    ::signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  sighandler_t FOldHandler;
};

TEST_F(TempDirStreamTest, AFailedWriteBackLeavesTheNamedFileIntact) {
  WriteFile(Name, "original");
  const std::string big(100000, 'x');
  for (const bool explicitClose : {true, false}) {
    auto stream = std::make_unique<TTempDirStream>(Name, fmOpenReadWrite);
    // The 100000 bytes go to the copy before the limit of 1000 applies, so it is the write-back
    // that fails.
    stream->WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
    {
      FileSizeLimit limit(1000);
      if (explicitClose)
        EXPECT_THROW(stream->Close(), EWriteError);
      else
        stream.reset();  // silently
    }
    // After an explicit Close this destroys the stream, which must not try the write-back again.
    // In the other pass the pointer is already null.
    stream.reset();
    EXPECT_EQ(ReadFile(Name), "original");
    EXPECT_EQ(Entries(Dir), QStringList{"client.clt"});
  }
  EXPECT_EQ(Entries(GetTempDirectory()), QStringList());
}

}  // namespace
