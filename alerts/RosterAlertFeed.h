#pragma once
// TRosterAlertFeed: turns what a TRoster tells into the engine's ticks, so that an owner (the
// window, tovrin-serve) plugs the alerts in with two lines:
//   roster.SetOnEvent([&](const TRosterEvent& e) { feed.OnRosterEvent(e); ...its own use... });
//   after each roster tick: actions.Dispatch(engine.Tick(feed.TakeTick(roster, now)), ...);
// Joins, drops and key changes come from the roster's events; a key change counts for a client
// that is listed at the tick (an answer of one that is not listed is refused, nothing more).
// The roster's thread; copies what it keeps, never a pointer into the roster.

#include <vector>

#include "alerts/AlertEngine.h"
#include "roster/Roster.h"

namespace tovrin {

class TRosterAlertFeed {
 public:
  void OnRosterEvent(const TRosterEvent& AEvent);
  // Every listed client, and the events since the last call.
  TAlertTick TakeTick(const TRoster& ARoster, int64_t ANowMs);

 private:
  std::vector<TAlertEvent> FEvents;
};

}  // namespace tovrin
