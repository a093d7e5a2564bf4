#pragma once
// One client as the roster knows it: where it listens, whether it answers, its description when
// it gave one, what the roster knows of its answers, and the owner its presence file names.
//
// TClientView borrows: it points into a roster, a record or a list and is valid only as long as
// what it points at, on that one's thread. It is what the fields of roster/ClientFields.h read,
// cheap enough to make for every row of a table. TClientRecord owns its parts and can be copied
// to another thread (its description is shared and never changed).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "cluster/ClientAddress.h"
#include "cluster/ClientInfo.h"
#include "roster/ClientState.h"
#include "roster/PendingCommands.h"

namespace tovrin {

class TRoster;

enum class TClientStatus {
  csResponding,     // listed by the roster
  csNotResponding,  // listed, but marked as not answering lately
  csNoAnswer        // a presence file names it, and it never answered
};

// "responding", "not_responding", "no_answer": the names scripts and the API see.
QString StatusName(TClientStatus AStatus);
// Every status name, in the enumeration's order.
QStringList StatusNames();

struct TClientView {
  TClientAddress Address;
  TClientStatus Status = TClientStatus::csNoAnswer;
  const TClientInfo* Info = nullptr;         // null: it never answered
  const TClientState* State = nullptr;       // null: not listed
  const QString* Owner = nullptr;            // null: no presence file of the last scan names it
  bool Verified = false;                     // its last answer carried its pinned key
  const TPendingCommand* Pending = nullptr;  // the command waiting for it to be idle, if any
};

struct TClientRecord {
  TClientAddress Address;
  TClientStatus State = TClientStatus::csNoAnswer;
  std::shared_ptr<const TClientInfo> Info = {};  // empty: it never answered
  std::optional<QString> Owner = {};             // from its presence file, when it has one
  bool Verified = false;
  std::optional<TClientState> Answers = {};  // what the roster knows of its answers, while listed
  std::optional<TPendingCommand> Pending = {};  // the command waiting for it to be idle, if any

  TClientView View() const;
};

// The status of listed client ARow of ARoster.
TClientStatus ListedStatus(const TRoster& ARoster, int32_t ARow);
// Listed client ARow of ARoster, borrowed from the roster (no owner: the roster knows none).
// Throws EListError outside the list.
TClientView ListedView(const TRoster& ARoster, int32_t ARow);
// The same as a record of its own; its description is a copy.
TClientRecord ListedRecord(const TRoster& ARoster, int32_t ARow);

}  // namespace tovrin
