#pragma once
// The one private folder of a fuzz process: HOME, XDG_CONFIG_HOME, TEMP, TMPDIR and APPDATA
// point into it, and so does the program file, so that nothing a target calls writes elsewhere.
// Made on the first call and removed at the normal end of the process.

#include <QString>

namespace tovrin {

// The sandbox folder, without a trailing delimiter.
QString FuzzSandboxRoot();

}  // namespace tovrin
