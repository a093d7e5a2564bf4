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

using namespace tovrin;

namespace {

// The expected error line below spells out this port and the last of the ten, 23459, so it changes
// with this value.
constexpr int32_t kFirstPort = 23450;
// Set by the first test for its child process; the namespace test skips itself without it, so an
// ordinary run does not hold ports of the machine.
const char* const kInsideVariable = "TOVRIN_TEST_INSIDE_NAMESPACE";

// Runs this test binary a second time inside a new network namespace, limited to the test below,
// and judges it by its exit code and gtest's summary.
TEST(ConsoleProcessTest, EndsWithAnErrorLineWhenNoPortCanBeBound) {
  // A trial run of the same commands. A missing program, a lack of rights or a timeout ends in a
  // skip, not in a failure.
  QProcess probe;
  probe.start(QStringLiteral("unshare"),
              {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
               QStringLiteral("ip link set lo up")});
  if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
      probe.exitCode() != 0)
    GTEST_SKIP() << "no private network namespace can be made here";

  // The test binary itself, with the one test below, inside the namespace.
  QProcess inside;
  // setProcessEnvironment replaces the whole environment, so the copy starts from the present one
  // to keep PATH and the sandbox's folders.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
  inside.setProcessEnvironment(environment);
  inside.setProcessChannelMode(QProcess::MergedChannels);
  // sh takes the first argument after its script as $0, so the binary's path needs no quoting
  // inside the script. Through exec the binary replaces the shell and its exit code comes back
  // directly.
  inside.start(QStringLiteral("unshare"),
               {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("ip link set lo up; exec \"$0\" "
                               "--gtest_filter=ConsoleInNamespaceTest.*"),
                QCoreApplication::applicationFilePath()});
  // Longer than the 60 seconds the inner test grants the console, so that the inner wait gives up
  // first and reports the reason.
  ASSERT_TRUE(inside.waitForFinished(120000));
  const QString output = QString::fromLocal8Bit(inside.readAll());
  EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
  // Exit code 0 is not enough: gtest also returns it when the test was skipped or the filter
  // matched nothing.
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(ConsoleInNamespaceTest, HeldPortsGiveTheErrorLineAndExitCodeOne) {
  if (EnvironmentVariable(kInsideVariable).isEmpty())
    GTEST_SKIP() << "runs inside the namespace that the test above makes";

  // Stays in scope until the console has ended, so the ports are held while it looks for a free
  // one.
  const auto held = HoldUdpPorts(kFirstPort, 10);
  ASSERT_FALSE(held.empty());
  // The shared test main has pointed HOME, XDG_CONFIG_HOME and TEMP into a sandbox; the console
  // inherits them.
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings"), true));
  // Written before the console starts, so that its search begins at the first held port.
  key.WriteInteger(QStringLiteral("DefaultPort"), kFirstPort);
  const QString runtime = EnvironmentVariable("HOME") + QStringLiteral("/runtime");
  ASSERT_TRUE(QDir().mkpath(runtime));
  // Owner-only access is what the XDG specification demands of a runtime directory.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QProcess console;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  console.setProcessEnvironment(environment);
  console.start(QStringLiteral(TOVRIN_EXE), {});
  // Also fails when the console did get a port and stays open.
  ASSERT_TRUE(console.waitForFinished(60000));
  EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(console.exitCode(), 1);
  const QStringList lines = QString::fromLocal8Bit(console.readAllStandardError()).split('\n');
  // Looked for as one whole line among the others, so further messages on standard error do no
  // harm.
  EXPECT_TRUE(lines.contains(
      QStringLiteral("Tovrin: cannot bind a UDP port in 23450-23459; is another console running?")))
      << lines.join('\n').toStdString();
}

// Without any window system: no display, no platform named. The console must answer these
// before it needs one, and start nothing.
TEST(ConsoleProcessTest, AnswersHelpVersionAndUnexpectedArgumentsWithoutADisplay) {
  struct TCase {
    QStringList Arguments;
    int ExitCode;
    QString Output;  // a line standard output must hold, or empty for none at all
    QString Error;   // the same for standard error
  };
  const QString version = QStringLiteral("Tovrin %1").arg(QStringLiteral(TOVRIN_VERSION));
  const TCase cases[] = {
      {{"--version"}, 0, version, {}},
      {{"-v"}, 0, version, {}},
      {{"--help"}, 0, "Usage: Tovrin [--help | --version]", {}},
      {{"--share-dir"},
       2,
       {},
       "Tovrin: unexpected argument '--share-dir'; the console takes none."},
      {{"--help", "extra"}, 2, {}, "Tovrin: unexpected argument 'extra'; the console takes none."},
      {{"-platform", "offscreen"},
       2,
       {},
       "Tovrin: unexpected argument '-platform'; the console takes none."},
  };
  // Without these variables a console that set up its window system before answering would fail to
  // start, and the case with it.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(QString::fromLatin1(name));
  for (const TCase& c : cases) {
    QProcess console;
    console.setProcessEnvironment(environment);
    console.start(QStringLiteral(TOVRIN_EXE), c.Arguments);
    ASSERT_TRUE(console.waitForFinished(30000)) << c.Arguments.join(' ').toStdString();
    const QString output = QString::fromLocal8Bit(console.readAllStandardOutput());
    const QString error = QString::fromLocal8Bit(console.readAllStandardError());
    const std::string context = c.Arguments.join(' ').toStdString() +
                                "\nstdout: " + output.toStdString() +
                                "\nstderr: " + error.toStdString();
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit) << context;
    EXPECT_EQ(console.exitCode(), c.ExitCode) << context;
    // An empty expectation means the stream must stay silent, so help may not write to standard
    // error nor a usage error to standard output. Otherwise one whole line must match; for the
    // long help text that is its first.
    for (const auto& [text, expected] : {std::pair{output, c.Output}, std::pair{error, c.Error}}) {
      if (expected.isEmpty())
        EXPECT_TRUE(text.isEmpty()) << context;
      else
        EXPECT_TRUE(text.split('\n').contains(expected)) << context;
    }
  }
}

}  // namespace
