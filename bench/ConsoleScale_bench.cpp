// Simulated clients against one real console on loopback, inside a private network namespace
// (the program re-runs itself in one; without it, it reports and ends): 1,000 and 10,000 at the
// default send budget, 20,000 at the default, 50,000 at four times it and 100,000 at eight
// times it. The clients announce themselves on 127.0.0.2 and up, 20,000 to an address, since one
// address has too few ports (bench/ClientBlocks.h). The console sorts by jobs done and filters by a
// text every client name holds, as an operator would. Everything is measured from outside:
//
//   ready_s      until every client has written its presence file
//   listed_s     from the console's start until its table dump lists every client (the dump is
//                rewritten 250 ms after a change, so this includes its cost and up to 250 ms);
//                -1 when it never did within two minutes
//   scan_s       from the start of a second console, without the dump, until the last answer
//                of its first tick interval (client logs)
//   busy_*       that console's window thread: CPU time per tick interval, in steady state
//   anchor_busy_mean_pct  the same of a third console that neither sorts nor filters, measured
//                right after it; busy_ratio is busy_mean_pct over it
//   cpu_pct      the whole console process, same windows
//   kept         clients that answered in every one of the console's tick intervals measured
//                (windows of one interval from the console's start on; its ticks ask each
//                listed client once, so a client missing from a window was not listed at that
//                tick); all_kept is 1 when that is every client
//   windows_full intervals in which every client answered / windows measured
//   kept_min     the fewest clients that answered in one interval
//   rss_mib      the console's VmRSS at the end; base_rss_mib that of a console listing nobody
//                (started before the clients); rss_per_client_kib the difference per client;
//                client_rss_mib the client processes' together
//   rcvbuf_drops datagrams the namespace dropped for full receive buffers (/proc/net/snmp)
//
// It prints the limits it ran under first: open descriptors (RLIMIT_NOFILE) and
// net.core.rmem_max, which differ between machines.
//
//   build/bench/consolescale_bench    (build with -DCMAKE_BUILD_TYPE=Release; minutes per case)

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "bench/ClientBlocks.h"
#include "bench/PrivateNetworkMain.h"
#include "platform/RegistryKey.h"
#include "tests/ClusterRun.h"
#include "tests/ProcStat.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// The console's tick interval: one window of the count.
constexpr int kTickMs = 10000;
// Windows after the first (the scan's). The console's timer starts a moment after its process,
// so a tick and the answers it asks for fall at the start of their window.
constexpr int kWindows = 6;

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

// Per window of one tick interval from AStartMs on, the clients that answered in it.
std::vector<std::set<QString>> Windows(const std::vector<TAnswer>& answers, int AStartMs,
                                       int ACount) {
  std::vector<std::set<QString>> windows(static_cast<size_t>(ACount));
  for (const TAnswer& answer : answers) {
    const int offset = answer.TimeMs - AStartMs;
    if (offset < 0 || offset >= ACount * kTickMs) continue;
    windows[size_t(offset / kTickMs)].insert(answer.Name);
  }
  return windows;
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
  // It has no orderly way to be ended from outside. No process (0) would be this process group.
  if (console.processId() > 0) ::kill(pid_t(console.processId()), SIGKILL);
  console.waitForFinished(30000);
}

