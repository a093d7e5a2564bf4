#pragma once
// TRosterAlertFeed: turns what a TRoster tells into the engine's ticks, so that an owner (the
// window, tovrin-serve) plugs the alerts in with two lines:
//   roster.SetOnEvent([&](const TRosterEvent& e) { feed.OnRosterEvent(e); ...its own use... });
//   after each roster tick: actions.Dispatch(engine.Tick(feed.TakeTick(roster, now)), ...);
// Joins and drops come from the roster's events; a key change is a listed client whose answers
// were verified at the last tick and are not now (the roster refuses an answer signed with
// another key than the pinned one, and the client stops being verified).
// The roster's thread; copies what it keeps, never a pointer into the roster.

#include <QHash>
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
  QHash<TClientAddress, bool> FVerified;  // at the last tick
};

}  // namespace tovrin
