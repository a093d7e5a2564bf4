#include "cluster/ServerIdentity.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Environment.h"

using namespace tovrin;

TEST(ServerIdentityTest, NamesAreTrimmedOrUnknown) {
  struct Case {
    QString system;
    QString expected;
  };
  // 64 characters are the most that is accepted. Length and emptiness are judged before trimming,
  // which is why three blanks give an empty name and not "Unknown".
  const QString longest(64, QLatin1Char('n'));
  const Case cases[] = {
      {QStringLiteral("  alice \t"), QStringLiteral("alice")},
      {QStringLiteral("\x01\x1f"
                      "bob\r\n"),
       QStringLiteral("bob")},
      {QStringLiteral("carol smith"), QStringLiteral("carol smith")},
      // Only codes up to the blank count as padding.
      {QStringLiteral("\u00a0dave\u00a0"), QStringLiteral("\u00a0dave\u00a0")},
      {QStringLiteral("   "), QString()},
      {QString(), QStringLiteral("Unknown")},
      {longest, longest},
      {longest + QLatin1Char('n'), QStringLiteral("Unknown")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IdentityName(c.system), c.expected) << c.system.toStdString();
}

TEST(ServerIdentityTest, LocalNamesFollowTheSystem) {
  EXPECT_EQ(LocalUserName(), IdentityName(SystemUserName()));
  EXPECT_EQ(LocalComputerName(), IdentityName(SystemComputerName()));
  EXPECT_FALSE(LocalUserName().isEmpty());
}

TEST(ServerIdentityTest, SnapshotsAndFileIDsRestartWithInit) {
  InitProcessIdentity(QStringLiteral("host-a"), QStringLiteral("user-a"));
  EXPECT_EQ(CurrentComputerName(), QStringLiteral("host-a"));
  EXPECT_EQ(CurrentUserName(), QStringLiteral("user-a"));
  EXPECT_EQ(CurrentSenderName(), QStringLiteral("host-a:user-a"));
  EXPECT_EQ(NextFileID(), 1);
  EXPECT_EQ(NextFileID(), 2);
  EXPECT_EQ(NextFileID(), 3);
  // A second call replaces both names and restarts the counter: the next ID is 1, not 4.
  InitProcessIdentity(QStringLiteral("host-b"), QStringLiteral("user-b"));
  EXPECT_EQ(NextFileID(), 1);
  EXPECT_EQ(CurrentUserName(), QStringLiteral("user-b"));
  EXPECT_EQ(CurrentSenderName(), QStringLiteral("host-b:user-b"));
}

// Runs in a fresh process, where no snapshot has been taken yet.
TEST(ServerIdentityDeathTest, LateSnapshotKeepsFileIDsRunning) {
  // In this style the child process starts the test program anew, so neither snapshot nor counter
  // carries anything from earlier tests. IDs 1 and 2 are drawn first, CurrentUserName then takes
  // the snapshot, and the next ID must be 3; a restarted counter would give 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool firstTwo = NextFileID() == 1 && NextFileID() == 2;
        const bool named = CurrentUserName() == LocalUserName();
        std::exit(firstTwo && named && NextFileID() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
