// The real console and the real client attacked the way an intruder or a broken machine on the
// local network would, in a private network namespace with only loopback, and watched from
// outside: the table dump, the UDP counters, the client's log and presence file, /proc.

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "agent/ClientAgent_testutil.h"
#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/common/EventWait.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/TestSandbox.h"

namespace {

constexpr int kPollMs = 100;
constexpr uint16_t kClientPort = 21000;
// The client's limits for one address, as it has them by default.
constexpr double kBurst = 10;
constexpr double kPerSecond = 5;

const QString kAttacker = QStringLiteral("127.0.0.2");

// At most what a limit of kBurst, then kPerSecond, lets through in AMs.
double Allowed(qint64 AMs) { return kBurst + kPerSecond * double(AMs) / 1000.0 + 1; }

struct TFlood {
  int Sent = 0;
  int Answers = 0;
  int64_t AnswerBytes = 0;
  qint64 Ms = 0;  // from the first datagram sent to the end of listening
};

// Sends ADatagram from AFrom to port ATo at APerSecond for ASendMs, in batches every 10 ms, then
// goes on listening for ALingerMs; counts what comes back.
TFlood Flood(const LoopbackUdp& AFrom, uint16_t ATo, const QByteArray& ADatagram, int APerSecond,
             int ASendMs, int ALingerMs = 1500) {
  TFlood flood;
  QElapsedTimer clock;
  clock.start();
  const auto collect = [&] {
    while (const auto answer = AFrom.ReceiveBlocking(0)) {
      ++flood.Answers;
      flood.AnswerBytes += answer->Data.size();
    }
  };
  while (clock.elapsed() < ASendMs) {
    const int due = int(clock.elapsed() * APerSecond / 1000);
    for (; flood.Sent < due; ++flood.Sent) AFrom.SendTo(ATo, ADatagram);
    collect();
    QThread::msleep(10);
  }
  while (clock.elapsed() < ASendMs + ALingerMs) {
    collect();
    QThread::msleep(10);
  }
  flood.Ms = clock.elapsed();
  return flood;
}

int32_t PresenceFileID(const QString& APath) {
  const auto presence = ReadPresence(APath);
  return presence ? presence->FileID() : -1;
}

TEST(HostileClientTest, AFloodFromOneSourceGetsOnlyTheLimitedAnswersAndLogLines) {
  if (RanInPrivateNetwork(QStringLiteral("HostileClientTest"))) return;

  TestSandbox sandbox;
  TClusterRun run(sandbox.Root());
  QProcess& client = run.StartClients(
      QStringLiteral("flooded"),
      {"--port", QString::number(kClientPort), "--name-suffix", "flooded", "--job-seconds", "0.2"});
  ASSERT_TRUE(ProcessEventsUntil([&] { return run.PresenceFiles().size() == 1; }, 30000, kPollMs))
      << run.Logs().toStdString();
  const QString presence = run.ClientFolder() + run.PresenceFiles().front();
  const qint64 logBefore = QFileInfo(run.LogFile(QStringLiteral("flooded"))).size();

  LoopbackUdp attacker(0, INADDR_LOOPBACK + 1);
  ASSERT_TRUE(attacker.Bound());
  const TFlood requests = Flood(
      attacker, kClientPort,
      ConsoleDatagram(umtRequest, protocol::kClientInfo, attacker.Port(), nullptr, {}, kAttacker),
      10000, 2000);
  const qint64 logAfterRequests = QFileInfo(run.LogFile(QStringLiteral("flooded"))).size();
  const int32_t idBefore = PresenceFileID(presence);
  const TFlood restarts = Flood(attacker, kClientPort,
                                ConsoleDatagram(umtCommand, protocol::kRestart, attacker.Port(),
                                                nullptr, QStringLiteral("again"), kAttacker),
                                10000, 2000, 500);
  const int32_t rewrites = PresenceFileID(presence) - idBefore;

  QFile log(run.LogFile(QStringLiteral("flooded")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  log.seek(logBefore);
  const QByteArray logged = log.readAll();
  int lines = 0, summaries = 0;
  for (const QByteArray& line : logged.split('\n')) {
    if (!line.contains(kAttacker.toUtf8())) continue;
    ++(line.contains("suppressed") ? summaries : lines);
  }

  const double requestLog = double(logAfterRequests - logBefore);
  std::printf(
      "request flood: %d sent in 2 s, %d answers (%lld bytes) within %lld ms; log %.0f bytes, "
      "%.0f per 100,000 requests\n",
      requests.Sent, requests.Answers, static_cast<long long>(requests.AnswerBytes),
      static_cast<long long>(requests.Ms), requestLog, requestLog * 100000.0 / requests.Sent);
  std::printf("restart flood: %d sent in 2 s, %d presence-file rewrites within %lld ms\n",
              restarts.Sent, rewrites, static_cast<long long>(restarts.Ms));

  EXPECT_GE(requests.Answers, 1);
  EXPECT_LE(requests.Answers, Allowed(requests.Ms));
  EXPECT_GE(rewrites, 1);
  EXPECT_LE(rewrites, Allowed(restarts.Ms));
  // The requests and the restarts share the source's limit of log lines; each summary stands
  // for lines suppressed before a line that was let through, or for the last ones.
  EXPECT_LE(lines, Allowed(requests.Ms + restarts.Ms));
  EXPECT_LE(summaries, lines + 1);
  EXPECT_EQ(client.state(), QProcess::Running) << run.Logs().toStdString();

  ::kill(pid_t(client.processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly(client, 30000)) << run.Logs().toStdString();
}

}  // namespace
