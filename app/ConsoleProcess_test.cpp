// The real console, started as a child process in a private network namespace with only
// loopback, so that its discovery of local addresses sees nothing of this machine.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "platform/Environment.h"
#include "platform/RegistryKey.h"
#include "tests/common/LoopbackUdp.h"

namespace {

constexpr int32_t kFirstPort = 23450;
const char* const kInsideVariable = "TOVRIN_TEST_INSIDE_NAMESPACE";

TEST(ConsoleProcessTest, EndsWithAnErrorLineWhenNoPortCanBeBound) {
  QProcess probe;
  probe.start(QStringLiteral("unshare"),
              {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
               QStringLiteral("ip link set lo up")});
  if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
      probe.exitCode() != 0)
    GTEST_SKIP() << "no private network namespace can be made here";

  // The test binary itself, with the one test below, inside the namespace.
  QProcess inside;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
  inside.setProcessEnvironment(environment);
  inside.setProcessChannelMode(QProcess::MergedChannels);
  inside.start(QStringLiteral("unshare"),
               {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("ip link set lo up; exec \"$0\" "
                               "--gtest_filter=ConsoleInNamespaceTest.*"),
                QCoreApplication::applicationFilePath()});
  ASSERT_TRUE(inside.waitForFinished(120000));
  const QString output = QString::fromLocal8Bit(inside.readAll());
  EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(ConsoleInNamespaceTest, HeldPortsGiveTheErrorLineAndExitCodeOne) {
  if (EnvironmentVariable(kInsideVariable).isEmpty())
    GTEST_SKIP() << "runs inside the namespace that the test above makes";

  const auto held = HoldUdpPorts(kFirstPort, 10);
  ASSERT_FALSE(held.empty());
  // The shared test main has pointed HOME, XDG_CONFIG_HOME and TEMP into a sandbox; the console
  // inherits them.
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings"), true));
  key.WriteInteger(QStringLiteral("DefaultPort"), kFirstPort);
  const QString runtime = EnvironmentVariable("HOME") + QStringLiteral("/runtime");
  ASSERT_TRUE(QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QProcess console;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  console.setProcessEnvironment(environment);
  console.start(QStringLiteral(TOVRIN_EXE), {});
  ASSERT_TRUE(console.waitForFinished(60000));
  EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(console.exitCode(), 1);
  const QStringList lines = QString::fromLocal8Bit(console.readAllStandardError()).split('\n');
  EXPECT_TRUE(lines.contains(
      QStringLiteral("Tovrin: cannot bind a UDP port in 23450-23459; is another console running?")))
      << lines.join('\n').toStdString();
}

}  // namespace
