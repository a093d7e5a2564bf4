/*
 * Checks the separators' starting values in a child process and their setters in this one.
 */
#include "platform/FormatSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// The settings are taken once per process, so the locale is given to a fresh one.
TEST(FormatSettingsDeathTest, SeparatorsComeFromTheSystemLocaleAtStart) {
  // The threadsafe style runs the test program anew for the child, so its settings are unread when
  // LC_ALL is looked at.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestSandbox sandbox;
  sandbox.SetEnv("LC_ALL", QStringLiteral("de_DE.UTF-8"));
  // The exit code carries the child's verdict back: 0 only when both separators match.
  EXPECT_EXIT(
      std::exit(DecimalSeparator() == QLatin1Char(',') && ThousandSeparator() == QLatin1Char('.')
                    ? 0
                    : 1),
      ::testing::ExitedWithCode(0), "");
}

TEST(FormatSettings, SeparatorsCanBeChangedForTheProcess) {
  const QChar decimal = DecimalSeparator();
  const QChar thousand = ThousandSeparator();
  SetDecimalSeparator(QLatin1Char(','));
  SetThousandSeparator(QChar(0x00A0));
  EXPECT_EQ(DecimalSeparator(), QLatin1Char(','));
  EXPECT_EQ(ThousandSeparator(), QChar(0x00A0));
  // Later tests in this process share the settings, so the old ones are put back.
  SetDecimalSeparator(decimal);
  SetThousandSeparator(thousand);
}

}  // namespace
