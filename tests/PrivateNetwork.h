#pragma once
// Running a program inside a private network namespace that has only loopback: its discovery
// of local addresses finds 127.0.0.1 alone, and nothing it sends can leave the machine.

#include <QString>
#include <QStringList>

#include "tests/common/Unshare.h"

namespace tovrin {

// True inside a namespace made by RunInPrivateNetwork (it marks the environment).
bool InPrivateNetwork();

// The command prefix that makes such a namespace here: "unshare -n", else "unshare -r -n" (a
// user namespace for who may not make the other); empty when neither works.
QStringList PrivateNetworkPrefix();

using TPrivateRun = TUnsharedRun;

// Runs AProgram inside a new namespace with loopback up and the mark set, and waits up to
// ATimeoutMs. Its output is collected, or with AForward passed on to this process's own as it
// comes. Needs a non-empty PrivateNetworkPrefix().
TPrivateRun RunInPrivateNetwork(const QString& AProgram, const QStringList& AArguments,
                                int ATimeoutMs, bool AForward = false);

// For the body of a test of ASuite: outside a private network, runs this binary's ASuite tests
// inside one and expects them to pass (the test is skipped where no namespace can be made), then
// true: the caller returns. Inside, false: the caller goes on with the test itself.
bool RanInPrivateNetwork(const QString& ASuite);

}  // namespace tovrin
