#include "alerts/AlertActions.h"

#include <algorithm>

namespace tovrin {

TAlertActions::TAlertActions(const TAlertSettings& ASettings, TDesktopNotifier* ANotifier)
    : FNotifier(ANotifier), FHook(ASettings.HookTimeoutSeconds, ASettings.HookRate) {
  FHook.OnLog = [this](const QString& AText) {
    if (OnLog) OnLog(AText);
  };
}

void TAlertActions::Dispatch(const std::vector<TAlertNotice>& ANotices, const TAlertRuleSet& ARules,
                             int64_t ANowMs) {
  for (const TAlertNotice& notice : ANotices) {
    const auto rule = std::find_if(ARules.Rules.begin(), ARules.Rules.end(),
                                   [&](const TAlertRule& r) { return r.Name == notice.Rule; });
    if (rule == ARules.Rules.end()) continue;
    if (rule->Log && OnLog) OnLog(QStringLiteral("警报 %1: %2").arg(notice.Rule, notice.Text()));
    if (rule->Notify && FNotifier) FNotifier->Notify(notice);
    if (!rule->Hook.isEmpty()) FHook.Run(rule->Hook, notice, ANowMs);
  }
}

}  // namespace tovrin
