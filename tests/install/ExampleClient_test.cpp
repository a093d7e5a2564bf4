// The example calculation client, built outside the tree against the installed package, against
// the real console in a private network namespace: listed with the work it reports, restarted
// and shut down by commands sent as the console sends them. TOVRIN_EXAMPLE_CLIENT names the
// example's program; the install check runs this binary once it has built it.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <algorithm>

#include "agent/ClientAgent_testutil.h"
#include "platform/Environment.h"
#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

constexpr int kPollMs = 100;

TEST(ExampleClientTest, ListedRestartedAndShutDown) {
  const QString program =
      QFileInfo(EnvironmentVariable("TOVRIN_EXAMPLE_CLIENT")).canonicalFilePath();
  ASSERT_FALSE(program.isEmpty()) << "TOVRIN_EXAMPLE_CLIENT names no program";
  if (RanInPrivateNetwork(QStringLiteral("ExampleClientTest"))) return;

  TestSandbox sandbox;
  TClusterRun run(sandbox.Root());
  QProcess& client =
      run.StartProgram(QStringLiteral("example"), program, {run.ShareDir(), "21000"});
  ASSERT_TRUE(ProcessEventsUntil([&] { return run.PresenceFiles().size() == 1; }, 30000, kPollMs))
      << run.Logs().toStdString();
  const QString presence = run.ClientFolder() + run.PresenceFiles().first();
  const std::unique_ptr<TClientFile> before = ReadPresence(presence);
  ASSERT_TRUE(before);

  // Listed under its own program's path, with the work its main thread reports.
  QProcess& console = run.StartConsole();
  TTableRow row;
  const auto listedWorking = [&] {
    for (const TTableRow& r : run.Table())
      if (r.Cells.at(5) == program) row = r;
    return !row.Cells.isEmpty() && row.Cells.at(4).toInt() > 0;
  };
  ASSERT_TRUE(ProcessEventsUntil(listedWorking, 40000, kPollMs)) << run.Logs().toStdString();
  EXPECT_EQ(row.Cells.at(3), QStringLiteral("Job %1").arg(row.Cells.at(4).toInt() + 1));

  // "Restart": the agent rewrites the presence file with a new file ID, the program starts over.
  LoopbackUdp sender;
  ASSERT_TRUE(sender.Bound());
  const auto command = [&](const QString& AName) {
    return sender.SendTo(uint16_t(before->OwnerPort()),
                         ConsoleDatagram(umtCommand, AName, sender.Port(), nullptr,
                                         QStringLiteral("from the test")));
  };
  ASSERT_TRUE(command(QStringLiteral("Restart")));
  EXPECT_TRUE(ProcessEventsUntil(
      [&] {
        const std::unique_ptr<TClientFile> now = ReadPresence(presence);
        return now && now->FileID() != before->FileID();
      },
      10000, kPollMs));
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return run.Logs().contains(QStringLiteral("restart after ")); }, 10000, kPollMs))
      << run.Logs().toStdString();

  // "Shut_Down": the presence file goes and the program ends by itself.
  ASSERT_TRUE(command(QStringLiteral("Shut_Down")));
  EXPECT_TRUE(EndsCleanly(client, 15000)) << run.Logs().toStdString();
  EXPECT_TRUE(run.PresenceFiles().isEmpty());

  console.terminate();
  EXPECT_TRUE(EndsCleanly(console, 30000)) << run.Logs().toStdString();
}

}  // namespace
