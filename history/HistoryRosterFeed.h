#pragma once
// THistoryRosterFeed: turns a roster's ticks and events into the recorder's batches. The owner
// forwards the roster's event callback to Event and its tick callback to Tick; Tick copies what
// the history keeps of every listed client (a few fields each, the texts shared, not copied),
// which is all the window thread spends on recording. Answer time and clock skew come from the
// client's state, the attempts and unanswered ones from the change of TRoster::RequestCounts
// since the previous tick (a client's first tick: since it was listed).
//
// Window thread, like the roster.

#include <QHash>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "history/HistoryRecorder.h"
#include "roster/Roster.h"

namespace tovrin {

// Milliseconds since the Unix epoch.
int64_t HistoryNow();

// What the history keeps of one roster event (an event of no client, a log line, yields none;
// a command one per target).
void AppendHistoryEvents(const TRosterEvent& AEvent, int64_t ATime,
                         std::vector<THistoryEvent>& AEvents);

// What the history keeps of one listed client at ATime: ARequests are the change of its request
// counts since the previous tick, ASkewMs the clock skew to record.
THistoryClientSample ClientSample(const TClientInfo& AInfo, const TClientState& AState,
                                  bool AVerified, const TRequestCounts& ARequests,
                                  std::optional<int32_t> ASkewMs, int64_t ATime);

class THistoryRosterFeed {
 public:
  explicit THistoryRosterFeed(THistoryRecorder& ARecorder,
                              std::function<int64_t()> AClock = HistoryNow);

  // A skew that moved less than this from the one recorded keeps the recorded one: the answer's
  // way through the network moves it by a few ms at every tick, which would cost a byte a tick.
  static constexpr int32_t kSkewStepMs = 100;

  void Event(const TRosterEvent& AEvent);
  void Tick(const TRoster& ARoster);

 private:
  // What the previous tick recorded of a listed client.
  struct TRecorded {
    TRequestCounts Counts;
    std::optional<int32_t> SkewMs;
  };

  // The samples and cluster counts of ARoster at ATime.
  THistoryBatch TakeBatch(const TRoster& ARoster, int64_t ATime);

  THistoryRecorder& FRecorder;
  std::function<int64_t()> FClock;
  std::vector<THistoryEvent> FEvents;
  int32_t FDropped = 0;
  QHash<TClientAddress, TRecorded> FRecorded;
};

}  // namespace tovrin
