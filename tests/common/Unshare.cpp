#include "tests/common/Unshare.h"

#include <QProcess>

namespace tovrin {

namespace {

// The shell's $0 and $@ are the program and its arguments.
const QString kThenProgram = QStringLiteral(" && exec \"$0\" \"$@\"");

void Start(QProcess& process, const QStringList& prefix, const TUnshare& namespaces,
           const QString& script, const QStringList& arguments) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Added wins over an inherited variable of the same name.
  environment.insert(namespaces.Added);
  process.setProcessEnvironment(environment);
  process.start(
      prefix.first(),
      prefix.mid(1) + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script} + arguments);
}

bool Works(const QStringList& prefix, const TUnshare& namespaces) {
  QProcess probe;
  Start(probe, prefix, namespaces, namespaces.Setup, {});
  return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
         probe.exitCode() == 0;
}

}  // namespace

QStringList UnsharePrefix(const TUnshare& ANamespaces) {
  const QString unshare = QStringLiteral("unshare");
  // The plain form comes first, so the extra user namespace of -r is made only when that fails.
  for (const QStringList& prefix : {QStringList{unshare} + ANamespaces.Flags,
                                    QStringList{unshare, QStringLiteral("-r")} + ANamespaces.Flags})
    if (Works(prefix, ANamespaces)) return prefix;
  return {};
}

TUnsharedRun RunUnshared(const QStringList& APrefix, const TUnshare& ANamespaces,
                         const QString& AProgram, const QStringList& AArguments, int ATimeoutMs,
                         bool AForward) {
  TUnsharedRun result;
  if (APrefix.isEmpty()) return result;
  QProcess process;
  process.setProcessChannelMode(AForward ? QProcess::ForwardedChannels : QProcess::MergedChannels);
  // The && keeps the program from starting after a failed Setup, whose exit code is then the one
  // reported.
  Start(process, APrefix, ANamespaces, ANamespaces.Setup + kThenProgram,
        QStringList{AProgram} + AArguments);
  result.Finished = process.waitForFinished(ATimeoutMs);
  if (!result.Finished) {
    process.kill();
    // Waits for the kill to take effect, so that exitStatus below sees the crash and ExitCode
    // becomes -1.
    process.waitForFinished();
  }
  result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.Output = QString::fromLocal8Bit(process.readAll());
  return result;
}

}  // namespace tovrin
