#include "tests/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/Environment.h"

namespace tovrin {

namespace {

const char* const kMark = "TOVRIN_PRIVATE_NETWORK";

TUnshare PrivateNetwork() {
  TUnshare network{{QStringLiteral("-n")}, QStringLiteral("ip link set lo up"), {}};
  network.Added.insert(QString::fromLatin1(kMark), QStringLiteral("1"));
  return network;
}

}  // namespace

bool InPrivateNetwork() { return !EnvironmentVariable(kMark).isEmpty(); }

QStringList PrivateNetworkPrefix() { return UnsharePrefix(PrivateNetwork()); }

TPrivateRun RunInPrivateNetwork(const QString& AProgram, const QStringList& AArguments,
                                int ATimeoutMs, bool AForward) {
  return RunUnshared(PrivateNetworkPrefix(), PrivateNetwork(), AProgram, AArguments, ATimeoutMs,
                     AForward);
}

bool RanInPrivateNetwork(const QString& ASuite) {
  if (InPrivateNetwork()) return false;
  if (PrivateNetworkPrefix().isEmpty()) {
    // GTEST_SKIP returns from the function it stands in.
    [] { GTEST_SKIP() << "no private network namespace can be made here"; }();
    return true;
  }
  const TPrivateRun inside =
      RunInPrivateNetwork(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--gtest_filter=%1.*").arg(ASuite)}, 110000);
  // Exit code 0 is not enough: a filter that matches nothing, or a skipped test, also exits with 0
  // but reports 0 tests passed.
  EXPECT_TRUE(inside.Finished && inside.ExitCode == 0 &&
              inside.Output.contains(QStringLiteral("[  PASSED  ] 1 test")))
      << inside.Output.toStdString();
  return true;
}

}  // namespace tovrin
