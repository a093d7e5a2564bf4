#pragma once
// tovrin-ctl silence: the operator's silences of alerts (alerts/SilenceStore.h).
//   tovrin-ctl silence add --name GLOB|--where EXPR --for 2h [--reason TEXT]
//   tovrin-ctl silence list [--json]
//   tovrin-ctl silence remove ID
// Exit codes as for the other commands: 0 done, 1 no silence in force has that ID, 2 usage,
// 3 the state folder, the silences or the command record cannot be read or written.

#include <QStringList>

#include "tools/ctl/CtlTool.h"

namespace tovrin {

// AArguments as the program got them ("tovrin-ctl", "silence", ...).
int RunCtlSilence(const QStringList& AArguments, TCtlContext& AContext);

}  // namespace tovrin
