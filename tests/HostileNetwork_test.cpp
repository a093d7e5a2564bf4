// The real console and the real client attacked the way an intruder or a broken machine on the
// local network would, in a private network namespace with only loopback, and watched from
// outside: the table dump, the UDP counters, the client's log and presence file, /proc.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "agent/ClientAgent_testutil.h"
#include "agent/PresenceFile.h"
#include "cluster/ClientInfo.h"
#include "net/SignedDatagram.h"
#include "net/SigningKeys.h"
#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/ProcStat.h"
#include "tests/common/EventWait.h"
#include "tests/common/ForgedUdp.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

constexpr int kPollMs = 100;
constexpr uint16_t kClientPort = 21000;
constexpr uint16_t kConsolePort = TClusterRun::kConsolePort;
constexpr int kTickMs = 10000;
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

// An answer nobody asked for, declaring AFromIP:AFromPort as its sender, describing a client
// "forged-<i>" at AIP:APort.
QByteArray ForgedAnswer(const QString& AFromIP, uint16_t AFromPort, int i, const QString& AIP,
                        int32_t APort) {
  const auto msg = CreateUDPMessage(umtInfo, protocol::kClientInfo);
  msg->SetSenderIP(AFromIP);
  msg->SetSenderPort(AFromPort);
  TClientInfo info;
  info.SetName(QStringLiteral("forged-%1").arg(i));
  info.SetIPAddress(AIP);
  info.SetIPPort(APort);
  info.WriteToStream(msg->MsgContents());
  return Datagram(*msg);
}

// 5,000 answers from two addresses, each describing a client of its own; every tenth names the
// listed client's address instead.
std::vector<std::pair<const LoopbackUdp*, QByteArray>> ForgedAnswers(const LoopbackUdp& AOne,
                                                                     const LoopbackUdp& ATwo) {
  std::vector<std::pair<const LoopbackUdp*, QByteArray>> answers;
  for (int i = 0; i < 5000; ++i) {
    const bool one = i % 2 == 0;
    const QString from = one ? QStringLiteral("127.0.0.1") : kAttacker;
    const bool victim = i % 10 == 0;
    answers.emplace_back(one ? &AOne : &ATwo,
                         ForgedAnswer(from, (one ? AOne : ATwo).Port(), i,
                                      victim ? QStringLiteral("127.0.0.1") : from,
                                      victim ? kClientPort : 30000 + i));
  }
  return answers;
}

// The moments (ms of the day) at which the client's log says it answered the console first
// after a pause of half a tick: one a tick, however many requests the tick sent it.
std::vector<qint64> AnswersToConsole(const QString& ALog) {
  QFile file(ALog);
  std::vector<qint64> moments;
  if (!file.open(QIODevice::ReadOnly)) return moments;
  static const QRegularExpression line(
      QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) .*answered Client_Info request "
                     "\\d+ from 127\\.0\\.0\\.1:%1$")
          .arg(kConsolePort));
  for (const QByteArray& text : file.readAll().split('\n')) {
    const auto match = line.match(QString::fromUtf8(text));
    if (!match.hasMatch()) continue;
    qint64 ms = ((match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 +
                 match.captured(3).toLongLong()) *
                    1000 +
                match.captured(4).toLongLong();
    if (!moments.empty() && ms < moments.back()) ms += 24 * 3600 * 1000;  // past midnight
    if (moments.empty() || ms - moments.back() > kTickMs / 2) moments.push_back(ms);
  }
  return moments;
}

