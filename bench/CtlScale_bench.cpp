// tovrin-ctl list --json against simulated clients on loopback (bench/ClientBlocks.h), inside a
// private network namespace (the program re-runs itself in one; without it, it reports and ends):
// 1,000, 10,000 and 50,000 clients, each at the default send budget and at four times it
// (--send-budget). Measured from outside, over the whole process:
//
//   wall_s       from the start of tovrin-ctl to its end
//   peak_mib     its peak resident memory (the kernel's maximum RSS of the ended process, through
//                GNU time)
//   listed       clients in its JSON output; answered those of them that answered
//
//   build/bench/ctlscale_bench    (build with -DCMAKE_BUILD_TYPE=Release; a minute per case)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/ClientBlocks.h"
#include "bench/PrivateNetworkMain.h"
#include "tests/ClusterRun.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

constexpr int64_t kDefaultBudget = 131072;

struct TEnded {
  double WallSeconds = -1;
  int64_t PeakKiB = -1;
  int ExitCode = -1;
};

// Runs AProgram with AArguments under GNU time, its standard output to AOutput, and waits for
// its end. The kernel's maximum RSS of a child counts the memory of the process it was spawned
// from before its exec, which for this benchmark is large; GNU time, a small process, spawns it
// instead and writes its figure to a file.
TEnded RunMeasured(const QString& AProgram, const QStringList& AArguments, const QString& AOutput,
                   const QString& AErrors) {
  const QString peakFile = AOutput + QStringLiteral(".peak");
  std::vector<QByteArray> texts{"/usr/bin/time",       "-f", "%M", "-o", peakFile.toLocal8Bit(),
                                AProgram.toLocal8Bit()};
  for (const QString& argument : AArguments) texts.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const QByteArray out = AOutput.toLocal8Bit();
  const QByteArray err = AErrors.toLocal8Bit();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  TEnded ended;
  QElapsedTimer clock;
  clock.start();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return ended;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return ended;
  ended.WallSeconds = clock.elapsed() / 1000.0;
  ended.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  QFile peak(peakFile);
  if (peak.open(QIODevice::ReadOnly)) {
    bool ok = false;
    const int64_t kib = peak.readAll().trimmed().toLongLong(&ok);
    if (ok) ended.PeakKiB = kib;
  }
  return ended;
}

void CtlListJson(benchmark::State& state) {
  const int32_t count = int32_t(state.range(0));
  const int64_t budget = state.range(1);
  for (auto _ : state) {
    TestSandbox sandbox;
    TClusterRun run(sandbox.Root());
    StartClientBlocks(run, count);
    if (!ProcessEventsUntil([&] { return run.PresenceFiles().size() == count; }, 300000, 200)) {
      state.SkipWithError("the clients did not all start");
      return;
    }
    const QString output = sandbox.Root() + QStringLiteral("/list.json");
    QStringList arguments{QStringLiteral("list"), QStringLiteral("--json"),
                          QStringLiteral("--share-dir"), run.ShareDir()};
    if (budget != kDefaultBudget)
      arguments << QStringLiteral("--send-budget") << QString::number(budget);
    const TEnded ended = RunMeasured(QStringLiteral(TOVRIN_CTL_PROGRAM), arguments, output,
                                     sandbox.Root() + QStringLiteral("/list.err"));
    if (ended.ExitCode != 0 || ended.PeakKiB < 0) {
      state.SkipWithError("tovrin-ctl list failed");
      return;
    }
    QFile file(output);
    file.open(QIODevice::ReadOnly);
    const QJsonArray listed = QJsonDocument::fromJson(file.readAll()).array();
    int32_t answered = 0;
    for (const QJsonValue& client : listed)
      answered += client.toObject().value(QStringLiteral("state")) == QStringLiteral("responding");

    state.SetIterationTime(ended.WallSeconds);
    state.counters["wall_s"] = ended.WallSeconds;
    state.counters["peak_mib"] = double(ended.PeakKiB) / 1024.0;
    state.counters["listed"] = double(listed.size());
    state.counters["answered"] = answered;
  }
}

BENCHMARK(CtlListJson)
    ->ArgNames({"clients", "budget"})
    ->ArgsProduct({{1000, 10000, 50000}, {kDefaultBudget, 4 * kDefaultBudget}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return RunBenchmarksInPrivateNetwork(argc, argv, "ctlscale_bench", 3600000);
}
