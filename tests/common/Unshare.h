#pragma once
// Running a program in new namespaces of its own with unshare(1): directly where this user may
// (root), else inside a new user namespace in which it is root. What the program mounts or
// changes there stays there and goes with it.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tovrin {

// The namespaces and what must happen in them before the program starts.
struct TUnshare {
  QStringList Flags;          // unshare's options for the namespaces, e.g. {"-n"}
  QString Setup;              // shell command run inside first; it may use Added's variables
  QProcessEnvironment Added;  // variables added to this process's environment
};

struct TUnsharedRun {
  bool Finished = false;  // false: still running after the time allowed, then killed
  int ExitCode = -1;      // -1 when it ended by a signal
  QString Output;         // standard output and error, merged; empty when forwarded
};

// The command prefix under which ANamespaces can be made and their Setup succeeds here:
// "unshare <Flags>", else "unshare -r <Flags>"; empty when neither works.
QStringList UnsharePrefix(const TUnshare& ANamespaces);

// Runs AProgram with AArguments under APrefix (from UnsharePrefix) once the Setup of ANamespaces
// has succeeded, and waits up to ATimeoutMs, killing it after that. Its output is collected, or
// with AForward passed on to this process's own as it comes. Not started (Finished false) when
// APrefix is empty.
TUnsharedRun RunUnshared(const QStringList& APrefix, const TUnshare& ANamespaces,
                         const QString& AProgram, const QStringList& AArguments, int ATimeoutMs,
                         bool AForward = false);

}  // namespace tovrin
