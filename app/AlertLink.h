#pragma once
// TAlertLink: the window's alerts (alerts/AlertMonitor.h) over its roster: fed every roster event
// and every tick, told as desktop notifications (whose action opens the client's details) and as
// lines of the log pane. The count of active alerts the operator has not silenced shows on a tray
// icon where the desktop has a tray, else on the status line's indicator. A client's details
// show its alerts; "静默 2 小时" silences a client by its name, recorded in the record of
// commands.
//
// Window thread, like the roster it follows; it must not outlive the roster or the record.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "alerts/AlertMonitor.h"
#include "alerts/DesktopNotifier.h"
#include "roster/Roster.h"

class QLabel;
class QSystemTrayIcon;

namespace tovrin {

class TClientDetails;

struct TAlertLinkOptions {
  // The rules; empty: LoadAlertRules().
  std::optional<TAlertRuleSet> Rules;
  // The silences' file; empty: the state folder's.
  QString SilencePath;
  // The bus of the notification service; empty: the session bus.
  std::optional<QDBusConnection> Bus;
};

class TAlertLink : public QObject {
  Q_OBJECT

 public:
  static constexpr int64_t kSilenceMs = 2 * 3600 * 1000;

  // AIndicator: the status line's label, shown while alerts are active and no tray exists.
  TAlertLink(const TRoster& ARoster, TCommandRecord* ARecord, QLabel* AIndicator,
             TAlertLinkOptions AOptions, std::function<void(const QString&)> ALog,
             std::function<void(const TClientAddress&)> AOpenDetails);
  ~TAlertLink() override;

  void Event(const TRosterEvent& AEvent) { FMonitor->Event(AEvent); }
  // After each roster tick.
  void Tick();
  // Silences the client of that name for two hours; the reason it could not, empty when done.
  QString SilenceClient(const QString& AName);
  // A section for the details: the shown client's alerts and a "静默 2 小时" button.
  void AddDetailsSection(TClientDetails& ADetails);

  int32_t Count() const { return FMonitor->UnsilencedCount(); }
  std::vector<TAlert> ActiveFor(const TClientAddress& AClient) const {
    return FMonitor->ActiveFor(AClient);
  }

 signals:
  // The alerts changed (after a tick or a silence).
  void Changed();

 private:
  void ShowCount();

  const TRoster& FRoster;
  std::function<void(const QString&)> FLog;
  std::unique_ptr<TDesktopNotifier> FNotifier;
  std::unique_ptr<TAlertMonitor> FMonitor;
  QLabel* FIndicator;
  QSystemTrayIcon* FTray = nullptr;  // only where a tray exists
};

// "dropped (自 10:00:00 起)", and "已静默" for a silenced one.
QString AlertLine(const TAlert& AAlert);

}  // namespace tovrin
