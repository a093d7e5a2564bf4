// 1,000 and 10,000 simulated clients against one real console on loopback, inside a private
// network namespace (the program re-runs itself in one; without it, it reports and ends).
// Everything is measured from outside:
//
//   ready_s     until every client has written its presence file
//   listed_s    from the console's start until its table dump lists every client (the dump is
//               rewritten 250 ms after a change, so this includes its cost and up to 250 ms)
//   scan_s      from the start of a second console, without the dump, until the last client
//               answered its first-scan request (client logs)
//   busy_*      that console's window thread: CPU time per 10 s window, in steady state
//   cpu_pct     the whole console process, same windows
//   ticks_full  windows' ticks in which every client was asked (so listed) / ticks seen
//   asked_min   the fewest clients asked at one of those ticks (those still listed)
//   rss_mib     the console's VmRSS at the end; client_rss_mib the client processes' together
//   rcvbuf_drops datagrams the namespace dropped for full receive buffers (/proc/net/snmp)
//
//   build/bench/consolescale_bench    (build with -DCMAKE_BUILD_TYPE=Release; a few minutes)

#include <benchmark/benchmark.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/ProcStat.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

namespace {

// Each client holds a socket (its agent shares the thread of the others); this keeps a
// process well inside a limit of 20,000.
constexpr int32_t kClientsPerProcess = 5000;
constexpr int kWindowMs = 10000;
constexpr int kWindows = 6;
// Answers further apart than this belong to different ticks.
constexpr int kBurstGapMs = 2000;

// Each poll reads files of the run; rarely enough not to load the machine being measured.
constexpr int kPollMs = 200;

bool WaitUntil(const std::function<bool()>& condition, int ms) {
  return ProcessEventsUntil(condition, ms, kPollMs);
}

// The answers the clients logged ("hh:mm:ss.zzz tovrin-client: [name] answered ..."), from the
// given offsets of their logs on.
struct TAnswer {
  int TimeMs;  // of the day
  QString Name;
};

std::vector<TAnswer> Answers(const QStringList& logs, const std::vector<qint64>& offsets) {
  std::vector<TAnswer> answers;
  for (qsizetype i = 0; i < logs.size(); ++i) {
    QFile file(logs[i]);
    if (!file.open(QIODevice::ReadOnly)) continue;
    file.seek(offsets[size_t(i)]);
    while (!file.atEnd()) {
      const QString line = QString::fromUtf8(file.readLine());
      if (!line.contains(QLatin1String("] answered Client_Info request"))) continue;
      const QTime time = QTime::fromString(line.left(12), QStringLiteral("hh:mm:ss.zzz"));
      const qsizetype open = line.indexOf(QLatin1Char('['));
      const qsizetype close = line.indexOf(QLatin1Char(']'));
      if (!time.isValid() || open < 0 || close < open) continue;
      answers.push_back({time.msecsSinceStartOfDay(), line.mid(open + 1, close - open - 1)});
    }
  }
  std::sort(answers.begin(), answers.end(),
            [](const TAnswer& a, const TAnswer& b) { return a.TimeMs < b.TimeMs; });
  return answers;
}

struct TBurst {
  int StartMs = 0;
  int EndMs = 0;
  std::set<QString> Names;
};

std::vector<TBurst> Bursts(const std::vector<TAnswer>& answers) {
  std::vector<TBurst> bursts;
  for (const TAnswer& answer : answers) {
    if (bursts.empty() || answer.TimeMs - bursts.back().EndMs > kBurstGapMs)
      bursts.push_back({answer.TimeMs, answer.TimeMs, {}});
    bursts.back().EndMs = answer.TimeMs;
    bursts.back().Names.insert(answer.Name);
  }
  return bursts;
}

// RcvbufErrors of the Udp line of /proc/net/snmp, in this network namespace.
int64_t ReceiveBufferDrops() {
  QFile file(QStringLiteral("/proc/net/snmp"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  QList<QByteArray> names;
  // A /proc file tells no size: read it whole.
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.value(0) != "Udp:") continue;
    if (names.isEmpty()) {
      names = fields;
      continue;
    }
    const qsizetype at = names.indexOf("RcvbufErrors");
    return at < 0 ? -1 : fields.value(at).toLongLong();
  }
  return -1;
}

std::vector<qint64> LogSizes(const QStringList& logs) {
  std::vector<qint64> sizes;
  for (const QString& log : logs) sizes.push_back(QFile(log).size());
  return sizes;
}

void StopConsole(QProcess& console) {
  // It has no orderly way to be ended from outside.
  ::kill(pid_t(console.processId()), SIGKILL);
  console.waitForFinished(30000);
}

void ConsoleScale(benchmark::State& state) {
  const int32_t count = int32_t(state.range(0));
  for (auto _ : state) {
    TestSandbox sandbox;
    TClusterRun run(sandbox.Root());
    QStringList logs;
    std::vector<QProcess*> clients;
    QElapsedTimer clock;
    clock.start();
    for (int32_t first = 0; first < count; first += kClientsPerProcess) {
      const int32_t n = std::min(kClientsPerProcess, count - first);
      const QString label = QStringLiteral("clients%1").arg(first);
      clients.push_back(&run.StartClients(
          label, {QStringLiteral("--count"), QString::number(n), QStringLiteral("--port"),
                  QString::number(21000 + first), QStringLiteral("--name-suffix"), label}));
      logs << sandbox.Root() + QStringLiteral("/%1.log").arg(label);
    }
    if (!WaitUntil([&] { return run.PresenceFiles().size() == count; }, 300000)) {
      state.SkipWithError("the clients did not all start");
      return;
    }
    const double ready = clock.elapsed() / 1000.0;

    // Console A, with the dump: the time until every client is in the table.
    QProcess& dumping = run.StartConsole(true);
    clock.restart();
    if (!WaitUntil([&] { return int32_t(run.Table().size()) == count; }, 600000)) {
      state.SkipWithError("the table never listed every client");
      return;
    }
    const double listed = clock.elapsed() / 1000.0;
    StopConsole(dumping);

    // Console B, without the dump: steady state.
    const std::vector<qint64> offsets = LogSizes(logs);
    QProcess& console = run.StartConsole(false);
    const qint64 pid = console.processId();
    const int startMs = QTime::currentTime().msecsSinceStartOfDay();
    // The scan's answers and at least one tick's.
    if (!WaitUntil([&] { return Bursts(Answers(logs, offsets)).size() >= 2; }, 300000)) {
      state.SkipWithError("the console never asked again after its scan");
      return;
    }
    const std::vector<TBurst> first = Bursts(Answers(logs, offsets));
    const double scan = (first.front().EndMs - startMs) / 1000.0;

    std::vector<double> busy;
    double processCpu = 0;
    const int windowStart = QTime::currentTime().msecsSinceStartOfDay();
    for (int w = 0; w < kWindows; ++w) {
      const double main0 = ThreadCpuSeconds(pid, pid);
      const double all0 = ProcessCpuSeconds(pid);
      QElapsedTimer window;
      window.start();
      WaitUntil([&] { return window.elapsed() >= kWindowMs; }, kWindowMs * 2);
      const double seconds = window.elapsed() / 1000.0;
      busy.push_back((ThreadCpuSeconds(pid, pid) - main0) / seconds);
      processCpu += (ProcessCpuSeconds(pid) - all0) / seconds / kWindows;
    }
    const int windowEnd = QTime::currentTime().msecsSinceStartOfDay();
    // The last tick's requests take up to half a tick to go out at the console's send rate.
    QThread::msleep(kWindowMs);
    int ticks = 0;
    int full = 0;
    int32_t askedMin = count;
    for (const TBurst& burst : Bursts(Answers(logs, offsets))) {
      if (burst.StartMs < windowStart || burst.StartMs >= windowEnd) continue;
      ++ticks;
      const int32_t asked = int32_t(burst.Names.size());
      if (asked == count) ++full;
      askedMin = std::min(askedMin, asked);
    }
    const int64_t rss = ResidentKiB(pid);
    const int64_t drops = ReceiveBufferDrops();
    int64_t clientRss = 0;
    for (QProcess* process : clients) clientRss += ResidentKiB(process->processId());
    StopConsole(console);

    state.SetIterationTime(listed);
    state.counters["ready_s"] = ready;
    state.counters["listed_s"] = listed;
    state.counters["scan_s"] = scan;
    double sum = 0;
    for (double b : busy) sum += b;
    state.counters["busy_mean_pct"] = 100.0 * sum / double(busy.size());
    state.counters["busy_max_pct"] = 100.0 * *std::max_element(busy.begin(), busy.end());
    state.counters["cpu_pct"] = 100.0 * processCpu;
    state.counters["ticks_full"] = full;
    state.counters["ticks"] = ticks;
    state.counters["asked_min"] = askedMin;
    state.counters["rss_mib"] = double(rss) / 1024.0;
    state.counters["rcvbuf_drops"] = double(drops);
    state.counters["client_rss_mib"] = double(clientRss) / 1024.0;
  }
}

BENCHMARK(ConsoleScale)
    ->ArgName("clients")
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!InPrivateNetwork()) {
    if (PrivateNetworkPrefix().isEmpty()) {
      std::fputs("consolescale_bench: no private network namespace can be made here\n", stderr);
      return 0;
    }
    const TPrivateRun inside =
        RunInPrivateNetwork(QCoreApplication::applicationFilePath(),
                            QCoreApplication::arguments().mid(1), 3600000, true);
    return inside.ExitCode;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
