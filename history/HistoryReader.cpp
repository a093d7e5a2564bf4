/*
 * Answers range queries on the history file through one read-only connection. A client's ticks
 * come from packed blocks first and then from the staged ticks after them; hourly roll-ups come
 * from one row per day, and the cluster's figures and the events straight from their tables. The
 * block, staged and roll-up look-ups share statements prepared once, so each use has to bind, step
 * and reset them before the next.
 */
#include "history/HistoryReader.h"

#include <QHash>
#include <algorithm>

#include "history/HistoryWriter.h"
#include "history/SampleCodec.h"

namespace tovrin {

// FDatabase is declared before the other members, so it is open when they are initialised from it
// and is closed only after the statements are gone. For a file of schema 1 the answer column is
// the literal -1, which makes every tick's answer time read as unknown while the queries keep the
// same number of columns.
THistoryReader::THistoryReader(const QString& AFileName)
    : FDatabase(OpenHistoryDatabase(AFileName, THistoryAccess::Read)),
      FAnswerColumn(FDatabase->Integer("PRAGMA user_version") >= 2 ? "answer_ms" : "-1"),
      FBlock(FDatabase->Prepare("SELECT data FROM blocks WHERE start = ?1 AND client = ?2")),
      FStaged(FDatabase->Prepare("SELECT time, data FROM staged WHERE time >= ?1 AND time < ?2"
                                 " AND chunk = ?3"
                                 " ORDER BY time")),
      FRollup(FDatabase->Prepare("SELECT data FROM rollups WHERE day = ?1 AND client = ?2")) {}

THistoryReader::~THistoryReader() = default;

std::vector<THistoryClient> THistoryReader::Clients() {
  std::vector<THistoryClient> clients;
  TSqliteStatement all = FDatabase->Prepare("SELECT id, ip, port, name FROM clients ORDER BY id");
  while (all.Step())
    clients.push_back(THistoryClient{all.Int(0), {all.Text(1), int32_t(all.Int(2))}, all.Text(3)});
  return clients;
}

std::vector<THistorySample> THistoryReader::Samples(int64_t AClient, int64_t AFrom, int64_t ATo) {
  std::vector<THistorySample> samples;
  std::vector<THistorySample> block;
  // One look-up per block: the blocks of a time lie together, those of a client do not.
  for (int64_t start = HistoryFloor(AFrom, kHistoryBlockMs); start < ATo;
       start += kHistoryBlockMs) {
    // The start is rounded down to a block's edge, so the first block may begin before AFrom: for
    // 00:30 to 01:10 the blocks of 00:20, 00:40 and 01:00 are read. The time check on each sample
    // then cuts off what lies outside the range. A block without a row is simply skipped.
    FBlock.Bind(1, start).Bind(2, AClient);
    if (FBlock.Step()) {
      block.clear();
      DecodeBlock(FBlock.Blob(0), start, block);
      for (const THistorySample& s : block)
        if (s.Time >= AFrom && s.Time < ATo) samples.push_back(s);
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this runs
    // whether or not a row was found.
    FBlock.Reset();
  }
  // The ticks not yet packed, past the last one packed.
  const int64_t packedTo = samples.empty() ? AFrom : samples.back().Time + 1;
  // Starting one millisecond past the last packed sample keeps a tick from being returned twice.
  // This relies on the block samples being in time order, so that the last one is the newest.
  // Without packed samples the staged ticks are read from AFrom on.
  FStaged.Bind(1, std::max(packedTo, AFrom)).Bind(2, ATo).Bind(3, AClient / kHistoryStageChunk);
  THistorySample sample;
  while (FStaged.Step())
    if (FindInTick(FStaged.Blob(1), FStaged.Int(0), AClient, sample)) samples.push_back(sample);
  FStaged.Reset();
  return samples;
}

std::vector<THourRollup> THistoryReader::Rollups(int64_t AClient, int64_t AFrom, int64_t ATo) {
  std::vector<THourRollup> hours;
  std::vector<THourRollup> day;
  // Days are looked up from the one that holds AFrom, but an hour counts by its start: with AFrom
  // at 10:30 the hour of 10:00 is left out and 11:00 is the first.
  for (int64_t start = HistoryFloor(AFrom, kHistoryDayMs); start < ATo; start += kHistoryDayMs) {
    FRollup.Bind(1, start).Bind(2, AClient);
    if (FRollup.Step()) {
      day.clear();
      DecodeRollupDay(FRollup.Blob(0), start, day);
      for (const THourRollup& h : day)
        if (h.Hour >= AFrom && h.Hour < ATo) hours.push_back(h);
    }
    FRollup.Reset();
  }
  return hours;
}

std::vector<TClusterTick> THistoryReader::ClusterTicks(int64_t AFrom, int64_t ATo) {
  std::vector<TClusterTick> ticks;
  // The column name is put into the text because SQL parameters can stand only for values. The
  // temporary UTF-8 bytes live until the end of this full expression, so Prepare can read them.
  TSqliteStatement range = FDatabase->Prepare(
      QStringLiteral("SELECT time, responding, not_responding, dropped, jobs_done, %1"
                     " FROM cluster_ticks WHERE time >= ?1 AND time < ?2 ORDER BY time")
          .arg(QLatin1String(FAnswerColumn))
          .toUtf8()
          .constData());
  range.Bind(1, AFrom).Bind(2, ATo);
  while (range.Step())
    ticks.push_back(TClusterTick{range.Int(0), int32_t(range.Int(1)), int32_t(range.Int(2)),
                                 int32_t(range.Int(3)), range.Int(4), int32_t(range.Int(5))});
  return ticks;
}

std::vector<TClusterBucket> THistoryReader::ClusterSummary(int64_t AFrom, int64_t ATo,
                                                           int64_t ABucketMs) {
  std::vector<TClusterBucket> buckets;
  // A step of zero or less would keep the loop below from ending and later divide by zero.
  if (ABucketMs <= 0 || ATo <= AFrom) return buckets;
  // The last bucket may reach past ATo: 0 to 2500 in steps of 1000 gives the starts 0, 1000 and
  // 2000, and a tick at 2400 falls into index 2. As the query stops before ATo, the index stays
  // within the vector.
  for (int64_t start = AFrom; start < ATo; start += ABucketMs) buckets.push_back({start});
  // The jobs done of a bucket run from the tick before it, so that a bucket's count does not
  // lose the jobs finished between two ticks across its edge.
  TSqliteStatement range = FDatabase->Prepare(
      QStringLiteral(
          "SELECT time, responding, not_responding, dropped, jobs_done, %1 FROM cluster_ticks"
          " WHERE time >= (SELECT coalesce(max(time), ?1) FROM cluster_ticks WHERE time < ?1)"
          " AND time < ?2 ORDER BY time")
          .arg(QLatin1String(FAnswerColumn))
          .toUtf8()
          .constData());
  std::vector<int32_t> answered(buckets.size(), 0);
  std::vector<int64_t> answerSums(buckets.size(), 0);
  range.Bind(1, AFrom).Bind(2, ATo);
  std::optional<int64_t> lastJobs;
  while (range.Step()) {
    const int64_t time = range.Int(0);
    const int64_t jobs = range.Int(4);
    // A tick from before AFrom is read only to set lastJobs and is counted in no bucket.
    if (time >= AFrom) {
      TClusterBucket& b = buckets[size_t((time - AFrom) / ABucketMs)];
      const auto responding = int32_t(range.Int(1));
      // The first tick sets the minimum, since the initial 0 would otherwise win.
      b.RespondingMin = b.Ticks == 0 ? responding : std::min(b.RespondingMin, responding);
      b.RespondingMax = std::max(b.RespondingMax, responding);
      // A running mean: ticks of 4 and 6 give 4, then 4 + (6 - 4) / 2 = 5. It needs Ticks as it
      // was before this tick, so the increment comes after both means.
      b.RespondingMean += (responding - b.RespondingMean) / (b.Ticks + 1);
      const auto notResponding = int32_t(range.Int(2));
      b.NotRespondingMax = std::max(b.NotRespondingMax, notResponding);
      b.NotRespondingMean += (notResponding - b.NotRespondingMean) / (b.Ticks + 1);
      b.Dropped += int32_t(range.Int(3));
      // A fall (clients gone, counters reset) is no negative work.
      if (lastJobs) b.JobsDone += std::max<int64_t>(0, jobs - *lastJobs);
      ++b.Ticks;
      if (const int64_t answer = range.Int(5); answer >= 0) {
        const size_t at = size_t(&b - buckets.data());
        ++answered[at];
        answerSums[at] += answer;
      }
    }
    lastJobs = jobs;
  }
  for (size_t i = 0; i < buckets.size(); ++i)
    if (answered[i] > 0) buckets[i].AnswerMs = int32_t(answerSums[i] / answered[i]);
  return buckets;
}

std::vector<THistoryEvent> THistoryReader::Events(std::optional<int64_t> AClient, int64_t AFrom,
                                                  int64_t ATo) {
  std::vector<THistoryEvent> events;
  TSqliteStatement range = FDatabase->Prepare(
      "SELECT e.time, c.ip, c.port, e.kind, e.text FROM events e JOIN clients c ON c.id = e.client"
      " WHERE e.time >= ?1 AND e.time < ?2 AND (?3 < 0 OR e.client = ?3) ORDER BY e.time, e.id");
  // Without a client -1 is bound, which switches the client filter off.
  range.Bind(1, AFrom).Bind(2, ATo).Bind(3, AClient.value_or(-1));
  while (range.Step())
    events.push_back(THistoryEvent{range.Int(0),
                                   {range.Text(1), int32_t(range.Int(2))},
                                   THistoryEventKind(range.Int(3)),
                                   range.Text(4)});
  return events;
}

}  // namespace tovrin
