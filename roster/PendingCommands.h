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
// Several programs of one user may share the file (a waiting tovrin-ctl, `tovrin-ctl cancel`, the
// window): every change is a read, edit and rename of the file under an advisory lock beside it
// ("<file>.lock"), and a command goes out only after its entry was taken from the file under
// that lock, so that each goes out at most once. A list carries out what it added and what Load
// found; an entry of its own that another program took away (sent or cancelled) ends for it as
// "ended by another program".
//
// Window thread only, beside the roster it sends through, which must outlive it. The owner calls
// TakeAnswers (or Answered for every client the roster refreshes) and Tick once a tick
// (deadlines, and the changes of the other programs).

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
// "cancelled at deadline", "ended by another program".
using TOnPendingFinished = std::function<void(const TPendingCommand&, const QString& AOutcome)>;

struct TPendingCommand {
  QString Id;  // the record's line ID, or a fresh one without a record
  QString Command;
  QString Param;
  TClientAddress Target;
  QString TargetName;
  double Deadline = 0;  // date-time in days; 0: none
  bool CancelAtDeadline = false;
  // The roster's time of Add: a target is judged by its answers after it; 0 (an older file): any.
  double Looked = 0;
};

class TPendingCommands {
 public:
  // AStatePath: the file the list is kept in; empty: kept in memory only.
  TPendingCommands(TRoster& ARoster, QString AStatePath);

  // The file of the pending commands for AShareDir in the state folder ("pending-<hash>.json").
  // Passes on its EFCreateError.
  static QString DefaultPath(const QString& AShareDir);

  // Takes the list of the file, every entry to carry out; an error text when it exists and cannot
  // be read (the list is then empty and the file untouched).
  QString Load();

  // Adds ACommand for every target, recorded first (AOperator: who gave it where not the
  // process's user); throws EAuditError (nothing added) when the record cannot be written,
  // EWriteError when the list's file cannot be read or written. The record's ID.
  QString Add(const QString& ACommand, const QString& AParam,
              const std::vector<TClientAddress>& ATargets, double ADeadline, bool ACancelAtDeadline,
              const QString& AOperator = {});
  // Cancels the pending commands of ATargets, whoever added them (each recorded); the
  // commands cancelled. Throws as Add does.
  std::vector<TPendingCommand> Cancel(const std::vector<TClientAddress>& ATargets,
                                      const QString& AOperator = {});

  // AClient has just answered: sends its pending command when it is idle now.
  void Answered(const TClientInfo& AClient);
  // Answered for every listed target of this list whose last answer came after the one looked at
  // before (or after Add), so that a target is judged by what it says after the command was given.
  void TakeAnswers();
  // Takes the other programs' changes of the file, then sends or cancels what the deadline has
  // reached (the roster's clock).
  void Tick();

  // The command waiting for AClient, if any, whoever carries it out.
  const TPendingCommand* PendingFor(const TClientAddress& AClient) const;
  // The commands this list carries out, still waiting.
  int32_t Count() const { return int32_t(FOwn.size()); }
  // Every command of the list as last read, whoever carries it out.
  std::vector<TPendingCommand> All() const;

  static bool Idle(const TClientInfo& AClient);
  void SetOnFinished(TOnPendingFinished AOnFinished) { FOnFinished = std::move(AOnFinished); }

 private:
  using TList = QHash<TClientAddress, TPendingCommand>;
  // Runs AEdit on the list as the file holds it now, under the file's lock, and writes the list
  // back when AEdit returns true. Throws EWriteError when the file cannot be read or written.
  void Edit(const std::function<bool(TList&)>& AEdit);
  // The file's list, or the reason it cannot be read; an absent file is an empty list.
  std::optional<TList> Read(QString& AError) const;
  void Write(const TList& AList) const;
  // Drops from FOwn what the file no longer holds for it, telling FOnFinished.
  void Reconcile();
  void Finish(const TClientAddress& ATarget, const QString& AOutcome);

  TRoster& FRoster;
  QString FPath;
  TList FPending;                         // the list as last read or written
  QHash<TClientAddress, QString> FOwn;    // what this list carries out: target and record ID
  QHash<TClientAddress, double> FLooked;  // of FOwn: the last answer TakeAnswers looked at
  TOnPendingFinished FOnFinished;
};

}  // namespace tovrin
