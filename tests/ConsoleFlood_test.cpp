// The real console under a flood of 100,000 datagrams at its port while 50 real clients keep
// answering, in a private network namespace with only loopback. The console is watched from
// outside: its table dump, its UDP counters, /proc.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "cluster/ClientInfo.h"
#include "net/Protocol.h"
#include "net/ServerUDPMessage.h"
#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/ProcStat.h"
#include "tests/common/EventWait.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

constexpr int kClients = 50;
constexpr int kFirstClientPort = 21000;
// Sent as fast as the loopback takes them, just after a refresh, so that the system's drops
// fall on the flood and not on the clients' answers.
constexpr int kBurst = 20000;
// Then paced across more than one 10-s tick, never filling more than a quarter of the
// console's receive queue, so that the answers arriving in between always find room.
constexpr int kStream = 80000;
constexpr qint64 kStreamNs = 15'000'000'000;
constexpr int kPollMs = 100;
// A leak of a decoded message per datagram of a third of the flood breaks it; the allocator's
// noise (half a MiB here; under the sanitizer its quarantine of freed blocks, about 28 MiB since
// the console keeps more per source and per log kind) does not.
#ifdef __SANITIZE_ADDRESS__
constexpr int64_t kRssGrowthKiB = 40 * 1024;
#else
constexpr int64_t kRssGrowthKiB = 8 * 1024;
#endif

enum TKind { kRandom, kEmpty, kTruncated, kUnknownType, kForged, kOversized, kKindCount };
const std::array<const char*, kKindCount> kKindNames = {"random",       "empty",  "truncated",
                                                        "unknown type", "forged", "oversized"};
const std::array<int, kKindCount> kKindWeights = {30, 3, 25, 20, 20, 2};

struct TFloodDatagram {
  TKind Kind;
  QByteArray Data;
};

QByteArray Bytes(TUDPMessage& msg) {
  TMemoryStream stream;
  msg.WriteToStream(stream);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), qsizetype(stream.Size()));
}

// A message in the flood socket's own name.
std::unique_ptr<TUDPMessage> Own(int type, uint16_t ownPort, const QByteArray& contents) {
  auto msg = CreateUDPMessage(static_cast<TUDPMessageType>(type), protocol::kClientInfo);
  msg->SetSenderIP(QStringLiteral("127.0.0.1"));
  msg->SetSenderPort(ownPort);
  msg->MsgContents().WriteBuffer(contents.constData(), int32_t(contents.size()));
  return msg;
}

QByteArray RandomBytes(std::mt19937& random, int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& c : bytes) c = char(random());
  return bytes;
}

// The mix the flood cycles through, drawn once.
std::vector<TFloodDatagram> FloodPool(uint16_t ownPort) {
  std::mt19937 random(20000);
  std::discrete_distribution<int> kinds(kKindWeights.begin(), kKindWeights.end());
  const auto upTo = [&](int n) { return 1 + int(random() % uint32_t(n)); };
  std::vector<TFloodDatagram> pool;
  for (int i = 0; i < 4096; ++i) {
    const TKind kind = TKind(kinds(random));
    QByteArray data;
    switch (kind) {
      case kRandom:
        data = RandomBytes(random, upTo(1500));
        break;
      case kEmpty:
        break;
      case kTruncated: {
        const QByteArray whole = Bytes(*Own(umtInfo, ownPort, RandomBytes(random, 120)));
        data = whole.left(upTo(int(whole.size()) - 1));
        break;
      }
      case kUnknownType:
        data = Bytes(*Own(7 + upTo(248) - 1, ownPort, RandomBytes(random, upTo(200))));
        break;
      case kForged: {
        // An answer in a listed client's name, from the wrong port: it must change no row.
        const int32_t victim = kFirstClientPort + int32_t(random() % kClients);
        TClientInfo info;
        info.SetName(QStringLiteral("forged"));
        info.SetIPAddress(QStringLiteral("127.0.0.1"));
        info.SetIPPort(victim);
        auto msg = Own(umtInfo, ownPort, {});
        msg->SetSenderPort(victim);
        info.WriteToStream(msg->MsgContents());
        data = Bytes(*msg);
        break;
      }
      case kOversized:
        data = RandomBytes(random, 8193 + upTo(1000));
        break;
      case kKindCount:
        break;
    }
    pool.push_back({kind, data});
  }
  return pool;
}

