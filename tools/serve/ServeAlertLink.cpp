#include "tools/serve/ServeAlertLink.h"

#include <QDateTime>

namespace tovrin {

namespace {

TAlertMonitorOptions ServiceOptions(QTextStream& ALog) {
  TAlertMonitorOptions options;
  options.Log = [&ALog](const QString& ALine) {
    ALog << "tovrin-serve: " << ALine << '\n';
    ALog.flush();
  };
  return options;
}

}  // namespace

TServeAlertLink::TServeAlertLink(TRoster& ARoster, QTextStream& ALog)
    : FRoster(ARoster), FMonitor(ServiceOptions(ALog)) {
  Tick();
}

void TServeAlertLink::Tick() {
  FMonitor.Tick(FRoster, QDateTime::currentMSecsSinceEpoch());
  auto alerts = std::make_shared<TServeAlerts>();
  alerts->Active = FMonitor.Engine().Active();
  alerts->Counts = FMonitor.Engine().ActiveCounts();
  FCurrent = std::move(alerts);
}

}  // namespace tovrin
