// The alert engine's cost per tick over 50,000 clients, beside one pass over the same snapshot
// that only reads the fields the rules read (the least any rule engine must do). The counter
// percent_of_tick is the time per tick in percent of the console's 10 s tick: at most 1 is the aim.

#include <benchmark/benchmark.h>

#include <functional>

#include "alerts/AlertEngine.h"
#include "alerts/FakeCluster_testutil.h"

using namespace tovrin;

namespace {

constexpr int32_t kClients = 50000;
constexpr double kTickSeconds = 10.0;

// Now and then a client stops answering and comes back, as on a real cluster.
void Churn(TFakeCluster& ACluster, int64_t ATick) {
  for (int32_t i = int32_t(ATick % 97); i < kClients; i += 997)
    ACluster.SetResponding(i, ATick % 2 == 0);
}

// Times AOnTick over ticks of a cluster with churn; making each tick's snapshot is not timed.
// percent_of_tick: the time per tick in percent of the console's tick (kIsRate divides by the
// measured seconds; inverted, Google Benchmark prints it with an "s" it does not mean).
void TimeTicks(benchmark::State& AState, const std::function<void(const TAlertTick&)>& AOnTick) {
  TFakeCluster cluster(kClients);
  int64_t tick = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    Churn(cluster, ++tick);
    const TAlertTick snapshot = cluster.NextTick();
    AState.ResumeTiming();
    AOnTick(snapshot);
  }
  AState.counters["percent_of_tick"] =
      benchmark::Counter(double(AState.iterations()) * kTickSeconds / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadSnapshotOnly(benchmark::State& AState) {
  TimeTicks(AState, [](const TAlertTick& ASnapshot) {
    int64_t sum = 0;
    for (const TClientRecord& client : ASnapshot.Clients) {
      sum += int64_t(client.State) + client.Verified;
      if (client.Info)
        sum += client.Info->Name().size() + client.Info->CurrentJob().size() +
               client.Info->CurrentJobPos() + client.Info->NrJobsDone() +
               client.Info->JobQueueLength();
    }
    benchmark::DoNotOptimize(sum);
  });
}

void EngineTicks(benchmark::State& AState, const QByteArray& ARules) {
  TAlertEngine engine(ParseAlertRules(ARules, QStringLiteral("bench")));
  TimeTicks(AState,
            [&](const TAlertTick& ASnapshot) { benchmark::DoNotOptimize(engine.Tick(ASnapshot)); });
}

void BM_EngineDefaultRules(benchmark::State& AState) { EngineTicks(AState, DefaultAlertRules()); }

// The defaults with not_responding on, and a queue rule limited by a --where expression.
void BM_EngineDefaultsWithSelections(benchmark::State& AState) {
  EngineTicks(AState, DefaultAlertRules() +
                          "[not_responding]\ncondition = not_responding\n"
                          "[queue]\ncondition = queue_length > 100\n"
                          "where = cores >= 1 && name ~ \"lab-*\"\n");
}

}  // namespace

BENCHMARK(BM_ReadSnapshotOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDefaultRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDefaultsWithSelections)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
