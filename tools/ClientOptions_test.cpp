/*
 * Checks ParseClientOptions in process, from an argument list to the returned TParsedOptions. The
 * tests cover the defaults, a command line with the options set together, the early exits for help
 * and version, and a table of usage errors. ExitCode is looked at first where options are
 * compared, because they mean something only when it is -1.
 */
#include "tools/ClientOptions.h"

#include <gtest/gtest.h>

using namespace tovrin;

namespace {

// Puts a program name in front, because the parser skips the first argument; without it the first
// option of each test would be swallowed.
TParsedOptions Parse(const QStringList& arguments) {
  return ParseClientOptions(QStringList{QStringLiteral("tovrin-client")} + arguments);
}

TEST(ClientOptionsTest, DefaultsRunOneClient) {
  const TParsedOptions parsed = Parse({});
  ASSERT_EQ(parsed.ExitCode, -1);
  const TClientOptions& o = parsed.Options;
  EXPECT_TRUE(o.ShareDir.isEmpty());
  EXPECT_EQ(o.Count, 1);
  EXPECT_EQ(o.Port, 21000);
  EXPECT_EQ(o.JobSeconds, 5.0);
  // Unset is a state of its own here: it stands for this machine's speed, which a default of 0
  // could not express.
  EXPECT_FALSE(o.CPUSpeed);
  EXPECT_FALSE(o.Cores);
  EXPECT_FALSE(o.SilentAfter);
  EXPECT_EQ(o.AnswerDelay, 0);
  EXPECT_FALSE(o.Damaged);
  EXPECT_FALSE(o.Verbose);
}

TEST(ClientOptionsTest, EveryOptionIsTaken) {
  const TParsedOptions parsed = Parse({"--share-dir",
                                       "/srv/queue",
                                       "--count",
                                       "4",
                                       "--port",
                                       "30000",
                                       "--job-seconds",
                                       "0.5",
                                       "--cpu-mhz",
                                       "2394.5",
                                       "--cores",
                                       "8",
                                       "--name-suffix",
                                       "demo",
                                       "--silent-after",
                                       "0",
                                       "--answer-delay",
                                       "12000",
                                       "--damaged",
                                       "--verbose",
                                       "--trust",
                                       "a.pub",
                                       "--trust",
                                       "b.pub",
                                       "--trust-dir",
                                       "/etc/keys",
                                       "--client-key",
                                       "c.key",
                                       "--allow-from",
                                       "10.0.0.0/8",
                                       "--signature-window",
                                       "30",
                                       "--jobs",
                                       "3"});
  // Stops the test on a failed parse and shows the parser's message, so that one bad option does
  // not turn into a list of unrelated mismatches.
  ASSERT_EQ(parsed.ExitCode, -1) << parsed.Error.toStdString();
  const TClientOptions& o = parsed.Options;
  EXPECT_EQ(o.ShareDir, QStringLiteral("/srv/queue"));
  EXPECT_EQ(o.Count, 4);
  EXPECT_EQ(o.Port, 30000);
  EXPECT_EQ(o.JobSeconds, 0.5);
  EXPECT_EQ(o.Jobs, 3);
  EXPECT_EQ(o.CPUSpeed, 2394.5);
  EXPECT_EQ(o.Cores, 8);
  EXPECT_EQ(o.NameSuffix, QStringLiteral("demo"));
  // Zero is a given value and must not be confused with unset: an empty optional compares unequal
  // to 0.0, so this fails if the option was ignored.
  EXPECT_EQ(o.SilentAfter, 0.0);
  EXPECT_EQ(o.AnswerDelay, 12000);
  EXPECT_TRUE(o.Damaged);
  EXPECT_TRUE(o.Verbose);
  // Repeated options add up in the order given; a later --trust does not replace an earlier one.
  EXPECT_EQ(o.TrustFiles, (QStringList{"a.pub", "b.pub"}));
  EXPECT_EQ(o.TrustDir, QStringLiteral("/etc/keys"));
  EXPECT_EQ(o.ClientKeyFile, QStringLiteral("c.key"));
  ASSERT_EQ(o.AllowFrom.size(), 1u);
  EXPECT_TRUE(o.AllowFrom[0].Contains(QStringLiteral("10.200.0.1")));
  EXPECT_EQ(o.SignatureWindow, 30);
}

TEST(ClientOptionsTest, HelpAndVersionPrintAndExitWithZero) {
  for (const char* option : {"--help", "-h"}) {
    const TParsedOptions parsed = Parse({option});
    EXPECT_EQ(parsed.ExitCode, 0);
    // An option's name in the text shows that the generated option list is there, not just the
    // description.
    EXPECT_TRUE(parsed.Output.contains(QStringLiteral("--silent-after")));
    EXPECT_TRUE(parsed.Error.isEmpty());
  }
  const TParsedOptions version = Parse({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_TRUE(version.Output.startsWith(QStringLiteral("tovrin-client ")));
}

// One bad command line and a fragment that its error text must contain.
struct TUsageErrorCase {
  QStringList Arguments;
  const char* Message;
};

TEST(ClientOptionsTest, UsageErrorsExitWithTwoAndSayWhy) {
  // Many rows sit just outside a limit: 0 and 10001 around the 1 to 10000 of --count, 65536 above
  // the highest port. "nan" and "inf" convert to a double and are stopped only by the range test.
  // Port 65000 with 600 clients has each value in range but would need ports up to 65599.
  const TUsageErrorCase cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'"},
      {{"--count"}, "Missing value after '--count'"},
      {{"--count", "0"}, "--count"},
      {{"--count", "10001"}, "--count"},
      {{"--count", "four"}, "--count"},
      {{"--port", "65536"}, "--port"},
      {{"--port", "0"}, "--port"},
      {{"--job-seconds", "0"}, "--job-seconds"},
      {{"--job-seconds", "nan"}, "--job-seconds"},
      {{"--job-seconds", "1e-9"}, "--job-seconds"},
      {{"--cpu-mhz", "inf"}, "--cpu-mhz"},
      {{"--cpu-mhz", "-1"}, "--cpu-mhz"},
      {{"--cores", "0"}, "--cores"},
      {{"--silent-after", "-1"}, "--silent-after"},
      {{"--answer-delay", "-5"}, "--answer-delay"},
      {{"--share-dir", ""}, "--share-dir"},
      {{"--port", "65000", "--count", "600"}, "above 65535"},
      {{"stray"}, "Unexpected argument 'stray'"},
      {{"--allow-from", "lab.example"}, "--allow-from"},
      {{"--allow-from", "10.0.0.0/40"}, "--allow-from"},
      {{"--signature-window", "0"}, "--signature-window"},
  };
  for (const TUsageErrorCase& c : cases) {
    const TParsedOptions parsed = Parse(c.Arguments);
    // Names the failing command line in the output, as the checks below are the same for each row.
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    EXPECT_EQ(parsed.ExitCode, kUsageExitCode);
    // The fixed hint after the message mentions only --help, so an option's name found here comes
    // from the message itself.
    EXPECT_TRUE(parsed.Error.contains(QLatin1String(c.Message))) << parsed.Error.toStdString();
    EXPECT_TRUE(parsed.Output.isEmpty());
  }
}

}  // namespace
