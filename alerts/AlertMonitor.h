#pragma once
// TAlertMonitor: the alerts of one roster as its owner (the window, tovrin-serve) runs them: the
// rules of alerts.conf (each problem logged once), the operator's silences, the engine fed once a
// tick, and the actions (log line, hook, and the desktop notification where a notifier is given).
// The owner hands it every roster event and calls Tick after every roster tick:
//   roster.SetOnEvent([&](const TRosterEvent& e) { monitor.Event(e); ... });
//   roster.SetOnTick([&] { monitor.Tick(roster, QDateTime::currentMSecsSinceEpoch()); });
//
// Roster thread only, with an event loop (notifications and hooks answer on it). The notifier
// and the record, when given, must outlive it.

#include <QString>
#include <functional>
#include <vector>

#include "alerts/AlertActions.h"
#include "alerts/AlertEngine.h"
#include "alerts/RosterAlertFeed.h"
#include "alerts/SilenceStore.h"

namespace tovrin {

class TRoster;

struct TAlertMonitorOptions {
  TAlertRuleSet Rules = LoadAlertRules();
  // The silences' file; empty: StateDirectory's "silences.json", or none when the state folder
  // cannot be made (the reason is logged).
  QString SilencePath;
  // Where adding and removing silences is recorded; null: silences can only be read.
  TCommandRecord* Record = nullptr;
  TDesktopNotifier* Notifier = nullptr;  // null: no desktop notifications
  std::function<void(const QString&)> Log;
};

class TAlertMonitor {
 public:
  explicit TAlertMonitor(TAlertMonitorOptions AOptions);

  void Event(const TRosterEvent& AEvent);
  // One tick of the engine over the roster as it is now; its notices go to the actions.
  void Tick(const TRoster& ARoster, int64_t ANowMs);

  // Null when the silences have no file.
  TSilenceStore* Silences() { return FSilences.get(); }
  const TAlertEngine& Engine() const { return FEngine; }
  // The alerts active now for one client (silenced ones included).
  std::vector<TAlert> ActiveFor(const TClientAddress& AClient) const;
  // Active alerts that are not silenced: what the operator is to look at.
  int32_t UnsilencedCount() const;

 private:
  std::function<void(const QString&)> FLog;
  std::unique_ptr<TSilenceStore> FSilences;
  TAlertEngine FEngine;
  TAlertActions FActions;
  TRosterAlertFeed FFeed;
  QString FSilenceProblem;  // the last one logged
};

}  // namespace tovrin
