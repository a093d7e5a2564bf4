/*
 * Joins silences, rules and actions into one pipeline per roster. Events go to the feed between
 * ticks; a tick refreshes the silences, passes what the feed yields to the engine and hands the
 * engine's notices to the actions. The engine asks back through a callback whether a client is
 * silenced, so the silences must be current before it runs.
 */
#include "alerts/AlertMonitor.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace tovrin {

namespace {

std::unique_ptr<TSilenceStore> MakeSilences(const TAlertMonitorOptions& AOptions,
                                            const std::function<void(const QString&)>& ALog) {
  QString path = AOptions.SilencePath;
  if (path.isEmpty()) {
    // Failing to find a state folder costs the silences, not the alerts: the null store returned
    // here makes the engine's callback answer false for each client.
    try {
      path = DefaultSilencePath();
    } catch (const Exception& e) {
      if (ALog) ALog(QStringLiteral("警报不带静默: %1").arg(e.Message()));
      return nullptr;
    }
  }
  return std::make_unique<TSilenceStore>(path, AOptions.Record);
}

}  // namespace

// Members initialise in declaration order, which matters here: FLog is filled before MakeSilences
// uses it, and FEngine owns the moved rules before FActions reads their settings. Both callbacks
// capture this, so the monitor must stay at its address.
TAlertMonitor::TAlertMonitor(TAlertMonitorOptions AOptions)
    : FLog(std::move(AOptions.Log)),
      FSilences(MakeSilences(AOptions, FLog)),
      FEngine(std::move(AOptions.Rules),
              [this](const TClientView& AClient, int64_t ANowMs) {
                return FSilences && FSilences->Silenced(AClient, ANowMs);
              }),
      FActions(FEngine.Rules().Settings, AOptions.Notifier) {
  FActions.OnLog = [this](const QString& ALine) {
    if (FLog) FLog(ALine);
  };
  if (FLog)
    for (const QString& problem : FEngine.Rules().Problems)
      FLog(QStringLiteral("警报规则被忽略: %1").arg(problem));
}

void TAlertMonitor::Event(const TRosterEvent& AEvent) { FFeed.OnRosterEvent(AEvent); }

void TAlertMonitor::Tick(const TRoster& ARoster, int64_t ANowMs) {
  if (FSilences) {
    FSilences->Refresh();
    // A damaged file is told once, not every tick.
    if (FSilences->Problem() != FSilenceProblem) {
      // Remembering an empty problem too lets the same damage be logged again after a repair.
      FSilenceProblem = FSilences->Problem();
      if (!FSilenceProblem.isEmpty() && FLog) FLog(FSilenceProblem);
    }
  }
  FActions.Dispatch(FEngine.Tick(FFeed.TakeTick(ARoster, ANowMs)), FEngine.Rules(), ANowMs);
}

std::vector<TAlert> TAlertMonitor::ActiveFor(const TClientAddress& AClient) const {
  std::vector<TAlert> active = FEngine.Active();
  active.erase(std::remove_if(active.begin(), active.end(),
                              [&](const TAlert& AAlert) { return AAlert.Address != AClient; }),
               active.end());
  return active;
}

int32_t TAlertMonitor::UnsilencedCount() const {
  const std::vector<TAlert> active = FEngine.Active();
  return int32_t(std::count_if(active.begin(), active.end(),
                               [](const TAlert& AAlert) { return !AAlert.Silenced; }));
}

}  // namespace tovrin
