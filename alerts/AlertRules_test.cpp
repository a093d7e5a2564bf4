/*
 * Checks the rule parser on literal texts and the layering of system and user files on real ones
 * in a sandbox. Problems are compared along with the rules, because a faulty rule is dropped
 * without an exception and would otherwise show up just as a missing entry. Size checks use ASSERT
 * where indexing follows, so a short list ends the test instead of being read past its end.
 */
#include "alerts/AlertRules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/ProgramDirectories.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

TEST(AlertRulesTest, TheShippedDefaults) {
  const TAlertRuleSet set = ParseAlertRules(DefaultAlertRules(), QStringLiteral("defaults"));
  EXPECT_TRUE(set.Problems.isEmpty()) << set.Problems.join('\n').toStdString();
  ASSERT_EQ(set.Rules.size(), 4u);
  QStringList enabled;
  for (const TAlertRule& rule : set.Rules)
    if (rule.Enabled) enabled << ConditionName(rule.Condition);
  // Compares order as well as content: rules keep the file's order, which the indexes 2 and 3
  // below rely on.
  EXPECT_EQ(enabled, (QStringList{"dropped", "key_changed", "stalled"}));
  EXPECT_EQ(set.Rules[2].Minutes, 15);
  EXPECT_EQ(set.Rules[3].Condition, TAlertCondition::NotResponding);
  EXPECT_EQ(set.Settings.ResolveDroppedAfterHours, 24);
  EXPECT_EQ(set.Settings.HookTimeoutSeconds, 10);
}

// The first condition has no spaces around its sign and the second has them, so both spellings are
// covered. The hook's space belongs to the path and must survive unsplit.
TEST(AlertRulesTest, ThresholdsSelectionsAndActionsAreRead) {
  const TAlertRuleSet set = ParseAlertRules(
      "[long]\ncondition = queue_length>50\nticks = 3\nname = gpu-*\nnotify = no\n"
      "hook = /usr/local/bin/page me\n"
      "[skew]\ncondition = clock_skew > 2.5\nwhere = cores >= 8\nlog = false\n",
      QStringLiteral("t"));
  ASSERT_TRUE(set.Problems.isEmpty()) << set.Problems.join('\n').toStdString();
  ASSERT_EQ(set.Rules.size(), 2u);
  EXPECT_EQ(set.Rules[0].Threshold, 50);
  EXPECT_EQ(set.Rules[0].Ticks, 3);
  EXPECT_FALSE(set.Rules[0].Notify);
  EXPECT_EQ(set.Rules[0].Hook, QStringLiteral("/usr/local/bin/page me"));
  EXPECT_TRUE(set.Rules[0].NamePattern->match(QStringLiteral("gpu-7")).hasMatch());
  EXPECT_EQ(set.Rules[1].Threshold, 2.5);
  EXPECT_TRUE(set.Rules[1].Where.has_value());
  EXPECT_FALSE(set.Rules[1].Log);
}

TEST(AlertRulesTest, ARuleThatCannotBeReadIsNamedWithItsLineAndTheOthersStay) {
  struct TCase {
    const char* Body;  // the bad rule's lines, its section header being line 3
    int Line;
  };
  const TCase cases[] = {
      {"condition = exploded\n", 4},
      {"condition = queue_length\n", 4},
      {"condition = dropped > 3\n", 4},
      {"condition = not_responding\nticks = 0\n", 5},
      {"condition = not_responding\nwhere = cores >>> 3\n", 5},
      {"condition = not_responding\nwhere = colour == \"red\"\n", 5},
      {"condition = dropped\nhook = page-me; rm -rf ~\n", 5},
      {"condition = dropped\nnotify = perhaps\n", 5},
      {"condition = dropped\ncolour = red\n", 5},
      {"condition = dropped\njust words\n", 5},
      {"ticks = 2\n", 3},
  };
  for (const TCase& c : cases) {
    const QByteArray text = QByteArray("[first]\ncondition = dropped\n[bad]\n") + c.Body +
                            "[last]\ncondition = joined\n";
    const TAlertRuleSet set = ParseAlertRules(text, QStringLiteral("alerts.conf"));
    // Exactly one problem per bad rule: reading it stops at its first fault.
    ASSERT_EQ(set.Problems.size(), 1) << c.Body;
    EXPECT_TRUE(
        set.Problems[0].startsWith(QStringLiteral("alerts.conf:%1: rule [bad]").arg(c.Line)))
        << set.Problems[0].toStdString();
    ASSERT_EQ(set.Rules.size(), 2u) << c.Body;
    EXPECT_EQ(set.Rules[0].Name, QStringLiteral("first"));
    EXPECT_EQ(set.Rules[1].Name, QStringLiteral("last"));
  }
}

TEST(AlertRulesTest, TheUsersFileReplacesTheSystemsRulesOfTheSameName) {
  TestSandbox sandbox;
  const QString etc = sandbox.Path(QStringLiteral("etc")) + QLatin1Char('/');
  QDir().mkpath(etc);
  // The directories are process-wide state, so they are saved here and put back right after
  // loading, before any ASSERT below could leave the test early.
  const TSystemDirectories saved = SystemDirectories();
  SetSystemDirectories({saved.ProgramDir, etc});
  const auto write = [](const QString& APath, const QByteArray& AText) {
    QDir().mkpath(QFileInfo(APath).path());
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AText);
  };
  write(etc + "alerts.conf",
        "[Settings]\nHookRate = 3\n[dropped]\ncondition = dropped\n"
        "[site]\ncondition = joined\n");
  // Qt takes the generic configuration location from XDG_CONFIG_HOME on Linux, so this is the path
  // LoadAlertRules looks up.
  write(qEnvironmentVariable("XDG_CONFIG_HOME") + "/tovrin/alerts.conf",
        "[dropped]\ncondition = dropped\nenabled = false\n[mine]\ncondition = key_changed\n");
  const TAlertRuleSet set = LoadAlertRules();
  SetSystemDirectories(saved);
  EXPECT_TRUE(set.Problems.isEmpty()) << set.Problems.join('\n').toStdString();
  ASSERT_EQ(set.Rules.size(), 3u);
  // The user's dropped rule takes over index 0 from the system's, site stays at 1, and the new
  // mine is appended at 2. HookRate remains 3 because the user's file has no Settings section.
  EXPECT_EQ(set.Rules[0].Name, QStringLiteral("dropped"));
  EXPECT_FALSE(set.Rules[0].Enabled);
  EXPECT_EQ(set.Rules[1].Name, QStringLiteral("site"));
  EXPECT_EQ(set.Rules[2].Name, QStringLiteral("mine"));
  EXPECT_EQ(set.Settings.HookRate, 3);
}
