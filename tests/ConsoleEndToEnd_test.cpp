// The real console and real clients in a private network namespace with only loopback,
// observed from outside through the console's table dump.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <functional>
#include <map>

#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Ticks are 10 s in the real console, and a client goes after two missed ticks (its row greyed
// from the first); every bound leaves room for a slow machine.
constexpr int kPollMs = 100;  // each poll reads the table dump

// Which clients the table lists, sampled from the dump, timed from the watcher's start. A client
// is named by the label that ends its name ("steady-1" for "node7:calc-steady-1").
class TTableWatcher {
 public:
  TTableWatcher(const TClusterRun& ARun, QStringList ALabels)
      : FRun(ARun), FLabels(std::move(ALabels)) {
    FClock.start();
  }

  void Poll() {
    const std::vector<TTableRow> rows = FRun.Table();
    for (const QString& label : FLabels) {
      const TTableRow* found = nullptr;
      for (const TTableRow& row : rows)
        if (row.Name().endsWith(QLatin1Char('-') + label)) found = &row;
      TTrack& track = FTracks[label];
      if (found) track.Last = *found;
      const bool greyed = found && !found->Responding;
      if (greyed && !track.Greyed) ++track.Greyings;
      track.Greyed = greyed;
      if (bool(found) != track.Listed) {
        track.Listed = bool(found);
        track.Changes.push_back(FClock.elapsed());
      }
    }
  }
  // Samples the table until ACondition holds or AMs have passed.
  bool WaitUntil(const std::function<bool()>& ACondition, int AMs) {
    return ProcessEventsUntil(
        [&] {
          Poll();
          return ACondition();
        },
        AMs, kPollMs);
  }

  bool Listed(const QString& ALabel) { return FTracks[ALabel].Listed; }
  // How often the client came into the table, and went out of it.
  int Appearances(const QString& ALabel) { return int(FTracks[ALabel].Changes.size() + 1) / 2; }
  int Disappearances(const QString& ALabel) { return int(FTracks[ALabel].Changes.size()) / 2; }
  // How often its row was seen turning not responding; whether it is now.
  int Greyings(const QString& ALabel) { return FTracks[ALabel].Greyings; }
  bool Greyed(const QString& ALabel) { return FTracks[ALabel].Greyed; }
  // Milliseconds since the watcher was made; -1 before the first appearance.
  qint64 FirstListed(const QString& ALabel) {
    const auto& changes = FTracks[ALabel].Changes;
    return changes.empty() ? -1 : changes.front();
  }
  const TTableRow& LastRow(const QString& ALabel) { return FTracks[ALabel].Last; }

 private:
  struct TTrack {
    bool Listed = false;
    bool Greyed = false;
    int Greyings = 0;
    std::vector<qint64> Changes;
    TTableRow Last;
  };
  const TClusterRun& FRun;
  QStringList FLabels;
  std::map<QString, TTrack> FTracks;
  QElapsedTimer FClock;
};

