#pragma once
// TServeAlertLink: the service's alerts. The rules of alerts.conf run over the service's roster
// once a tick; their log lines go to the service's log (standard error) and their hooks run, and
// each tick's active alerts are kept whole for the next snapshot (/api/v1/alerts,
// tovrin_alerts_active). The service has no desktop: no notifications; the silences are read
// from its state folder.
//
// Roster thread; Tick once a tick of the roster (its owner holds the roster's one tick callback),
// within the roster's lifetime.

#include <QTextStream>
#include <memory>

#include "alerts/AlertMonitor.h"
#include "roster/Roster.h"
#include "serve/AlertsJson.h"

namespace tovrin {

class TServeAlertLink {
 public:
  TServeAlertLink(TRoster& ARoster, QTextStream& ALog);
  TServeAlertLink(const TServeAlertLink&) = delete;
  TServeAlertLink& operator=(const TServeAlertLink&) = delete;

  void Event(const TRosterEvent& AEvent) { FMonitor.Event(AEvent); }
  // As of the last tick.
  std::shared_ptr<const TServeAlerts> Current() const { return FCurrent; }
  // Runs the rules over the roster as it is now.
  void Tick();

 private:
  TRoster& FRoster;
  TAlertMonitor FMonitor;
  std::shared_ptr<const TServeAlerts> FCurrent;
};

}  // namespace tovrin
