#pragma once
// Running one test of a library's test binary again inside a network namespace of its own,
// whose interfaces a shell command makes first: for tests of the system's real addresses and
// routes. (The end-to-end tests run whole suites inside one through tests/PrivateNetwork.h.)

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace tovrin {

// Set in the test's environment inside the namespace.
inline constexpr const char* kInTestNetworkNamespace = "TOVRIN_IN_NETNS";

// Runs this binary's test AFilter again inside a network namespace of its own, after the shell
// commands ASetup have made its interfaces; skips where no such namespace can be made.
inline void RunTestInNetworkNamespace(const QString& AFilter, const QString& ASetup) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kInTestNetworkNamespace), "1");
  child.setProcessEnvironment(env);
  child.start("unshare", {"-n", "sh", "-c",
                          "ip link set lo up || exit 77; " + ASetup + " && exec \"$0\" \"$1\"",
                          QCoreApplication::applicationFilePath(), "--gtest_filter=" + AFilter});
  if (!child.waitForStarted(10000)) GTEST_SKIP() << "unshare is not available";
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
  if (child.exitCode() != 0 && !output.contains("[ RUN      ]"))
    GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

inline bool InTestNetworkNamespace() { return qEnvironmentVariableIsSet(kInTestNetworkNamespace); }

}  // namespace tovrin