TEST(HostileConsoleTest, ForgedAnswersBadFilesAndCutDatagramsChangeNothingListed) {
  if (RanInPrivateNetwork(QStringLiteral("HostileConsoleTest"))) return;

  TestSandbox sandbox;
  TClusterRun run(sandbox.Root());
  QDir().mkpath(run.ClientFolder());
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(TPresenceFile(run.ClientFolder(), QStringLiteral("port0-%1").arg(i), 0)
                    .Write(QStringLiteral("127.0.0.1"), 0));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(TPresenceFile(run.ClientFolder(), QStringLiteral("named-%1").arg(i), 22000 + i)
                    .Write(QStringLiteral("node-%1.cluster.invalid").arg(i), 22000 + i));
  QProcess& client = run.StartClients(
      QStringLiteral("real"),
      {"--port", QString::number(kClientPort), "--name-suffix", "real", "--job-seconds", "0.2"});
  ASSERT_TRUE(ProcessEventsUntil([&] { return run.PresenceFiles().size() == 221; }, 30000, kPollMs))
      << run.Logs().toStdString();
  QProcess& console = run.StartConsole();
  // The allocator's noise, not 5,000 rows with their requests (9 MiB).
#ifdef __SANITIZE_ADDRESS__
  constexpr int64_t kRssGrowthKiB = 24 * 1024;
#else
  constexpr int64_t kRssGrowthKiB = 8 * 1024;
#endif
  const QString clientLog = run.LogFile(QStringLiteral("real"));

  // What the table showed at every poll from the first listing on.
  size_t mostRows = 0;
  int pollsUnlisted = 0, pollsNotResponding = 0;
  bool listed = false;
  const auto poll = [&] {
    const std::vector<TTableRow> rows = run.Table();
    const auto real = std::find_if(rows.begin(), rows.end(), [](const TTableRow& row) {
      return row.Name().endsWith(QStringLiteral("-real"));
    });
    const bool now = real != rows.end();
    if (listed && !now) ++pollsUnlisted;
    if (now && !real->Responding) ++pollsNotResponding;
    listed = listed || now;
    mostRows = std::max(mostRows, rows.size());
  };
  const auto watch = [&](const std::function<bool()>& ADone, int AMs) {
    return ProcessEventsUntil(
        [&] {
          poll();
          return ADone();
        },
        AMs, kPollMs);
  };
  ASSERT_TRUE(watch([&] { return listed; }, 20000)) << run.Logs().toStdString();
  const int64_t rssBefore = ResidentKiB(console.processId());

  LoopbackUdp one, two(0, INADDR_LOOPBACK + 1);
  ASSERT_TRUE(one.Bound() && two.Bound());
  const auto forged = ForgedAnswers(one, two);
  for (size_t i = 0; i < forged.size(); ++i) {
    forged[i].first->SendTo(kConsolePort, forged[i].second);
    // Paced so that the console's receive queue never overflows.
    if (i % 50 == 49) {
      poll();
      QThread::msleep(10);
    }
  }
  // A cut-short answer in the listed client's name, from its own address and port.
  const QByteArray whole = ForgedAnswer(QStringLiteral("127.0.0.1"), kClientPort, -1,
                                        QStringLiteral("127.0.0.1"), kClientPort);
  EXPECT_TRUE(SendForgedUdp(kClientPort, kConsolePort, whole.left(whole.size() / 2)))
      << "no raw socket";

  // A flood at the client from another address leaves its answers to the console alone.
  LoopbackUdp flooder(0, INADDR_LOOPBACK + 1);
  ASSERT_TRUE(flooder.Bound());
  Flood(flooder, kClientPort,
        ConsoleDatagram(umtRequest, protocol::kClientInfo, flooder.Port(), nullptr, {}, kAttacker),
        10000, 2000, 0);

  // Three ticks later: no row added, the client listed all along, memory flat.
  const size_t answered = AnswersToConsole(clientLog).size();
  std::vector<int64_t> rss;
  for (int tick = 1; tick <= 3; ++tick) {
    ASSERT_TRUE(watch([&] { return AnswersToConsole(clientLog).size() >= answered + tick; },
                      kTickMs + 5000))
        << "tick " << tick << "\n"
        << run.Logs().toStdString();
    rss.push_back(ResidentKiB(console.processId()));
  }
  EXPECT_EQ(mostRows, 1u);
  EXPECT_EQ(pollsUnlisted, 0);
  EXPECT_EQ(pollsNotResponding, 0);
  EXPECT_GE(run.Counters()["undecodable"], 1) << "the cut-short datagram never arrived";
  EXPECT_LT(rss.back() - rssBefore, kRssGrowthKiB) << rssBefore << " KiB before";
  // Each tick asked the client within a second of its time; the answer leaves with the next
  // drain of the console's queue, at most 500 ms after the request was queued.
  const std::vector<qint64> moments = AnswersToConsole(clientLog);
  ASSERT_GE(moments.size(), 4u);
  for (size_t i = 2; i < moments.size(); ++i)
    EXPECT_LE(moments[i] - moments[i - 1], kTickMs + 1000 + 500) << "answer " << i;

  std::printf("console: %zu rows at most, rss %lld -> %lld -> %lld -> %lld KiB\n", mostRows,
              static_cast<long long>(rssBefore), static_cast<long long>(rss[0]),
              static_cast<long long>(rss[1]), static_cast<long long>(rss[2]));

  // Ends before the deadline while forged answers keep coming.
  std::atomic<bool> stop{false};
  std::thread stream([&] {
    for (size_t i = 0; !stop; i = (i + 1) % forged.size()) {
      forged[i].first->SendTo(kConsolePort, forged[i].second);
      if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  QElapsedTimer clock;
  clock.start();
  console.terminate();
  const bool ended = console.waitForFinished(2000);
  stop = true;
  stream.join();
  EXPECT_TRUE(ended) << "still running 2 s after SIGTERM";
  if (ended) {
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 0);
  }
  std::printf("console ended %lld ms after SIGTERM\n", static_cast<long long>(clock.elapsed()));

  ::kill(pid_t(client.processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly(client, 30000)) << run.Logs().toStdString();
}

// Seconds each flood below lasts: TOVRIN_FLOOD_SECONDS, else 10 (scripts/hostile-figures.sh runs
// them for 45).
int FloodSeconds() {
  const int seconds = qEnvironmentVariableIntValue("TOVRIN_FLOOD_SECONDS");
  return seconds > 0 ? seconds : 10;
}

// The console's requests the client's log tells of, told apart from forged ones declaring the
// console by their IDs: how many it answered and how many it left unanswered.
struct TConsoleRequests {
  int Answered = 0;
  int Unanswered = 0;
};
TConsoleRequests ConsoleRequests(const QString& ALog, const QSet<int32_t>& AForgedIDs) {
  QFile file(ALog);
  TConsoleRequests requests;
  if (!file.open(QIODevice::ReadOnly)) return requests;
  static const QRegularExpression line(
      QStringLiteral("(answered|left) Client_Info request (-?\\d+) from 127\\.0\\.0\\.1:%1")
          .arg(kConsolePort));
  for (const QByteArray& text : file.readAll().split('\n')) {
    const auto match = line.match(QString::fromUtf8(text));
    if (!match.hasMatch() || AForgedIDs.contains(match.captured(2).toInt())) continue;
    ++(match.captured(1) == QStringLiteral("answered") ? requests.Answered : requests.Unanswered);
  }
  return requests;
}

// The real console and client, the client listed; Samples() polls the table.
class ListedClient {
 public:
  explicit ListedClient(const QStringList& AClientOptions = {}) : FRun(FSandbox.Root()) {
    FClient = &FRun.StartClients(
        QStringLiteral("real"), QStringList{"--port", QString::number(kClientPort), "--name-suffix",
                                            "real", "--job-seconds", "0.2"} +
                                    AClientOptions);
  }
  bool Start() {
    if (!ProcessEventsUntil([&] { return FRun.PresenceFiles().size() == 1; }, 30000, kPollMs))
      return false;
    FConsole = &FRun.StartConsole();
    return ProcessEventsUntil([&] { return Sample(); }, 20000, kPollMs);
  }
  // Whether the client is listed and responding now; counted.
  bool Sample() {
    const std::vector<TTableRow> rows = FRun.Table();
    const bool listed = std::any_of(rows.begin(), rows.end(), [](const TTableRow& row) {
      return row.Name().endsWith(QStringLiteral("-real")) && row.Responding;
    });
    ++Samples;
    Listed += listed ? 1 : 0;
    return listed;
  }
  QString Log() const { return FRun.LogFile(QStringLiteral("real")); }
  QString Presence() const { return FRun.ClientFolder() + FRun.PresenceFiles().value(0); }
  int64_t ClientPid() const { return FClient->processId(); }
  QString Logs() const { return FRun.Logs(); }
  bool Stop() {
    ::kill(pid_t(FClient->processId()), SIGTERM);
    return EndsCleanly(*FClient, 30000);
  }

  int Samples = 0;
  int Listed = 0;

 private:
  TestSandbox FSandbox;
  TClusterRun FRun;
  QProcess* FClient = nullptr;
  QProcess* FConsole = nullptr;
};

// Runs ASend(i) for every datagram due at APerSecond over ASeconds, sampling the table meanwhile.
void Paced(ListedClient& AListed, int APerSecond, int ASeconds,
           const std::function<void(int)>& ASend) {
  QElapsedTimer clock;
  clock.start();
  int sent = 0;
  qint64 sampled = 0;
  while (clock.elapsed() < qint64(ASeconds) * 1000) {
    const int due = int(clock.elapsed() * APerSecond / 1000);
    for (; sent < due; ++sent) ASend(sent);
    if (clock.elapsed() - sampled >= kPollMs) {
      AListed.Sample();
      sampled = clock.elapsed();
    }
    QThread::msleep(2);
  }
}

TEST(HostileForgedRequestTest, ForgedRequestsDeclaringTheConsoleLeaveItsClientListedAndAnswered) {
  if (RanInPrivateNetwork(QStringLiteral("HostileForgedRequestTest"))) return;
  ListedClient listed;
  ASSERT_TRUE(listed.Start()) << listed.Logs().toStdString();
  const struct {
    const char* What;
    int PerSecond;
    int Sources;  // 127.0.0.10 upwards
  } floods[] = {{"10/s from one source", 10, 1},
                {"60/s from one source", 60, 1},
                {"25/s from 50 sources", 25, 50}};
  QSet<int32_t> forgedIDs;
  TConsoleRequests before;
  for (const auto& flood : floods) {
    listed.Samples = listed.Listed = 0;
    bool raw = true;
    Paced(listed, flood.PerSecond, FloodSeconds(), [&](int i) {
      int32_t id = 0;
      const QByteArray request = ConsoleDatagram(umtRequest, protocol::kClientInfo, kConsolePort,
                                                 &id, {}, QStringLiteral("127.0.0.1"));
      forgedIDs.insert(id);
      raw = SendForgedUdpFrom(INADDR_LOOPBACK + 9 + uint32_t(i % flood.Sources), kConsolePort,
                              kClientPort, request) &&
            raw;
    });
    ASSERT_TRUE(raw) << "no raw socket";
    QThread::msleep(1000);
    const TConsoleRequests after = ConsoleRequests(listed.Log(), forgedIDs);
    const int asked = after.Answered + after.Unanswered - before.Answered - before.Unanswered;
    std::printf(
        "forged requests %s for %d s: client listed in %d of %d samples (%.1f%%), %d of "
        "the console's %d requests answered\n",
        flood.What, FloodSeconds(), listed.Listed, listed.Samples,
        100.0 * listed.Listed / std::max(listed.Samples, 1), after.Answered - before.Answered,
        asked);
    EXPECT_EQ(listed.Listed, listed.Samples) << flood.What;
    EXPECT_EQ(after.Unanswered, before.Unanswered) << flood.What;
    EXPECT_GE(asked, FloodSeconds() * 1000 / kTickMs - 1) << flood.What;
    before = after;
  }
  EXPECT_TRUE(listed.Stop()) << listed.Logs().toStdString();
}

TEST(HostileSignatureFloodTest, SignatureFloodsCostTheClientLittleAndLeaveTheConsoleServed) {
  if (RanInPrivateNetwork(QStringLiteral("HostileSignatureFloodTest"))) return;
  TestSandbox keys;
  const QString consoleKeyFile = keys.Path(QStringLiteral("console.key"));
  WriteKeyPair(consoleKeyFile, *TSecretKey::Generate(), QStringLiteral("console"));
  const auto consoleKey = LoadSecretKey(consoleKeyFile);
  ListedClient listed({"--trust", consoleKeyFile + ".pub"});
  ASSERT_TRUE(listed.Start()) << listed.Logs().toStdString();

  // An instrumented debug client spends on each datagram what the release one spends on ten:
  // it is sent a tenth, and what it costs tells nothing of the release client.
#ifdef __SANITIZE_ADDRESS__
  constexpr int kPerSecond = 4000;
  constexpr double kMostShare = 1.0;
#else
  constexpr int kPerSecond = 40000;
  constexpr double kMostShare = 0.5;
#endif
  const auto command = [](const QString& AFrom, uint16_t AFromPort, const TSecretKey& AKey,
                          const QString& AParam) {
    QByteArray bytes =
        ConsoleDatagram(umtCommand, protocol::kRestart, AFromPort, nullptr, AParam, AFrom);
    SignDatagram(bytes, protocol::CommandParamFieldSize(AParam), TSignDomain::Command, AKey,
                 QStringLiteral("127.0.0.1"), kClientPort, UnixTimeMs());
    return bytes;
  };
  LoopbackUdp attacker(0, INADDR_LOOPBACK + 1), console;
  ASSERT_TRUE(attacker.Bound() && console.Bound());
  const auto strangerKey = TSecretKey::Generate();
  QByteArray badSignature = command(kAttacker, attacker.Port(), *consoleKey, QStringLiteral("x"));
  badSignature[badSignature.size() - 1] = static_cast<char>(badSignature.back() ^ 1);
  const struct {
    const char* What;
    QByteArray Datagram;
  } floods[] = {{"unknown key", command(kAttacker, attacker.Port(), *strangerKey, "x")},
                {"trusted key ID, bad signature", badSignature}};
  TConsoleRequests before;
  for (const auto& flood : floods) {
    listed.Samples = listed.Listed = 0;
    const int32_t idBefore = PresenceFileID(listed.Presence());
    const double cpuBefore = ProcessCpuSeconds(listed.ClientPid());
    QElapsedTimer clock;
    clock.start();
    // The console's own signed restart, once in the middle of the flood.
    bool restartSent = false;
    Paced(listed, kPerSecond, FloodSeconds(), [&](int i) {
      attacker.SendTo(kClientPort, flood.Datagram);
      if (!restartSent && i >= kPerSecond * FloodSeconds() / 2) {
        restartSent =
            console.SendTo(kClientPort, command(QStringLiteral("127.0.0.1"), console.Port(),
                                                *consoleKey, QStringLiteral("real")));
      }
    });
    const double cpu = ProcessCpuSeconds(listed.ClientPid()) - cpuBefore;
    const double share = cpu / (double(clock.elapsed()) / 1000);
    QThread::msleep(1000);
    const TConsoleRequests after = ConsoleRequests(listed.Log(), {});
    const int restarts = PresenceFileID(listed.Presence()) - idBefore;
    std::printf(
        "%d/s signed restarts, %s, for %d s: client CPU %.1f%% of a core, listed in %d "
        "of %d samples, %d of the console's %d requests answered, %d of 1 signed "
        "restart carried out\n",
        kPerSecond, flood.What, FloodSeconds(), 100 * share, listed.Listed, listed.Samples,
        after.Answered - before.Answered,
        after.Answered + after.Unanswered - before.Answered - before.Unanswered, restarts);
    EXPECT_EQ(listed.Listed, listed.Samples) << flood.What;
    EXPECT_EQ(after.Unanswered, before.Unanswered) << flood.What;
    EXPECT_EQ(restarts, 1) << flood.What;
    // A signature check per datagram would take more than a whole core at 40,000/s; the share
    // itself is a figure (bench/SignedCommand_bench.cpp measures the paths), not a timed test.
    EXPECT_LE(share, kMostShare) << flood.What;
    before = after;
  }
  EXPECT_TRUE(listed.Stop()) << listed.Logs().toStdString();
}

}  // namespace
