// The history store over a realistic synthetic day, on a real SQLite file in a temporary folder:
// 10,000 clients ticked every 10 s, each doing a job of 2 to 8 minutes, answering in 2 to 21 ms
// with +-30 % jitter, 1 % of ticks missed after a retry and 1 % answered after one, clocks off
// by up to 3 s and drifting 100 ms now and then, 25 drops and 25 joins an hour.
//
//   RecordDay        the writer thread's Write per tick over 24 h (tick_ms_p50 / p99 / max),
//                    the checkpoints running beside it as in the recorder,
//                    beside the anchor: the same tick as one plain row per client through one
//                    kept INSERT in one transaction (anchor_tick_ms); then the file's size
//                    (file_mb, bytes_per_client_hour), one client's 24 h read back
//                    (read_client_ms, anchor: its 72 block rows fetched without decoding) and
//                    the cluster's 24 h summary per 10 minutes (summary_ms, anchor: counting
//                    the cluster ticks of the day)
//   RollupMonth      30 days of hourly roll-ups of 10,000 clients in the roll-up table (mb)
//   WindowThread     the owner's share at 50,000 clients: the tick's copy of the list and its
//                    hand-over to a recording writer, as a percentage of the 10 s tick
//
//   build/release/bench/history_bench     (minutes: RecordDay writes 8,640 ticks)

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "history/HistoryCheckpointer.h"
#include "history/HistoryReader.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryRosterFeed.h"
#include "history/HistoryWriter.h"
#include "history/SampleCodec.h"

using namespace tovrin;

namespace {

constexpr int32_t kClients = 10000;
constexpr int64_t kTickMs = 10000;
constexpr int64_t kTicksPerDay = kHistoryDayMs / kTickMs;
constexpr int64_t kBase = 1'800'000'000'000 / kHistoryDayMs * kHistoryDayMs;

class TSyntheticCluster {
 public:
  explicit TSyntheticCluster(int32_t AClients) : FRandom(7), FClients(size_t(AClients)) {
    for (size_t i = 0; i < FClients.size(); ++i) Join(i);
  }

  THistoryBatch Tick(int64_t ATick) {
    THistoryBatch batch;
    batch.Time = kBase + ATick * kTickMs + Uniform(0, 40);  // the timer's own jitter
    // 50 joins and drops an hour: one client leaves and a new one comes every 144 s.
    if (ATick % 14 == 0) {
      const size_t slot = size_t(Uniform(0, int64_t(FClients.size()) - 1));
      batch.Events.push_back({batch.Time, Address(FClients[slot].Id), heDropped, "no answer"});
      Join(slot);
      batch.Events.push_back({batch.Time, Address(FClients[slot].Id), heJoined, "new"});
      ++batch.Cluster.Dropped;
    }
    batch.Samples.reserve(FClients.size());
    for (TClient& c : FClients) {
      if (++c.Tick >= c.JobTicks) {
        ++c.Sample.JobsDone;
        c.Tick = 0;
        c.JobTicks = Uniform(12, 48);
        c.Sample.CurrentJob = QStringLiteral("Job %1").arg(c.Sample.JobsDone + 1);
        c.Sample.JobQueueLength = int32_t(Uniform(0, 3));
      }
      c.Sample.Time = batch.Time;
      const bool missed = Uniform(0, 99) == 0;
      const bool retried = !missed && Uniform(0, 99) == 0;
      c.Sample.State = missed ? hsNotResponding : hsResponding;
      c.Sample.Attempts = missed || retried ? 2 : 1;
      c.Sample.Unanswered = missed ? 2 : retried ? 1 : 0;
      if (Uniform(0, 999) == 0) *c.Sample.ClockSkewMs += Uniform(0, 1) ? 100 : -100;
      c.Sample.AnswerMs = missed ? -1 : int32_t(c.BaseAnswerMs * (70 + Uniform(0, 60)) / 100);
      c.Sample.CurrentJobPos = int32_t(c.Tick * 100 / c.JobTicks);
      batch.Samples.push_back({Address(c.Id), c.Name, c.Sample});
      if (missed) ++batch.Cluster.NotResponding;
      batch.Cluster.JobsDone += c.Sample.JobsDone;
    }
    batch.Cluster.Time = batch.Time;
    batch.Cluster.Responding = int32_t(FClients.size()) - batch.Cluster.NotResponding;
    return batch;
  }

  static TClientAddress Address(int64_t AId) {
    return {QStringLiteral("10.%1.%2.%3").arg(AId >> 16 & 255).arg(AId >> 8 & 255).arg(AId & 255),
            21000};
  }

 private:
  struct TClient {
    int64_t Id = 0;
    QString Name;
    THistorySample Sample;
    int64_t Tick = 0, JobTicks = 0, BaseAnswerMs = 0;
  };

  int64_t Uniform(int64_t ALow, int64_t AHigh) {
    return std::uniform_int_distribution<int64_t>(ALow, AHigh)(FRandom);
  }

