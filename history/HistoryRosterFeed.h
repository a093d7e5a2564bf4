#pragma once
// THistoryRosterFeed: turns a roster's ticks and events into the recorder's batches. The owner
// forwards the roster's event callback to Event and its tick callback to Tick; Tick copies what
// the history keeps of every listed client (a few fields each, the texts shared, not copied),
// which is all the window thread spends on recording.
//
// Window thread, like the roster.

#include <cstdint>
#include <functional>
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

// What the history keeps of one listed client at ATime.
THistoryClientSample ClientSample(const TClientInfo& AInfo, bool AResponding, bool AVerified,
                                  int64_t ATime);

// The samples and cluster counts of ARoster now, with the events and drops gathered since the
// previous tick.
THistoryBatch TakeRosterBatch(const TRoster& ARoster, int64_t ATime);

class THistoryRosterFeed {
 public:
  explicit THistoryRosterFeed(THistoryRecorder& ARecorder,
                              std::function<int64_t()> AClock = HistoryNow);

  void Event(const TRosterEvent& AEvent);
  void Tick(const TRoster& ARoster);

 private:
  THistoryRecorder& FRecorder;
  std::function<int64_t()> FClock;
  std::vector<THistoryEvent> FEvents;
  int32_t FDropped = 0;
};

}  // namespace tovrin
