// The program itself, as a user starts it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace {

// What one finished run of the program left behind; ExitCode is -1 if it did not exit normally.
struct TRun {
  int ExitCode;
  QString Output;
  QString Error;
};

// Runs the program to its end, for at most 30 seconds. A timeout is a non-fatal failure, so the
// caller's checks still run on whatever was collected.
TRun RunClient(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(TOVRIN_CLIENT_PROGRAM), arguments);
  EXPECT_TRUE(process.waitForFinished(30000));
  // A crash is mapped to -1 so that its code cannot pass for an expected 0 or 2.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAllStandardOutput()),
          QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(ClientProgramTest, HelpVersionAndUsageErrors) {
  const TRun help = RunClient({QStringLiteral("--help")});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Output.contains(QStringLiteral("--name-suffix")));

  const TRun version = RunClient({QStringLiteral("--version")});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_TRUE(version.Output.startsWith(QStringLiteral("tovrin-client ")));

  const TRun bad = RunClient({QStringLiteral("--count"), QStringLiteral("-3")});
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_TRUE(bad.Output.isEmpty());
  EXPECT_TRUE(bad.Error.contains(QStringLiteral("--count")));
  // The hint to try --help follows the message that names the bad option.
  EXPECT_TRUE(bad.Error.contains(QStringLiteral("--help")));
}

// A configuration that cannot work ends with 2, which the service does not restart on.
TEST(ClientProgramTest, ConfigurationErrorsExitWithTwo) {
  // The share directory really exists, so a failure comes from the argument under test.
  QTemporaryDir share;
  ASSERT_TRUE(share.isValid());
  const struct {
    QStringList Arguments;
    const char* Said;
  } cases[] = {
      {{"--announce-address", "192.0.2.1"}, "192.0.2.1 of --announce-address is not an address"},
      {{"--announce-address", "10.1.2"}, "--announce-address"},
      {{"--trust", share.filePath("missing.pub")}, "missing.pub"},
  };
  for (const auto& c : cases) {
    const TRun run = RunClient(QStringList{"--share-dir", share.path()} + c.Arguments);
    EXPECT_EQ(run.ExitCode, 2) << c.Said;
    EXPECT_TRUE(run.Error.contains(QString::fromLatin1(c.Said))) << run.Error.toStdString();
  }
}

}  // namespace
