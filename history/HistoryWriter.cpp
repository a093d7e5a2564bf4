/*
 * Stores each batch in one SQLite transaction, so a tick and its events are kept whole or not at
 * all. A sample goes two ways: into a staged row, where it can be read at once, and into its
 * client's open block and hour in memory. Finished blocks and hours wait in queues that are
 * written a limited number per batch, and staged rows go only after the blocks built from them are
 * stored. A new writer replays the staged rows to rebuild the open blocks, and old rows are
 * removed in small steps along the way.
 */
#include "history/HistoryWriter.h"

#include <QSet>
#include <algorithm>

namespace tovrin {

namespace {

// The median (lower middle) of the answer times the samples carry; -1 when none does.
int32_t MedianAnswerMs(const std::vector<THistoryClientSample>& ASamples) {
  std::vector<int32_t> answers;
  answers.reserve(ASamples.size());
  for (const THistoryClientSample& s : ASamples)
    if (s.Sample.AnswerMs >= 0) answers.push_back(s.Sample.AnswerMs);
  if (answers.empty()) return -1;
  // Of 12 and 13 this is index 0, so 12. nth_element puts that one value in its place without
  // sorting the rest.
  const auto middle = answers.begin() + std::ptrdiff_t((answers.size() - 1) / 2);
  std::nth_element(answers.begin(), middle, answers.end());
  return *middle;
}

// AHour into ADay's list, replacing a roll-up of the same hour (one written again after a
// restart) by the two together.
void MergeHour(std::vector<THourRollup>& ADay, const THourRollup& AHour) {
  // The day's list is sorted by hour; inserting at the lower bound keeps it so, which this search
  // itself relies on.
  auto at = std::lower_bound(ADay.begin(), ADay.end(), AHour.Hour,
                             [](const THourRollup& h, int64_t hour) { return h.Hour < hour; });
  if (at == ADay.end() || at->Hour != AHour.Hour) {
    ADay.insert(at, AHour);
    return;
  }
  THourRollup& old = *at;
  const int64_t ticks = int64_t(old.Ticks) + AHour.Ticks;
  auto known = [](int32_t v) { return v >= 0; };
  if (known(AHour.AnswerMsMean)) {
    // Weighted by ticks: 10 ms over 100 ticks and 20 ms over 300 give 7000 / 400 = 17. This needs
    // the old tick count, so Ticks is updated only afterwards.
    old.AnswerMsMean = known(old.AnswerMsMean)
                           ? int32_t((int64_t(old.AnswerMsMean) * old.Ticks +
                                      int64_t(AHour.AnswerMsMean) * AHour.Ticks) /
                                     std::max<int64_t>(ticks, 1))
                           : AHour.AnswerMsMean;
    // An unknown -1 would win the min, so it is checked for; in the max below it loses by itself.
    old.AnswerMsMin =
        known(old.AnswerMsMin) ? std::min(old.AnswerMsMin, AHour.AnswerMsMin) : AHour.AnswerMsMin;
    old.AnswerMsMax = std::max(old.AnswerMsMax, AHour.AnswerMsMax);
  }
  old.Ticks = int32_t(ticks);
  old.RespondingTicks += AHour.RespondingTicks;
  // AHour is taken as the later part of the hour, so its last count stands.
  old.JobsDoneLast = AHour.JobsDoneLast;
  old.JobsDoneMin = std::min(old.JobsDoneMin, AHour.JobsDoneMin);
  old.JobQueueMax = std::max(old.JobQueueMax, AHour.JobQueueMax);
}

}  // namespace

THistoryWriter::THistoryWriter(const QString& AFileName, THistoryRetention ARetention)
    : FDatabase(OpenHistoryDatabase(AFileName, THistoryAccess::Write)), FRetention(ARetention) {
  TSqliteDatabase& db = *FDatabase;
  // IMMEDIATE takes the write lock at the start, so a file locked by another writer fails here and
  // not halfway through a batch.
  FBegin = db.Prepare("BEGIN IMMEDIATE");
  FCommit = db.Prepare("COMMIT");
  FFindClient = db.Prepare("SELECT id, name FROM clients WHERE ip = ?1 AND port = ?2");
  FAddClient = db.Prepare("INSERT INTO clients(ip, port, name) VALUES(?1, ?2, ?3) RETURNING id");
  FRenameClient = db.Prepare("UPDATE clients SET name = ?2 WHERE id = ?1");
  FStage = db.Prepare("INSERT OR REPLACE INTO staged(time, chunk, data) VALUES(?1, ?2, ?3)");
  // The limit counts ticks, not rows: a tick has one row per chunk, and all of them go together.
  FUnstage = db.Prepare(
      "DELETE FROM staged WHERE time IN"
      " (SELECT DISTINCT time FROM staged WHERE time < ?1 ORDER BY time LIMIT ?2)");
  FPutBlock = db.Prepare("INSERT OR REPLACE INTO blocks(start, client, data) VALUES(?1, ?2, ?3)");
  FGetRollups = db.Prepare("SELECT data FROM rollups WHERE day = ?1 AND client = ?2");
  FPutRollups = db.Prepare("INSERT OR REPLACE INTO rollups(day, client, data) VALUES(?1, ?2, ?3)");
  FPutCluster = db.Prepare(
      "INSERT OR REPLACE INTO cluster_ticks(time, responding, not_responding, dropped, jobs_done,"
      " answer_ms)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  FPutEvent = db.Prepare("INSERT INTO events(time, client, kind, text) VALUES(?1, ?2, ?3, ?4)");
  // The limit sits in a subquery because SQLite takes LIMIT on a DELETE itself only when built
  // with that option.
  FRemoveBlocks = db.Prepare(
      "DELETE FROM blocks WHERE (start, client) IN"
      " (SELECT start, client FROM blocks WHERE start < ?1 LIMIT ?2)");
  FRemoveRollups = db.Prepare(
      "DELETE FROM rollups WHERE (day, client) IN"
      " (SELECT day, client FROM rollups WHERE day < ?1 LIMIT ?2)");
  FRemoveCluster = db.Prepare(
      "DELETE FROM cluster_ticks WHERE time IN"
      " (SELECT time FROM cluster_ticks WHERE time < ?1 LIMIT ?2)");
  FRemoveEvents =
      db.Prepare("DELETE FROM events WHERE id IN (SELECT id FROM events WHERE time < ?1 LIMIT ?2)");
  // Has to come before the first Write. Otherwise a block begun before the restart would be stored
  // without its earlier ticks, and their staged rows then deleted.
  Replay();
}

THistoryWriter::~THistoryWriter() = default;

// Goes in time order because Pack closes a block as soon as a sample of another period arrives.
// Blocks that turn out complete are only queued here; the next Write or Close stores them.
void THistoryWriter::Replay() {
  TSqliteStatement staged =
      FDatabase->Prepare("SELECT time, data FROM staged ORDER BY time, chunk");
  TSqliteStatement written = FDatabase->Prepare("SELECT client FROM blocks WHERE start = ?1");
  // Staged rows go only once every block they feed is written: a block written already is not
  // built again from the part of it still staged.
  QHash<int64_t, QSet<int64_t>> writtenPerStart;
  std::vector<TStagedSample> samples;
  while (staged.Step()) {
    samples.clear();
    // A staged row that does not read is passed by: the rest of the history still counts.
    if (!DecodeTick(staged.Blob(1), staged.Int(0), samples)) continue;
    const int64_t start = HistoryFloor(staged.Int(0), kHistoryBlockMs);
    // The clients already written are looked up once per block period, when its first staged row
    // comes by.
    if (!writtenPerStart.contains(start)) {
      QSet<int64_t>& clients = writtenPerStart[start];
      written.Bind(1, start);
      while (written.Step()) clients.insert(written.Int(0));
      written.Reset();
    }
    const QSet<int64_t>& done = writtenPerStart[start];
    for (const TStagedSample& s : samples)
      if (!done.contains(s.Client)) Pack(s.Client, s.Sample);
  }
  staged.Reset();
}

// Looks in the cache, then in the table, and adds the client if neither has it. An empty name
// means the caller knows none: a client first met through an event is stored without a name and
// gets it with its first sample.
int64_t THistoryWriter::ClientId(const TClientAddress& AClient, const QString& AName) {
  auto known = FIds.find(AClient);
  if (known == FIds.end()) {
    FFindClient.Bind(1, AClient.IP).Bind(2, int64_t(AClient.Port));
    if (FFindClient.Step()) {
      // Id and name are taken before Reset, which ends the row they are read from.
      known = FIds.insert(AClient, TKnown{FFindClient.Int(0), FFindClient.Text(1)});
      FFindClient.Reset();
    } else {
      FFindClient.Reset();
      FAddClient.Bind(1, AClient.IP).Bind(2, int64_t(AClient.Port)).Bind(3, AName);
      FAddClient.Step();
      known = FIds.insert(AClient, TKnown{FAddClient.Int(0), AName});
      FAddClient.Reset();
    }
  }
  if (!AName.isEmpty() && known->Name != AName) {
    FRenameClient.Bind(1, known->Id).Bind(2, AName).Run();
    known->Name = AName;
  }
  return known->Id;
}

// Works in memory only, which is why Replay can use it too. With 20-minute blocks a sample at
// 12:19:50 still joins the 12:00 block, and one at 12:20:00 queues that block and opens the next.
void THistoryWriter::Pack(int64_t AClient, const THistorySample& ASample) {
  TOpen& open = FOpen[AClient];
  const int64_t start = HistoryFloor(ASample.Time, kHistoryBlockMs);
  if (open.Block && open.Block->Start() != start) {
    FReadyBlocks.push_back(TReadyBlock{open.Block->Start(), AClient, open.Block->Bytes()});
    open.Block.reset();
  }
  if (!open.Block) open.Block = std::make_unique<TBlockEncoder>(start);
  open.Block->Add(ASample);

  const int64_t hour = HistoryFloor(ASample.Time, kHistoryHourMs);
  if (open.Hour && open.Hour->Hour != hour) FinishHour(AClient, open);
  if (!open.Hour) {
    open.Hour = THourRollup{};
    open.Hour->Hour = hour;
    // The default of 0 would win every min, so the hour starts from its first sample.
    open.Hour->JobsDoneMin = ASample.JobsDone;
  }
  THourRollup& h = *open.Hour;
  ++h.Ticks;
  if (ASample.State == hsResponding) {
    ++h.RespondingTicks;
    if (ASample.AnswerMs >= 0) {
      h.AnswerMsMin =
          h.AnswerMsMin < 0 ? ASample.AnswerMs : std::min(h.AnswerMsMin, ASample.AnswerMs);
      h.AnswerMsMax = std::max(h.AnswerMsMax, ASample.AnswerMs);
      // Kept as a sum and a count, so that rounding happens once, when the hour ends.
      open.AnswerSum += ASample.AnswerMs;
      ++open.Answered;
    }
  }
  h.JobsDoneLast = ASample.JobsDone;
  h.JobsDoneMin = std::min(h.JobsDoneMin, ASample.JobsDone);
  h.JobQueueMax = std::max(h.JobQueueMax, ASample.JobQueueLength);
}

// The mean is cut to whole milliseconds: 100 over 3 answers gives 33, and no answers give -1. The
// sum and count start again at 0 for the client's next hour.
void THistoryWriter::FinishHour(int64_t AClient, TOpen& AOpen) {
  THourRollup hour = *AOpen.Hour;
  hour.AnswerMsMean = AOpen.Answered > 0 ? int32_t(AOpen.AnswerSum / AOpen.Answered) : -1;
  FReadyRollups.push_back(TReadyRollup{AClient, hour});
  AOpen.Hour.reset();
  AOpen.AnswerSum = 0;
  AOpen.Answered = 0;
}

// Closes the blocks and hours that ended by ATime, also for clients that send nothing more; Pack
// alone would close them only at the client's next sample.
void THistoryWriter::Finish(int64_t ATime) {
  const int64_t start = HistoryFloor(ATime, kHistoryBlockMs);
  // Blocks and hours end only on block boundaries, so one pass over the open clients per period is
  // enough.
  if (start == FLastFinish) return;
  FLastFinish = start;
  for (auto it = FOpen.begin(); it != FOpen.end();) {
    auto& [client, open] = *it;
    if (open.Block && open.Block->Start() + kHistoryBlockMs <= ATime) {
      FReadyBlocks.push_back(TReadyBlock{open.Block->Start(), client, open.Block->Bytes()});
      open.Block.reset();
    }
    if (open.Hour && open.Hour->Hour + kHistoryHourMs <= ATime) FinishHour(client, open);
    // A client with nothing open leaves the map, so those dropped from the roster do not pile up
    // in it.
    it = (open.Block || open.Hour) ? std::next(it) : FOpen.erase(it);
  }
}

void THistoryWriter::Stage(int64_t ATime, std::vector<TStagedSample>& ASamples) {
  // Sorts the caller's list in place, so that the ids of one chunk stand together: 5 and 511 make
  // chunk 0, and 512 starts chunk 1.
  std::sort(ASamples.begin(), ASamples.end(),
            [](const TStagedSample& a, const TStagedSample& b) { return a.Client < b.Client; });
  std::vector<TStagedSample> chunk;
  for (size_t i = 0; i < ASamples.size();) {
    const int64_t number = ASamples[i].Client / kHistoryStageChunk;
    chunk.clear();
    for (; i < ASamples.size() && ASamples[i].Client / kHistoryStageChunk == number; ++i)
      chunk.push_back(ASamples[i]);
    FStage.Bind(1, ATime).Bind(2, number).Bind(3, EncodeTick(ATime, chunk)).Run();
  }
}

// ALimit holds for blocks and for roll-ups separately. All clients finish a block at the same
// moment, and the limit spreads that burst over the batches that follow.
void THistoryWriter::WriteReady(size_t ALimit) {
  // In key order, so that SQLite appends to full pages instead of splitting them in halves.
  std::sort(FReadyBlocks.begin(), FReadyBlocks.end(),
            [](const TReadyBlock& a, const TReadyBlock& b) {
              return a.Start != b.Start ? a.Start < b.Start : a.Client < b.Client;
            });
  for (size_t n = 0; n < ALimit && !FReadyBlocks.empty(); ++n) {
    const TReadyBlock& block = FReadyBlocks.front();
    FPutBlock.Bind(1, block.Start).Bind(2, block.Client).Bind(3, block.Bytes).Run();
    FReadyBlocks.pop_front();
  }
  std::vector<THourRollup> day;
  for (size_t n = 0; n < ALimit && !FReadyRollups.empty(); ++n) {
    const TReadyRollup& ready = FReadyRollups.front();
    const int64_t dayStart = HistoryFloor(ready.Hour.Hour, kHistoryDayMs);
    day.clear();
    FGetRollups.Bind(1, dayStart).Bind(2, ready.Client);
    // A day that does not decode is started afresh, so the new hour is still stored.
    if (FGetRollups.Step() && !DecodeRollupDay(FGetRollups.Blob(0), dayStart, day)) day.clear();
    FGetRollups.Reset();
    MergeHour(day, ready.Hour);
    FPutRollups.Bind(1, dayStart)
        .Bind(2, ready.Client)
        .Bind(3, EncodeRollupDay(dayStart, day))
        .Run();
    FReadyRollups.pop_front();
  }
  // Staged ticks stay while a block they feed is not written.
  int64_t needed = FLastFinish < 0 ? 0 : FLastFinish + kHistoryBlockMs;
  for (const auto& [client, open] : FOpen)
    if (open.Block) needed = std::min(needed, open.Block->Start());
  for (const TReadyBlock& block : FReadyBlocks) needed = std::min(needed, block.Start);
  FUnstage.Bind(1, needed).Bind(2, int64_t(kUnstagePerBatch)).Run();
}

void THistoryWriter::RemoveOld(int64_t ANow) {
  const auto step = int64_t(kRemovePerBatch);
  // Blocks are keyed by their start, so one block period is added: a block goes only when its last
  // tick is past the limit too. The day added for roll-ups does the same.
  FRemoveBlocks.Bind(1, ANow - FRetention.HistoryHours * kHistoryHourMs - kHistoryBlockMs)
      .Bind(2, step)
      .Run();
  const int64_t days = ANow - FRetention.HistoryDays * kHistoryDayMs;
  FRemoveRollups.Bind(1, days - kHistoryDayMs).Bind(2, step).Run();
  FRemoveCluster.Bind(1, days).Bind(2, step).Run();
  FRemoveEvents.Bind(1, ANow - FRetention.EventDays * kHistoryDayMs).Bind(2, step).Run();
}

void THistoryWriter::Write(const THistoryBatch& ABatch) {
  FBegin.Run();
  try {
    if (ABatch.Tick) {
      // Runs before the samples are packed, so what ended before this tick is queued first and can
      // be written in this same batch.
      Finish(ABatch.Time);
      std::vector<TStagedSample> staged;
      staged.reserve(ABatch.Samples.size());
      for (const THistoryClientSample& s : ABatch.Samples) {
        staged.push_back(TStagedSample{ClientId(s.Client, s.Name), s.Sample});
        Pack(staged.back().Client, s.Sample);
      }
      Stage(ABatch.Time, staged);
      const TClusterTick& c = ABatch.Cluster;
      FPutCluster.Bind(1, ABatch.Time)
          .Bind(2, int64_t(c.Responding))
          .Bind(3, int64_t(c.NotResponding))
          .Bind(4, int64_t(c.Dropped))
          .Bind(5, c.JobsDone)
          .Bind(6, int64_t(MedianAnswerMs(ABatch.Samples)))
          .Run();
    }
    // Events are stored even in a batch that is no tick. The empty name leaves the stored one as
    // it is.
    for (const THistoryEvent& e : ABatch.Events)
      FPutEvent.Bind(1, e.Time)
          .Bind(2, ClientId(e.Client, QString()))
          .Bind(3, int64_t(e.Kind))
          .Bind(4, e.Text)
          .Run();
    WriteReady(kPackPerBatch);
    RemoveOld(ABatch.Time);
    FCommit.Run();
  } catch (...) {
    // SQLite may have rolled back by itself already, after a full disk for instance. This call
    // then fails, and its result is passed over so that the first error reaches the caller.
    sqlite3_exec(FDatabase->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Empties the queues without a limit. Blocks still open are not written; their ticks stay staged
// for the next writer's Replay. The destructor does not call this.
void THistoryWriter::Close() {
  FBegin.Run();
  try {
    WriteReady(SIZE_MAX);
    FCommit.Run();
  } catch (...) {
    sqlite3_exec(FDatabase->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace tovrin