TEST(ConsoleEndToEndTest, ClientsComeGoAndComeBack) {
  if (RanInPrivateNetwork(QStringLiteral("ConsoleEndToEndTest"))) return;

  TestSandbox sandbox;
  TClusterRun run(sandbox.Root());
  // Through the stored settings, except one that is told the share directory.
  QProcess& steady = run.StartClients(
      QStringLiteral("steady"),
      {"--count", "2", "--name-suffix", "steady", "--port", "21000", "--job-seconds", "1"});
  QProcess& victim = run.StartClients(
      QStringLiteral("victim"),
      {"--name-suffix", "victim", "--port", "21100", "--share-dir", run.ShareDir()});
  QProcess& sleeper =
      run.StartClients(QStringLiteral("sleeper"), {"--name-suffix", "sleeper", "--port", "21200"});
  QProcess& silent =
      run.StartClients(QStringLiteral("silent"),
                       {"--name-suffix", "silent", "--port", "21300", "--silent-after", "5"});
  QProcess& late = run.StartClients(QStringLiteral("late"), {"--name-suffix", "late", "--port",
                                                             "21400", "--answer-delay", "11000"});
  QProcess& damaged = run.StartClients(
      QStringLiteral("damaged"), {"--name-suffix", "damaged", "--port", "21500", "--damaged"});

  ASSERT_TRUE(ProcessEventsUntil([&] { return run.PresenceFiles().size() == 7; }, 30000, kPollMs))
      << run.PresenceFiles().join(' ').toStdString() << run.Logs().toStdString();

  QProcess& console = run.StartConsole();
  TTableWatcher table(run,
                      {"steady-1", "steady-2", "victim", "sleeper", "silent", "late", "damaged"});
  // Its first scan finds the files at once; the prompt clients are listed before its first tick.
  const QStringList prompt = {"steady-1", "steady-2", "victim", "sleeper", "silent"};
  const auto allListed = [&](const QStringList& labels) {
    return std::all_of(labels.begin(), labels.end(),
                       [&](const QString& l) { return table.Listed(l); });
  };
  ASSERT_TRUE(table.WaitUntil([&] { return allListed(prompt); }, 30000))
      << run.Logs().toStdString();
  for (const QString& label : prompt)
    EXPECT_LT(table.FirstListed(label), 10000) << label.toStdString();
  const TTableRow& row = table.LastRow(QStringLiteral("steady-1"));
  EXPECT_TRUE(row.Cells.at(1).endsWith(QStringLiteral(" MHz")));
  EXPECT_TRUE(row.Cells.at(3).startsWith(QStringLiteral("Job ")));
  EXPECT_EQ(row.Cells.at(5), run.ClientProgram());

  // A killed client leaves its presence file behind but goes from the table, its row greyed
  // first: its port is refused at once.
  ::kill(pid_t(victim.processId()), SIGKILL);
  // A stopped one misses its requests; once it runs again its late answer brings it back.
  ::kill(pid_t(sleeper.processId()), SIGSTOP);
  EXPECT_TRUE(table.WaitUntil([&] { return table.Greyed(QStringLiteral("victim")); }, 15000));
  EXPECT_TRUE(table.WaitUntil([&] { return !table.Listed(QStringLiteral("victim")); }, 45000));
  EXPECT_TRUE(table.WaitUntil([&] { return !table.Listed(QStringLiteral("sleeper")); }, 45000));
  EXPECT_GE(table.Greyings(QStringLiteral("sleeper")), 1);
  ::kill(pid_t(sleeper.processId()), SIGCONT);
  EXPECT_TRUE(table.WaitUntil([&] { return table.Listed(QStringLiteral("sleeper")); }, 15000));

  // A silent client is greyed, then dropped. One answering a second beyond the tick is greyed
  // when it first misses and responds again with its late answer, never leaving the table.
  EXPECT_TRUE(table.WaitUntil([&] { return !table.Listed(QStringLiteral("silent")); }, 45000));
  EXPECT_GE(table.Greyings(QStringLiteral("silent")), 1);
  EXPECT_TRUE(table.WaitUntil(
      [&] {
        return table.Greyings(QStringLiteral("late")) >= 1 && !table.Greyed(QStringLiteral("late"));
      },
      45000));
  EXPECT_TRUE(table.Listed(QStringLiteral("late")));
  EXPECT_EQ(table.Disappearances(QStringLiteral("late")), 0);
  EXPECT_EQ(silent.state(), QProcess::Running);

  // Prompt clients stay, tick after tick, never greyed; a damaged description is never listed.
  for (const QString& label : {QStringLiteral("steady-1"), QStringLiteral("steady-2")}) {
    EXPECT_EQ(table.Disappearances(label), 0) << label.toStdString();
    EXPECT_EQ(table.Greyings(label), 0) << label.toStdString();
  }
  EXPECT_EQ(table.Appearances(QStringLiteral("damaged")), 0);
  EXPECT_GT(table.LastRow(QStringLiteral("steady-1")).Cells.at(4).toInt(), 0);

  // The console closes its window on SIGTERM as on its close box: exit code 0.
  console.terminate();
  EXPECT_TRUE(EndsCleanly(console, 30000)) << run.Logs().toStdString();

  for (QProcess* client : {&steady, &sleeper, &silent, &late, &damaged}) {
    ::kill(pid_t(client->processId()), SIGTERM);
    EXPECT_TRUE(EndsCleanly(*client, 30000)) << run.Logs().toStdString();
  }
  // Only the killed client's file is left.
  const QStringList left = run.PresenceFiles();
  ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
  EXPECT_TRUE(left.first().endsWith(QStringLiteral("_21100.clt")));
}

}  // namespace
