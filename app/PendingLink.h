#pragma once
// TPendingLink: the window's commands that wait until their clients are idle ("空闲时"), on
// roster/PendingCommands: kept for the share directory in the state folder
// ("pending-<hash>.json"), so that they survive a restart of the console; each target gets its
// command at the first tick at which its answer shows it idle. Cancelling is recorded. What
// becomes of a command is a log line; every change of a client's pending command is told by
// Changed, so that its row and details follow.
//
// Window thread, like the roster it follows; it must not outlive the roster.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "cluster/ClientAddress.h"
#include "roster/PendingCommands.h"
#include "roster/Roster.h"

namespace tovrin {

class TClientDetails;

class TPendingLink : public QObject {
  Q_OBJECT

 public:
  TPendingLink(TRoster& ARoster, const QString& AShareDir,
               std::function<void(const QString&)> ALog);

  // Keeps the waiting commands of that share directory from now on.
  void SwitchShareDir(const QString& AShareDir);
  // Throws EAuditError when the record cannot be written (nothing waits then), EWriteError when
  // the list's file cannot (they wait, but not past a restart).
  void Add(const QString& ACommand, const QString& AParam,
           const std::vector<TClientAddress>& ATargets);
  // Whether AClient had a pending command, now cancelled. Throws EAuditError.
  bool Cancel(const TClientAddress& AClient);
  // After each roster tick: sends to the clients found idle.
  void Tick();

  const TPendingCommand* PendingFor(const TClientAddress& AClient) const;
  int32_t Count() const { return FPending ? FPending->Count() : 0; }
  // A section for the details: the shown client's pending command and a button that cancels it.
  void AddDetailsSection(TClientDetails& ADetails);

 signals:
  void Changed(const TClientAddress& AClient);

 private:
  TRoster& FRoster;
  std::function<void(const QString&)> FLog;
  std::unique_ptr<TPendingCommands> FPending;
};

}  // namespace tovrin
