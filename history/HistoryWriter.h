#pragma once
// THistoryWriter: records batches into the history file, one transaction per batch.
//
// A tick's samples are committed at once as one staged row (the whole tick, so a crash loses
// no committed tick); each client's samples are also packed in memory into its block of
// kHistoryBlockMs, and a finished block is written as one row, at most kPackPerBatch rows per batch
// so that no batch grows long. Staged rows are removed once every block they feed is written; a new
// writer takes the staged rows back into its blocks, so a restart loses no tick. The hourly
// roll-ups are kept in memory per client and written when the hour is over (an hour that a
// restart cut shows the part recorded after it). Older rows are removed a few at a time per
// batch, after HistoryHours (blocks), HistoryDays (roll-ups and cluster ticks) and EventDays.
//
// One thread at a time (the recorder's writer thread). Every failure of SQLite passes as
// ESqliteError; the writer is then unusable (the recorder stops it).

#include <QHash>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "history/HistoryDatabase.h"
#include "history/HistoryTypes.h"
#include "history/SampleCodec.h"

namespace tovrin {

struct THistoryRetention {
  int32_t HistoryHours = 48;
  int32_t HistoryDays = 30;
  int32_t EventDays = 90;
};

class THistoryWriter {
 public:
  // Spread so that a batch stays short: ten batches write a block period of 10,000 clients, two
  // staged ticks go per batch (one comes).
  static constexpr int kPackPerBatch = 1000;
  static constexpr int kUnstagePerBatch = 2;
  static constexpr int kRemovePerBatch = 2000;

  // Opens for writing (OpenHistoryDatabase) and takes back the staged ticks.
  THistoryWriter(const QString& AFileName, THistoryRetention ARetention);
  ~THistoryWriter();
  THistoryWriter(const THistoryWriter&) = delete;
  THistoryWriter& operator=(const THistoryWriter&) = delete;

  void Write(const THistoryBatch& ABatch);
  // Writes the finished blocks and roll-ups still waiting (at the end of recording). The open
  // blocks stay staged, for the next writer to take back.
  void Close();
  // Rows waiting in memory to be written; for the tests and the benchmark.
  size_t PendingRows() const { return FReadyBlocks.size() + FReadyRollups.size(); }

 private:
  struct TOpen {
    std::unique_ptr<TBlockEncoder> Block;
    std::optional<THourRollup> Hour;
    int64_t AnswerSum = 0;
    int32_t Answered = 0;
  };
  struct TReadyBlock {
    int64_t Start, Client;
    QByteArray Bytes;
  };
  struct TReadyRollup {
    int64_t Client;
    THourRollup Hour;
  };

  int64_t ClientId(const TClientAddress& AClient, const QString& AName);
  void Pack(int64_t AClient, const THistorySample& ASample);
  // Moves every block and hour that ended by ATime to the ready lists.
  void Finish(int64_t ATime);
  void FinishHour(int64_t AClient, TOpen& AOpen);
  // One staged row per chunk of client ids; ASamples are sorted by client.
  void Stage(int64_t ATime, std::vector<TStagedSample>& ASamples);
  void WriteReady(size_t ALimit);
  void RemoveOld(int64_t ANow);
  void Replay();

  std::unique_ptr<TSqliteDatabase> FDatabase;
  THistoryRetention FRetention;
  struct TKnown {
    int64_t Id;
    QString Name;
  };
  QHash<TClientAddress, TKnown> FIds;
  std::unordered_map<int64_t, TOpen> FOpen;
  std::deque<TReadyBlock> FReadyBlocks;
  std::deque<TReadyRollup> FReadyRollups;
  int64_t FLastFinish = -1;  // the block start at which Finish last ran

  TSqliteStatement FBegin, FCommit, FFindClient, FAddClient, FRenameClient, FStage, FUnstage,
      FPutBlock, FGetRollups, FPutRollups, FPutCluster, FPutEvent, FRemoveBlocks, FRemoveRollups,
      FRemoveCluster, FRemoveEvents;
};

}  // namespace tovrin
