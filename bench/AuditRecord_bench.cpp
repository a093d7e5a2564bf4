// The record of commands: --verify over a record of 10,000 command lines, beside the least any
// check of the chain costs (reading the file line by line and hashing each line with libsodium,
// no parse); and one append (lock, tail read, write, fsync) on the folder's file system.
//
//   build/bench/auditrecord_bench [--benchmark_filter=...]   (TOVRIN_BENCH_DIR: where the record
//   lies, default the temporary folder)

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <QFile>

#include "audit/CommandRecord.h"
#include "audit/RecordVerify.h"
#include "platform/Environment.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

QString Folder() {
  static TestSandbox sandbox;
  const QString chosen = EnvironmentVariable("TOVRIN_BENCH_DIR");
  return chosen.isEmpty() ? sandbox.Path("") : chosen;
}

TAuditCommand Command(int i) {
  TAuditCommand command;
  command.Command = QStringLiteral("Restart");
  command.Param = QString::number(i);
  for (int t = 0; t < 4; ++t)
    command.Targets.push_back(
        {QStringLiteral("vm:svc-%1").arg(t), QStringLiteral("10.0.0.%1:8000").arg(t + 1)});
  return command;
}

// A record of 10,000 lines, written once (the appends fsync: a record on disk takes a while).
const QString& TenThousandLines() {
  static const QString path = [] {
    const QString file = Folder() + "/verify-audit.jsonl";
    QFile::remove(file);
    TCommandRecord record(file, TAuditOrigin{"bench", "op", 1000, "host"},
                          [](const TAuditHead&) {});
    for (int i = 0; i < 10000; ++i) record.Append("command", AuditCommandFields(Command(i)));
    return file;
  }();
  return path;
}

void BM_Verify10000(benchmark::State& state) {
  for (auto _ : state) {
    const TAuditVerdict verdict = VerifyAuditRecord(TenThousandLines());
    if (!verdict.Intact || verdict.Lines != 10000) state.SkipWithError("chain broken");
    benchmark::DoNotOptimize(verdict);
  }
}

void BM_Verify10000Anchor_HashLinesOnly(benchmark::State& state) {
  for (auto _ : state) {
    QFile file(TenThousandLines());
    if (!file.open(QIODevice::ReadOnly)) state.SkipWithError("cannot open");
    unsigned char hash[32];
    int64_t lines = 0;
    while (!file.atEnd()) {
      const QByteArray line = file.readLine();
      crypto_generichash(hash, sizeof hash,
                         reinterpret_cast<const unsigned char*>(line.constData()),
                         size_t(line.size() - 1), nullptr, 0);
      ++lines;
    }
    benchmark::DoNotOptimize(hash);
    benchmark::DoNotOptimize(lines);
  }
}

void BM_AppendOneCommand(benchmark::State& state) {
  const QString file = Folder() + "/append-audit.jsonl";
  QFile::remove(file);
  TCommandRecord record(file, TAuditOrigin{"bench", "op", 1000, "host"}, [](const TAuditHead&) {});
  int i = 0;
  for (auto _ : state) record.Append("command", AuditCommandFields(Command(i++)));
}

}  // namespace

BENCHMARK(BM_Verify10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify10000Anchor_HashLinesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendOneCommand)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  TenThousandLines();  // made before the timing starts
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
