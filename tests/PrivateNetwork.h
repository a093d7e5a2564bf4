#pragma once
// Running a program inside a private network namespace that has only loopback: its discovery
// of local addresses finds 127.0.0.1 alone, and nothing it sends can leave the machine.

#include <QString>
#include <QStringList>

// True inside a namespace made by RunInPrivateNetwork (it marks the environment).
bool InPrivateNetwork();

// The command prefix that makes such a namespace here: "unshare -n", else "unshare -r -n" (a
// user namespace for who may not make the other); empty when neither works.
QStringList PrivateNetworkPrefix();

struct TPrivateRun {
  bool Finished = false;  // false: still running after the time allowed, then killed
  int ExitCode = -1;      // -1 when it ended by a signal
  QString Output;         // standard output and error, merged; empty when forwarded
};

// Runs AProgram inside a new namespace with loopback up and the mark set, and waits up to
// ATimeoutMs. Its output is collected, or with AForward passed on to this process's own as it
// comes. Needs a non-empty PrivateNetworkPrefix().
TPrivateRun RunInPrivateNetwork(const QString& AProgram, const QStringList& AArguments,
                                int ATimeoutMs, bool AForward = false);