// The rows of the 50 clients as the dump shows them, sampled; a client is named by the label
// that ends its name ("flood-7").
class TRosterWatch {
 public:
  explicit TRosterWatch(const TClusterRun& ARun) : FRun(ARun) {
    for (int i = 1; i <= kClients; ++i) FLabels << QStringLiteral("flood-%1").arg(i);
  }

  void Poll() {
    const std::vector<TTableRow> rows = FRun.Table();
    for (const TTableRow& row : rows)
      if (row.Name().contains(QStringLiteral("forged"))) FForged = true;
    for (const QString& label : FLabels) {
      const auto found = std::find_if(rows.begin(), rows.end(), [&](const TTableRow& row) {
        return row.Name().endsWith(QLatin1Char('-') + label);
      });
      TTrack& track = FTracks[label];
      if (found == rows.end()) {
        if (track.Listed) ++FDisappearances;
        track.Listed = false;
        continue;
      }
      track.Listed = true;
      track.JobsDone = std::max(track.JobsDone, found->Cells.at(4).toInt());
    }
  }
  bool WaitUntil(const std::function<bool()>& ACondition, int AMs) {
    return ProcessEventsUntil(
        [&] {
          Poll();
          return ACondition();
        },
        AMs, kPollMs);
  }

  bool AllListed() const {
    return std::all_of(FLabels.begin(), FLabels.end(), [&](const QString& l) {
      const auto it = FTracks.find(l);
      return it != FTracks.end() && it->second.Listed;
    });
  }
  // Jobs done per client; a client's count grows with every answer the console takes in.
  std::map<QString, int> JobsDone() const {
    std::map<QString, int> jobs;
    for (const auto& [label, track] : FTracks) jobs[label] = track.JobsDone;
    return jobs;
  }
  // True when every client has answered since ABefore was taken.
  bool AllRefreshedSince(const std::map<QString, int>& ABefore) const {
    return AllListed() && std::all_of(FLabels.begin(), FLabels.end(), [&](const QString& l) {
             const auto before = ABefore.find(l);
             return before != ABefore.end() && FTracks.at(l).JobsDone > before->second;
           });
  }
  int Disappearances() const { return FDisappearances; }
  bool SawForgedRow() const { return FForged; }

 private:
  struct TTrack {
    bool Listed = false;
    int JobsDone = -1;
  };
  const TClusterRun& FRun;
  QStringList FLabels;
  std::map<QString, TTrack> FTracks;
  int FDisappearances = 0;
  bool FForged = false;
};

// What the console may keep queued from the stream: a quarter of the receive queue it gets (it
// asks for 4 MiB, the system doubles that and caps the request at net.core.rmem_max).
int64_t StreamQueueLimit() {
  QFile file(QStringLiteral("/proc/sys/net/core/rmem_max"));
  const int64_t cap = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
  return std::min<int64_t>(4 << 20, cap > 0 ? cap : 212992) / 2;
}

