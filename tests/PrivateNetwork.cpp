#include "tests/PrivateNetwork.h"

#include <QProcess>
#include <QProcessEnvironment>

#include "platform/Environment.h"

namespace {

const char* const kMark = "TOVRIN_PRIVATE_NETWORK";
const QString kBringUpLoopback = QStringLiteral("ip link set lo up && exec \"$0\" \"$@\"");

bool Works(const QStringList& prefix) {
  QProcess probe;
  probe.start(prefix.first(),
              prefix.mid(1) + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("ip link set lo up")});
  return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
         probe.exitCode() == 0;
}

}  // namespace

bool InPrivateNetwork() { return !EnvironmentVariable(kMark).isEmpty(); }

QStringList PrivateNetworkPrefix() {
  for (const QStringList& prefix :
       {QStringList{QStringLiteral("unshare"), QStringLiteral("-n")},
        QStringList{QStringLiteral("unshare"), QStringLiteral("-r"), QStringLiteral("-n")}})
    if (Works(prefix)) return prefix;
  return {};
}

TPrivateRun RunInPrivateNetwork(const QString& AProgram, const QStringList& AArguments,
                                int ATimeoutMs, bool AForward) {
  const QStringList prefix = PrivateNetworkPrefix();
  TPrivateRun result;
  if (prefix.isEmpty()) return result;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kMark), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(AForward ? QProcess::ForwardedChannels : QProcess::MergedChannels);
  process.start(prefix.first(), prefix.mid(1) +
                                    QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                                kBringUpLoopback, AProgram} +
                                    AArguments);
  result.Finished = process.waitForFinished(ATimeoutMs);
  if (!result.Finished) {
    process.kill();
    process.waitForFinished();
  }
  result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.Output = QString::fromLocal8Bit(process.readAll());
  return result;
}
