#pragma once
// TPendingCommands: "Restart" and "Shut_Down" that wait until their target is idle, as an operator
// drains a node once its job is done. Each target gets its command at the first answer that shows
// it idle (an empty current job and a job queue length of 0); at the deadline the targets still
// waiting get it anyway, or with CancelAtDeadline not at all. A target has at most one pending
// command: a new one replaces it.
//
// Every command is recorded by the roster when it is given (with when_idle and its deadline) and
// once more, under the same ID, for each target when it goes out or is cancelled. The list is kept
// in a file of its own (JSON, 0600, replaced in one rename), so that it survives a restart of the
// console or service; a file that cannot be read is reported by Load and left as it is.
//
// Window thread only, beside the roster it sends through, which must outlive it. The owner calls
// TakeAnswers and Tick (deadlines) once a tick, or Answered for every client the roster refreshes.

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ClientInfo.h"

namespace tovrin {

class TRoster;
struct TPendingCommand;

// How a pending command ended for its target: "sent when idle", "sent at deadline", "cancelled",
// "cancelled at deadline".
using TOnPendingFinished = std::function<void(const TPendingCommand&, const QString& AOutcome)>;

struct TPendingCommand {
  QString Id;  // the record's line ID, or a fresh one without a record
  QString Command;
  QString Param;
  TClientAddress Target;
  QString TargetName;
  double Deadline = 0;  // date-time in days; 0: none
  bool CancelAtDeadline = false;
  // The roster's time of the target's last answer looked at, or of Add; 0 (as loaded): any.
  double Looked = 0;
};

class TPendingCommands {
 public:
  // AStatePath: the file the list is kept in; empty: kept in memory only.
  TPendingCommands(TRoster& ARoster, QString AStatePath);

  // Takes the list of the file; an error text when it exists and cannot be read (the list is
  // then empty and the file untouched).
  QString Load();

  // Adds ACommand for every target, recorded first; throws EAuditError (nothing added) when the
  // record cannot be written, EWriteError when the list's file cannot. The record's ID.
  QString Add(const QString& ACommand, const QString& AParam,
              const std::vector<TClientAddress>& ATargets, double ADeadline,
              bool ACancelAtDeadline);
  // Cancels the pending commands of ATargets (each recorded); how many there were.
  int32_t Cancel(const std::vector<TClientAddress>& ATargets);

  // AClient has just answered: sends its pending command when it is idle now.
  void Answered(const TClientInfo& AClient);
  // Answered for every listed target whose last answer came after the one looked at before (or
  // after Add), so that a target is judged by what it says after the command was given.
  void TakeAnswers();
  // Sends or cancels what the deadline has reached (the roster's clock).
  void Tick();

  // The command waiting for AClient, if any.
  const TPendingCommand* PendingFor(const TClientAddress& AClient) const;
  int32_t Count() const { return int32_t(FPending.size()); }
  std::vector<TPendingCommand> All() const;

  static bool Idle(const TClientInfo& AClient);
  void SetOnFinished(TOnPendingFinished AOnFinished) { FOnFinished = std::move(AOnFinished); }

 private:
  void Finish(const TClientAddress& ATarget, const QString& AOutcome);
  void Save();

  TRoster& FRoster;
  QString FPath;
  QHash<TClientAddress, TPendingCommand> FPending;
  TOnPendingFinished FOnFinished;
};

}  // namespace tovrin