void StoreSendBudget(int32_t ABytes) {
  TRegistryKey key;
  if (key.OpenKey(QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings"), true))
    key.WriteInteger(QStringLiteral("SendBytesPerDrain"), ABytes);
}

// The window's layout values that sort and filter its table; empty texts turn both off.
void StoreSortAndFilter(const QString& AColumn, const QString& AFilter) {
  TRegistryKey key;
  if (!key.OpenKey(QStringLiteral("\\Software\\quelb\\Halvex\\Settings\\TovrinForm"), true)) return;
  key.WriteString(QStringLiteral("SortColumn"), AColumn);
  key.WriteString(QStringLiteral("SortOrder"), QStringLiteral("descending"));
  key.WriteString(QStringLiteral("FilterText"), AFilter);
}

// A running console's window thread and whole process, per tick interval, over kWindows
// intervals after the first (the scan's).
struct TSteadyState {
  std::vector<double> Busy;  // share of one interval
  double ProcessCpu = 0;     // mean share of one CPU
  int64_t ResidentKiB = -1;  // at the end
};

TSteadyState MeasureSteadyState(qint64 APid) {
  TSteadyState steady;
  QElapsedTimer since;
  since.start();
  WaitUntil([&] { return since.elapsed() >= kTickMs; }, 2 * kTickMs);
  for (int w = 0; w < kWindows; ++w) {
    const double main0 = ThreadCpuSeconds(APid, APid);
    const double all0 = ProcessCpuSeconds(APid);
    QElapsedTimer window;
    window.start();
    WaitUntil([&] { return window.elapsed() >= kTickMs; }, kTickMs * 2);
    const double seconds = window.elapsed() / 1000.0;
    steady.Busy.push_back((ThreadCpuSeconds(APid, APid) - main0) / seconds);
    steady.ProcessCpu += (ProcessCpuSeconds(APid) - all0) / seconds / kWindows;
  }
  steady.ResidentKiB = ResidentKiB(APid);
  return steady;
}

double Mean(const std::vector<double>& AValues) {
  double sum = 0;
  for (double value : AValues) sum += value;
  return AValues.empty() ? 0 : sum / double(AValues.size());
}

// The resident memory of a console that lists nobody, once its start has settled.
int64_t IdleConsoleKiB(TClusterRun& ARun) {
  QProcess& console = ARun.StartConsole(false);
  QElapsedTimer since;
  since.start();
  WaitUntil([&] { return since.elapsed() >= 3000; }, 6000);
  const int64_t rss = ResidentKiB(console.processId());
  if (console.state() != QProcess::Running)
    std::fprintf(stderr, "the idle console ended: %s\n", qPrintable(ARun.Logs()));
  StopConsole(console);
  return rss;
}

void ConsoleScale(benchmark::State& state) {
  const int32_t count = int32_t(state.range(0));
  const int32_t budget = int32_t(state.range(1));
  for (auto _ : state) {
    TestSandbox sandbox;
    TClusterRun run(sandbox.Root());
    StoreSendBudget(budget);
    StoreSortAndFilter(QStringLiteral("jobs_done"), QStringLiteral("clients"));
    const int64_t baseRss = IdleConsoleKiB(run);
    QElapsedTimer clock;
    clock.start();
    const TClientBlocks blocks = StartClientBlocks(run, count);
    const QStringList& logs = blocks.Logs;
    if (!WaitUntil([&] { return run.PresenceFiles().size() == count; }, 300000)) {
      state.SkipWithError("the clients did not all start");
      return;
    }
    const double ready = clock.elapsed() / 1000.0;

    // Console A, with the dump: the time until every client is in the table.
    QProcess& dumping = run.StartConsole(true);
    clock.restart();
    const bool allListed = WaitUntil([&] { return int32_t(run.Table().size()) == count; }, 120000);
    const double listed = allListed ? clock.elapsed() / 1000.0 : -1.0;
    StopConsole(dumping);

    // Console B, without the dump: steady state, one window per tick interval.
    const std::vector<qint64> offsets = LogSizes(logs);
    QProcess& console = run.StartConsole(false);
    const int startMs = QTime::currentTime().msecsSinceStartOfDay();
    QElapsedTimer since;
    since.start();
    const TSteadyState steady = MeasureSteadyState(console.processId());
    const int64_t drops = ReceiveBufferDrops();
    int64_t clientRss = 0;
    for (QProcess* process : blocks.Processes) clientRss += ResidentKiB(process->processId());
    StopConsole(console);
    const double measuredSeconds = since.elapsed() / 1000.0;

    // Console C, the anchor: the same without sort and filter.
    StoreSortAndFilter(QString(), QString());
    QProcess& plain = run.StartConsole(false);
    const TSteadyState anchor = MeasureSteadyState(plain.processId());
    StopConsole(plain);

    const std::vector<TAnswer> answers = Answers(logs, offsets);
    const std::vector<std::set<QString>> windows = Windows(answers, startMs, kWindows + 1);
    int latestScanMs = 0;
    for (const TAnswer& answer : answers)
      if (answer.TimeMs >= startMs && answer.TimeMs < startMs + kTickMs)
        latestScanMs = std::max(latestScanMs, answer.TimeMs - startMs);
    std::map<QString, int> answeredWindows;
    int full = 0;
    int32_t keptMin = count;
    for (size_t w = 1; w < windows.size(); ++w) {
      for (const QString& name : windows[w]) ++answeredWindows[name];
      if (int32_t(windows[w].size()) == count) ++full;
      keptMin = std::min(keptMin, int32_t(windows[w].size()));
    }
    int32_t kept = 0;
    for (const auto& [name, seen] : answeredWindows) kept += seen == kWindows ? 1 : 0;

    state.SetIterationTime(measuredSeconds);
    state.counters["ready_s"] = ready;
    state.counters["listed_s"] = listed;
    state.counters["scan_s"] = latestScanMs / 1000.0;
    state.counters["busy_mean_pct"] = 100.0 * Mean(steady.Busy);
    state.counters["busy_max_pct"] =
        100.0 * *std::max_element(steady.Busy.begin(), steady.Busy.end());
    state.counters["anchor_busy_mean_pct"] = 100.0 * Mean(anchor.Busy);
    state.counters["busy_ratio"] = Mean(steady.Busy) / Mean(anchor.Busy);
    state.counters["cpu_pct"] = 100.0 * steady.ProcessCpu;
    state.counters["kept"] = kept;
    state.counters["all_kept"] = kept == count ? 1 : 0;
    state.counters["windows_full"] = full;
    state.counters["windows"] = kWindows;
    state.counters["kept_min"] = keptMin;
    state.counters["rss_mib"] = double(steady.ResidentKiB) / 1024.0;
    state.counters["base_rss_mib"] = double(baseRss) / 1024.0;
    state.counters["rss_per_client_kib"] = double(steady.ResidentKiB - baseRss) / count;
    state.counters["rcvbuf_drops"] = double(drops);
    state.counters["client_rss_mib"] = double(clientRss) / 1024.0;
  }
}

constexpr int64_t kDefaultBudget = 131072;

BENCHMARK(ConsoleScale)
    ->ArgNames({"clients", "budget"})
    ->Args({1000, kDefaultBudget})
    ->Args({10000, kDefaultBudget})
    ->Args({20000, kDefaultBudget})
    ->Args({50000, 4 * kDefaultBudget})
    ->Args({100000, 8 * kDefaultBudget})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// What the figures depend on besides the code.
void PrintLimits() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  QFile rmem(QStringLiteral("/proc/sys/net/core/rmem_max"));
  const QByteArray rmemMax =
      rmem.open(QIODevice::ReadOnly) ? rmem.readAll().trimmed() : QByteArray("unknown");
  std::printf("limits: RLIMIT_NOFILE %llu (hard %llu), net.core.rmem_max %s\n",
              static_cast<unsigned long long>(files.rlim_cur),
              static_cast<unsigned long long>(files.rlim_max), rmemMax.constData());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return RunBenchmarksInPrivateNetwork(argc, argv, "consolescale_bench", 3600000, PrintLimits);
}
