#pragma once
// What tovrin-ctl knows of one client: where it listens, whether it answers, its description
// when it gave one, and the owner its presence file names.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ClientInfo.h"
#include "tools/ctl/CtlOptions.h"

namespace tovrin {

class TRoster;

enum class TCtlState {
  csResponding,     // listed by the roster
  csNotResponding,  // listed, but marked as not answering lately
  csNoAnswer        // a presence file names it, and it never answered
};

// "responding", "not_responding", "no_answer".
QString StateName(TCtlState AState);

// The state of client AIndex of the roster's list.
TCtlState ListedState(const TRoster& ARoster, int32_t AIndex);

// One presence file as read.
struct TPresence {
  TClientAddress Owner;
  QString OwnerName;
  int32_t FileID = 0;
};

struct TCtlClient {
  TClientAddress Address;
  TCtlState State = TCtlState::csNoAnswer;
  std::shared_ptr<const TClientInfo> Info;  // empty: it never answered
  std::optional<QString> Owner;             // from its presence file, when it has one
  bool Verified = false;                    // its last answer carried its pinned key
};

// The presence files of AClientDir that read as such, in listing order.
std::vector<TPresence> ReadPresences(const QString& AClientDir);

// The roster's clients and, after them, the owners of APresences that it does not list, each
// address once, in the console's order (SortClients).
std::vector<TCtlClient> CollectClients(const TRoster& ARoster,
                                       const std::vector<TPresence>& APresences);

// The console's order, computing power (cores x MHz) descending, ties by name and then by
// address (numerically); clients without a description last, by address.
void SortClients(std::vector<TCtlClient>& AClients);

// Whether a client that answers falls under ASelection: --all, a name pattern matching its
// whole name, or its exact address.
bool Selects(const TCtlSelection& ASelection, const TCtlClient& AClient);
// Whether one of the shell-style patterns matches the whole of AName.
bool NameMatches(const QStringList& APatterns, const QString& AName);

}  // namespace tovrin