TEST(ConsoleFloodTest, KeepsItsClientsAndAccountsForEveryDatagram) {
  if (RanInPrivateNetwork(QStringLiteral("ConsoleFloodTest"))) return;

  TestSandbox sandbox;
  TClusterRun run(sandbox.Root());
  QProcess& clients =
      run.StartClients(QStringLiteral("clients"),
                       {"--count", QString::number(kClients), "--name-suffix", "flood", "--port",
                        QString::number(kFirstClientPort), "--job-seconds", "0.2"});
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return run.PresenceFiles().size() == kClients; }, 30000, kPollMs))
      << run.Logs().toStdString();
  QProcess& console = run.StartConsole();
  TRosterWatch roster(run);
  ASSERT_TRUE(roster.WaitUntil([&] { return roster.AllListed(); }, 30000))
      << run.Logs().toStdString();
  const uint16_t consolePort = TClusterRun::kConsolePort;
  ASSERT_TRUE(UdpSocketStat(consolePort)) << "the console listens elsewhere";
  const int64_t rssBefore = ResidentKiB(console.processId());

  LoopbackUdp flood;
  ASSERT_TRUE(flood.Bound());
  const std::vector<TFloodDatagram> pool = FloodPool(flood.Port());
  std::array<int64_t, kKindCount> sent{};
  const auto send = [&](int i) {
    const TFloodDatagram& datagram = pool[size_t(i) % pool.size()];
    // A full send buffer of our own is the only refusal; it empties at once on loopback.
    for (int attempt = 0; attempt < 100000; ++attempt) {
      if (flood.SendTo(consolePort, datagram.Data)) {
        ++sent[datagram.Kind];
        return;
      }
    }
  };

  // Just after a refresh: the next tick is almost 10 s away.
  const std::map<QString, int> listed = roster.JobsDone();
  ASSERT_TRUE(roster.WaitUntil([&] { return roster.AllRefreshedSince(listed); }, 30000))
      << run.Logs().toStdString();
  for (int i = 0; i < kBurst; ++i) send(i);

  const std::map<QString, int> streamStart = roster.JobsDone();
  const int64_t queueLimit = StreamQueueLimit();
  QElapsedTimer clock, poll;
  clock.start();
  poll.start();
  bool queueFull = false;
  for (int i = kBurst; i < kBurst + kStream; ++i) {
    const qint64 due = qint64(i - kBurst) * (kStreamNs / kStream);
    for (;;) {
      if (i % 16 == 0 || queueFull) {
        const auto stat = UdpSocketStat(consolePort);
        queueFull = stat && stat->QueuedBytes > queueLimit;
      }
      if (!queueFull && clock.nsecsElapsed() >= due) break;
      if (poll.elapsed() >= kPollMs) {
        roster.Poll();
        poll.restart();
      }
      ASSERT_LT(clock.elapsed(), 60000) << "the console stopped reading at datagram " << i;
      // Pacing only: the loop goes on as soon as the queue and the clock allow.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    send(i);
  }
  roster.Poll();
  const int64_t floodSent = std::accumulate(sent.begin(), sent.end(), int64_t(0));
  ASSERT_EQ(floodSent, kBurst + kStream);
  EXPECT_TRUE(roster.AllRefreshedSince(streamStart)) << "no tick was answered while the stream ran";

  // Responsive: every client answers again after the flood and is listed with it.
  const std::map<QString, int> floodEnd = roster.JobsDone();
  EXPECT_TRUE(roster.WaitUntil([&] { return roster.AllRefreshedSince(floodEnd); }, 30000))
      << run.Logs().toStdString();
  EXPECT_EQ(roster.Disappearances(), 0);
  EXPECT_FALSE(roster.SawForgedRow());
  EXPECT_EQ(console.state(), QProcess::Running) << run.Logs().toStdString();

  // Every datagram sent at the port was read or dropped by the system; the clients sent one
  // answer per request of the console. Waits for a quiet moment between two ticks, when the
  // system's count has reached the console with a later datagram.
  std::map<QString, int64_t> c;
  const auto accounted = [&] {
    c = run.Counters();
    const auto stat = UdpSocketStat(consolePort);
    return !c.empty() && stat && c["kernel-dropped"] == stat->Drops &&
           c["received"] + c["oversized"] + c["kernel-dropped"] == floodSent + c["sent"];
  };
  ASSERT_TRUE(ProcessEventsUntil(accounted, 40000, kPollMs))
      << QFile(run.CountersFile()).exists() << " " << run.Logs().toStdString();
  EXPECT_EQ(c["received"],
            c["empty"] + c["undecodable"] + c["wrong-sender"] + c["delivered"] + c["ignored"]);
  EXPECT_EQ(c["ignored"], 0);
  // Per kind exact when the system dropped none, else bounded by what was sent.
  const int64_t slack = c["kernel-dropped"];
  const auto expectKind = [&](const char* counter, int64_t expected) {
    EXPECT_LE(c[counter], expected) << counter;
    EXPECT_GE(c[counter], expected - slack) << counter;
  };
  expectKind("empty", sent[kEmpty]);
  expectKind("undecodable", sent[kRandom] + sent[kTruncated]);
  expectKind("wrong-sender", sent[kForged]);
  expectKind("oversized", sent[kOversized]);
  expectKind("delivered", sent[kUnknownType] + c["sent"]);

  const int64_t rssAfter = ResidentKiB(console.processId());
  EXPECT_LT(rssAfter - rssBefore, kRssGrowthKiB) << rssBefore << " KiB before";

  std::string figures;
  for (int k = 0; k < kKindCount; ++k)
    figures += std::string(kKindNames[k]) + " " + std::to_string(sent[k]) + ", ";
  for (const auto& [name, value] : c)
    figures += name.toStdString() + "=" + std::to_string(value) + " ";
  std::printf("flood: %s rss %lld -> %lld KiB, stream %lld ms\n", figures.c_str(),
              static_cast<long long>(rssBefore), static_cast<long long>(rssAfter),
              static_cast<long long>(clock.elapsed()));

  console.terminate();
  EXPECT_TRUE(EndsCleanly(console, 30000)) << run.Logs().toStdString();
  ::kill(pid_t(clients.processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly(clients, 30000)) << run.Logs().toStdString();
}

}  // namespace
