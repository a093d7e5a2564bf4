#pragma once
// What a TRoster tells its owner: the narrow change of its client list that a table follows, and
// the structured events that a log or a watching tool shows.

#include <QString>
#include <cstdint>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ClientInfo.h"
#include "cluster/ServerTypes.h"

namespace tovrin {

// How the client list changes, in list positions. Insertions and removals come twice: at
// rsBefore the list is still as it was, at rsAfter it has changed; the other two come once, at
// rsAfter. Applied in the order given, each change brings a view that followed every earlier
// one to the list as it is now.
struct TRosterChange {
  enum TKind {
    rcRowChanged,    // the client at First was refreshed in place (Count 1)
    rcRowsInserted,  // Count clients are inserted at First
    rcRowsRemoved,   // Count clients are removed from First on
    rcReset          // anything may have changed: take the whole list again
  };
  enum TStage { rsBefore, rsAfter };
  TKind Kind = rcReset;
  int32_t First = 0;
  int32_t Count = 0;
  TStage Stage = rsAfter;
};

enum TDropReason {
  drNoAnswer,          // a request was due unanswered at a tick
  drHostError,         // the connection reported an error for its address
  drShareDirSwitched,  // the list was emptied for another share directory
};

// "no_answer", "host_error", "share_dir_switched": the names scripts and monitoring see.
QString DropReasonName(TDropReason AReason);

// A command as it went out: one message to every target, in the order given.
struct TSentCommand {
  QString Command;  // the MsgParam: "Restart", "Shut_Down" or "EMPTY"
  QString Param;    // the parameter text
  std::vector<TClientAddress> Targets;
  std::vector<QString> Names;  // per target its listed name, empty when it is not listed
  // Per target: listed and not responding when the command went (it was sent all the same).
  std::vector<bool> NotResponding;
  std::vector<bool> Queued;  // per target whether the connection took it (it refuses some)
  bool Signed = false;       // carried the console's signature
};

// One thing that happened. Pointers are valid only during the call that hands the event over.
struct TRosterEvent {
  enum TKind {
    reJoined,         // Client was listed
    reChanged,        // Client, listed already, answered with another identity than Previous
    reDropped,        // Client is about to leave the list, for Reason
    reNotResponding,  // Client, listed, stopped responding, for Reason (drNoAnswer, drHostError)
    reResponding,     // Client, listed and not responding, answered again
    reCommandSent,    // Command went out
    reLog,            // the connection's log line Text, of LogType
    // Client (listed, or the answer's description) answered signed by another key than the one
    // pinned for it; Text says which. It is not verified until the operator removes the pin.
    reKeyChanged
  };
  TKind Kind = reLog;
  const TClientInfo* Client = nullptr;
  const TClientInfo* Previous = nullptr;
  TDropReason Reason = drNoAnswer;
  const TSentCommand* Command = nullptr;
  QString Text;
  TLogMsgType LogType = lmtInfo;
};

// True when the two descriptions differ in what identifies a client to its administrator: name,
// OS version, CPU speed, cores or program location (job counters do not count).
bool IdentityDiffers(const TClientInfo& A, const TClientInfo& B);

}  // namespace tovrin
