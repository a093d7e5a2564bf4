#pragma once
// TAlertActions: what each rule asks for its notices: a desktop notification, a log line, a
// hook. This is the seam the owners plug into:
//   TAlertActions actions(rules.Settings, &notifier);   // notifier may be null (tovrin-serve)
//   actions.OnLog = [&](const QString& line) { log pane or service log };
//   for each tick: actions.Dispatch(engine.Tick(tick), engine.Rules(), now);
// Roster thread, with an event loop (the notifier's and the hooks' replies arrive on it).

#include <QString>
#include <functional>
#include <vector>

#include "alerts/AlertEngine.h"
#include "alerts/AlertHook.h"
#include "alerts/DesktopNotifier.h"

namespace tovrin {

class TAlertActions {
 public:
  TAlertActions(const TAlertSettings& ASettings, TDesktopNotifier* ANotifier);

  void Dispatch(const std::vector<TAlertNotice>& ANotices, const TAlertRuleSet& ARules,
                int64_t ANowMs);

  std::function<void(const QString&)> OnLog;
  TAlertHook& Hook() { return FHook; }

 private:
  TDesktopNotifier* FNotifier;
  TAlertHook FHook;
};

}  // namespace tovrin
