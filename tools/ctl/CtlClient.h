#pragma once
// The clients tovrin-ctl lists: the roster's and the owners of presence files it does not list,
// in the console's order, and which of them a selection names.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ClientInfo.h"
#include "roster/ClientRecord.h"
#include "roster/PresenceScan.h"
#include "tools/ctl/CtlOptions.h"

namespace tovrin {

class TRoster;

// What tovrin-ctl knows of one client is what the roster knows (roster/ClientRecord.h).
using TCtlClient = TClientRecord;
using TCtlState = TClientStatus;

// The roster's clients and, after them, the owners of APresences that it does not list, each
// address once, in the console's order (SortClients).
std::vector<TCtlClient> CollectClients(const TRoster& ARoster,
                                       const std::vector<TPresence>& APresences);

// The console's order, computing power (cores x MHz) descending, ties by name and then by
// address (numerically); clients without a description last, by address.
void SortClients(std::vector<TCtlClient>& AClients);

// Whether ASelection names the client, whatever its state: --all, a name pattern matching its
// whole name (a client that never answered has none), or its exact address.
bool Names(const TCtlSelection& ASelection, const TCtlClient& AClient);
// Whether a command goes to the client: it answers and ASelection names it.
bool Selects(const TCtlSelection& ASelection, const TCtlClient& AClient);
// Whether one of the shell-style patterns matches the whole of AName.
bool NameMatches(const QStringList& APatterns, const QString& AName);

}  // namespace tovrin
