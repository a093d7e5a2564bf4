#pragma once
// THistoryReader: the history as a console, tovrin-ctl or the service reads it, while another
// process may be recording (WAL: a reader sees the last committed tick and never blocks the
// writer). It never changes the file.
//
// Times are milliseconds since the Unix epoch; a range is [AFrom, ATo). One thread at a time.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "history/HistoryDatabase.h"
#include "history/HistoryTypes.h"

namespace tovrin {

struct THistoryClient {
  int64_t Id = 0;
  TClientAddress Address;
  QString Name;
};

// The cluster over one bucket of time.
struct TClusterBucket {
  int64_t Start = 0;
  int32_t Ticks = 0;  // cluster ticks recorded in it (0: nothing recorded)
  int32_t RespondingMin = 0, RespondingMax = 0;
  double RespondingMean = 0;
  int32_t NotRespondingMax = 0;
  double NotRespondingMean = 0;
  int32_t Dropped = 0;    // summed
  int64_t JobsDone = 0;   // done within the bucket: the last tick's sum less the one before it
  int32_t AnswerMs = -1;  // its ticks' median answer times averaged; -1 when none is known
};

class THistoryReader {
 public:
  // OpenHistoryDatabase(AFileName, Read): throws EHistoryUnavailable, EHistoryDamaged.
  explicit THistoryReader(const QString& AFileName);
  ~THistoryReader();

  // Every client ever recorded (and not yet forgotten), by id.
  std::vector<THistoryClient> Clients();
  // A client's ticks at full resolution, in time order.
  std::vector<THistorySample> Samples(int64_t AClient, int64_t AFrom, int64_t ATo);
  // A client's hourly roll-ups whose hour starts in the range, in order.
  std::vector<THourRollup> Rollups(int64_t AClient, int64_t AFrom, int64_t ATo);
  std::vector<TClusterTick> ClusterTicks(int64_t AFrom, int64_t ATo);
  // The cluster ticks summed per ABucketMs from AFrom on, one entry per bucket (empty ones too).
  std::vector<TClusterBucket> ClusterSummary(int64_t AFrom, int64_t ATo, int64_t ABucketMs);
  // Events in time order; AClient empty: of every client.
  std::vector<THistoryEvent> Events(std::optional<int64_t> AClient, int64_t AFrom, int64_t ATo);

 private:
  std::unique_ptr<TSqliteDatabase> FDatabase;
  // The column of a tick's answer time: a file of schema 1 has none and is not migrated here.
  const char* FAnswerColumn;
  TSqliteStatement FBlock, FStaged, FRollup;
};

}  // namespace tovrin
