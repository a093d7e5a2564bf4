#pragma once
// Shell completion of tovrin-ctl: the scripts for bash and zsh, printed by the tool itself and
// installed with it, and the file of the clients of the last listing that they complete --name
// and --address from.
//
// The scripts complete the commands, each command's options, the formats, the field names of
// --columns (after each comma), folders and files where an option takes one, and --name and
// --address from the clients file. They read that file when they complete, so a new listing
// shows at once; a missing file completes nothing.
//
// The clients file is $XDG_CACHE_HOME/tovrin/ctl-clients (else ~/.cache/...): one line per
// client, "IP:PORT", a tab and its name. A name is written only when it is one plain word of
// letters, digits and ._:@%+=,/- : bash expands the words it completes from, and a name from
// the network must not run anything there.

#include <QString>
#include <vector>

#include "tools/ctl/CtlClient.h"

namespace tovrin {

// The script for AShell, "bash" or "zsh"; empty for another.
QString CompletionScript(const QString& AShell);

// Where the clients file is, by the environment now.
QString ClientsFilePath();
// Replaces the clients file with AClients (the folder made 0700, the file written whole or not
// at all). False when it cannot be written; a listing goes on without it.
bool RememberClients(const std::vector<TCtlClient>& AClients);

}  // namespace tovrin
