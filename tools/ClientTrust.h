#pragma once
// The trust rules of tovrin-client's clients, read from the files its options name.

#include <QStringList>

#include "agent/ClientAgentSetup.h"
#include "tools/ClientOptions.h"

namespace tovrin {

// The keys and networks of AOptions. The trusted-keys folder is the option's, else the value
// "TrustedKeysDir" of the console's settings key when it is set. Throws EKeyFileError naming
// the file and the reason for a named key file that cannot be used; a folder's file that cannot
// be used is skipped and its reason added to ASkipped.
TAgentTrust LoadClientTrust(const TClientOptions& AOptions, QStringList& ASkipped);

}  // namespace tovrin