  void Join(size_t ASlot) {
    TClient& c = FClients[ASlot];
    c = TClient{};
    c.Id = FNextId++;
    c.Name = QStringLiteral("node%1:calc").arg(c.Id);
    c.JobTicks = Uniform(12, 48);
    c.Tick = Uniform(0, c.JobTicks - 1);
    c.BaseAnswerMs = Uniform(2, 21);
    c.Sample.Verified = true;
    c.Sample.CurrentJob = QStringLiteral("Job 1");
    c.Sample.ClockSkewMs = int32_t(Uniform(-3000, 3000));
  }

  std::mt19937_64 FRandom;
  std::vector<TClient> FClients;
  int64_t FNextId = 1;
};

double Millis(const QElapsedTimer& ATimer) { return double(ATimer.nsecsElapsed()) / 1e6; }

double Quantile(std::vector<double> AValues, double AQ) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[size_t(AQ * double(AValues.size() - 1))];
}

// The plain layout the packing replaces: one row per client and tick.
double AnchorTickMs(const QString& AFileName, const THistoryBatch& ABatch) {
  TSqliteDatabase db(AFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000);
  db.Execute(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS ticks(time INTEGER, client INTEGER, state INTEGER, answer "
      "INTEGER,"
      " done INTEGER, pos INTEGER, queue INTEGER, job TEXT, PRIMARY KEY(time, client)) WITHOUT "
      "ROWID");
  TSqliteStatement insert = db.Prepare("INSERT INTO ticks VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  std::vector<double> times;
  for (int repeat = 0; repeat < 20; ++repeat) {
    QElapsedTimer timer;
    timer.start();
    db.Execute("BEGIN");
    int64_t client = 0;
    for (const THistoryClientSample& s : ABatch.Samples)
      insert.Bind(1, s.Sample.Time + repeat)
          .Bind(2, ++client)
          .Bind(3, int64_t(s.Sample.State))
          .Bind(4, int64_t(s.Sample.AnswerMs))
          .Bind(5, int64_t(s.Sample.JobsDone))
          .Bind(6, int64_t(s.Sample.CurrentJobPos))
          .Bind(7, int64_t(s.Sample.JobQueueLength))
          .Bind(8, s.Sample.CurrentJob)
          .Run();
    db.Execute("COMMIT");
    times.push_back(Millis(timer));
  }
  return Quantile(times, 0.5);
}

void RecordDay(benchmark::State& AState) {
  for (auto _ : AState) {
    QTemporaryDir dir;
    const QString file = dir.filePath("history.sqlite");
    TSyntheticCluster cluster(kClients);
    std::vector<double> tickMs;
    tickMs.reserve(size_t(kTicksPerDay));
    {
      THistoryWriter writer(file, {});
      // As in the recorder: the log is copied back on a thread of its own.
      std::atomic<bool> done{false};
      std::thread checkpoints([&] {
        THistoryCheckpointer checkpointer(file);
        while (!done) {
          std::this_thread::sleep_for(std::chrono::milliseconds(THistoryRecorder::kCheckpointMs));
          checkpointer.Checkpoint();
        }
      });
      for (int64_t t = 0; t < kTicksPerDay; ++t) {
        const THistoryBatch batch = cluster.Tick(t);
        QElapsedTimer timer;
        timer.start();
        writer.Write(batch);
        tickMs.push_back(Millis(timer));
      }
      done = true;
      checkpoints.join();
      writer.Close();
    }
    AState.counters["tick_ms_p50"] = Quantile(tickMs, 0.5);
    AState.counters["tick_ms_p99"] = Quantile(tickMs, 0.99);
    AState.counters["tick_ms_max"] = Quantile(tickMs, 1.0);
    AState.counters["anchor_tick_ms"] =
        AnchorTickMs(dir.filePath("anchor.sqlite"), cluster.Tick(kTicksPerDay));

    {
      TSqliteDatabase db(file, SQLITE_OPEN_READWRITE, 1000);
      db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const double bytes = double(QFileInfo(file).size());
    AState.counters["file_mb"] = bytes / 1e6;
    AState.counters["bytes_per_client_hour"] = bytes / (double(kClients) * 24);

    THistoryReader reader(file);
    const int64_t id = reader.Clients()[kClients / 2].Id;
    const int64_t from = kBase, to = kBase + kHistoryDayMs;
    std::vector<double> readMs, anchorReadMs, summaryMs, anchorSummaryMs;
    size_t samples = 0;
    TSqliteDatabase raw(file, SQLITE_OPEN_READONLY, 1000);
    TSqliteStatement block =
        raw.Prepare("SELECT data FROM blocks WHERE start = ?1 AND client = ?2");
    TSqliteStatement count = raw.Prepare(
        "SELECT count(*), sum(responding) FROM cluster_ticks WHERE time >= ?1 AND time < ?2");
    for (int repeat = 0; repeat < 5; ++repeat) {
      QElapsedTimer timer;
      timer.start();
      samples = reader.Samples(id, from, to).size();
      readMs.push_back(Millis(timer));
      timer.restart();
      qsizetype fetched = 0;
      for (int64_t start = from; start < to; start += kHistoryBlockMs) {
        block.Bind(1, start).Bind(2, id);
        if (block.Step()) fetched += block.Blob(0).size();
        block.Reset();
      }
      benchmark::DoNotOptimize(fetched);
      anchorReadMs.push_back(Millis(timer));
      timer.restart();
      benchmark::DoNotOptimize(reader.ClusterSummary(from, to, 10 * 60 * 1000));
      summaryMs.push_back(Millis(timer));
      timer.restart();
      count.Bind(1, from).Bind(2, to);
      count.Step();
      benchmark::DoNotOptimize(count.Int(1));
      count.Reset();
      anchorSummaryMs.push_back(Millis(timer));
    }
    AState.counters["read_client_ms"] = Quantile(readMs, 0.5);
    AState.counters["read_samples"] = double(samples);
    AState.counters["anchor_read_ms"] = Quantile(anchorReadMs, 0.5);
    AState.counters["summary_ms"] = Quantile(summaryMs, 0.5);
    AState.counters["anchor_summary_ms"] = Quantile(anchorSummaryMs, 0.5);
  }
}
BENCHMARK(RecordDay)->Iterations(1)->Unit(benchmark::kSecond);

// Roll-ups as the writer stores them (a day of 24 hours per client and row), with values of
// the synthetic day.
void RollupMonth(benchmark::State& AState) {
  for (auto _ : AState) {
    QTemporaryDir dir;
    const QString file = dir.filePath("history.sqlite");
    { THistoryWriter create(file, {}); }
    TSqliteDatabase db(file, SQLITE_OPEN_READWRITE, 1000);
    db.Execute("PRAGMA journal_mode=WAL");
    TSqliteStatement put = db.Prepare("INSERT INTO rollups(day, client, data) VALUES(?1, ?2, ?3)");
    std::mt19937_64 random(11);
    auto uniform = [&](int32_t a, int32_t b) {
      return std::uniform_int_distribution<int32_t>(a, b)(random);
    };
    const double before = double(QFileInfo(file).size());
    for (int64_t day = 0; day < 30; ++day) {
      db.Execute("BEGIN");
      for (int64_t client = 1; client <= kClients; ++client) {
        std::vector<THourRollup> hours;
        int32_t done = int32_t(day * 24 * 12 + client % 50);
        for (int h = 0; h < 24; ++h) {
          const int32_t base = 2 + int32_t(client % 20);
          const int32_t first = done;
          done += uniform(7, 30);
          hours.push_back({kBase + day * kHistoryDayMs + h * kHistoryHourMs, 360,
                           360 - uniform(0, 8), base * 7 / 10, base * 13 / 10, base, done, first,
                           uniform(0, 3)});
        }
        const int64_t dayStart = kBase + day * kHistoryDayMs;
        put.Bind(1, dayStart).Bind(2, client).Bind(3, EncodeRollupDay(dayStart, hours)).Run();
      }
      db.Execute("COMMIT");
    }
    db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    AState.counters["mb"] = (double(QFileInfo(file).size()) - before) / 1e6;
    AState.counters["bytes_per_client_hour"] =
        (double(QFileInfo(file).size()) - before) / (double(kClients) * 24 * 30);
  }
}
BENCHMARK(RollupMonth)->Iterations(1)->Unit(benchmark::kSecond);

void WindowThread(benchmark::State& AState) {
  constexpr int32_t kLarge = 50000;
  std::vector<std::unique_ptr<TClientInfo>> clients;
  for (int32_t i = 0; i < kLarge; ++i) {
    auto info = std::make_unique<TClientInfo>();
    const TClientAddress address = TSyntheticCluster::Address(i + 1);
    info->SetIPAddress(address.IP);
    info->SetIPPort(address.Port);
    info->SetName(QStringLiteral("node%1:calc").arg(i));
    info->SetCurrentJob(QStringLiteral("Job %1").arg(i % 40));
    info->SetNrJobsDone(i % 300);
    clients.push_back(std::move(info));
  }
  QTemporaryDir dir;
  THistoryRecorder recorder(dir.filePath("history.sqlite"), dir.filePath("history.lock"), {});
  TClientState state;
  state.AnswerSeconds = 0.004;
  state.ClockSkewMs = 1200;
  // The feed's book of what the previous tick recorded, looked up per client as it does.
  QHash<TClientAddress, TRequestCounts> recorded;
  int64_t tick = 0;
  for (auto _ : AState) {
    THistoryBatch batch;
    batch.Time = kBase + ++tick * kTickMs;
    batch.Samples.reserve(clients.size());
    for (const auto& info : clients) {
      TRequestCounts& counts = recorded[info->Address()];
      counts.Attempts += 1;
      batch.Samples.push_back(ClientSample(*info, state, true, {1, 0, 0}, 1200, batch.Time));
      batch.Cluster.JobsDone += info->NrJobsDone();
    }
    recorder.Record(std::move(batch));
  }
  recorder.WaitIdle();
  AState.counters["pct_of_tick"] =
      benchmark::Counter(double(AState.iterations()) * (double(kTickMs) / 1000.0) / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  AState.counters["recording"] = recorder.Recording() ? 1 : 0;
}
// Bounded: the writer takes longer per batch of 50,000 than the copy, so the queue fills.
BENCHMARK(WindowThread)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
