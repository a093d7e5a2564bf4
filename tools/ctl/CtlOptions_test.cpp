/*
 * Checks how tovrin-ctl's arguments become a TCtlParsed, without opening a socket or sending a
 * command. Each argument list goes through Parse, and the tests read the result by its ExitCode:
 * -1 means Options can be used, kCtlUsage comes with a message in Error, and kCtlOk comes with
 * text in Output. One table covers the refusals, and a second test covers the accepted lines and
 * the defaults. The last two tests tie the documentation to the code: the man page must match
 * ClientFields(), and the help and version texts must carry the expected wording.
 */
#include "tools/ctl/CtlOptions.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace tovrin;

namespace {

TCtlParsed Parse(const QStringList& arguments) {
  // The parser takes the program name as its first element, so it is put in front here; without it
  // the command itself would sit in that place.
  return ParseCtlOptions(QStringList{"tovrin-ctl"} + arguments);
}

TEST(CtlOptions, UsageErrorsExitWithTwoAndSayWhy) {
  // One row per refusal. Said is only a fragment of the message, so a row like "name, ip," still
  // holds when more fields are added after those two. Numeric rows sit just outside the accepted
  // range: 8191 and 16777217 for the send budget, 65536 for the port.
  const struct {
    QStringList Arguments;
    const char* Said;
  } cases[] = {
      {{}, "No command given."},
      {{"lsit"}, "Unknown command 'lsit'."},
      {{"list", "extra"}, "Unexpected argument 'extra'."},
      {{"list", "--bogus"}, "Unknown option 'bogus'."},
      {{"list", "--format", "xml"}, "expected text, tsv, json, prometheus"},
      {{"list", "-o", "name,cpu"}, "Unknown field 'cpu' for --columns: expected name, ip,"},
      {{"list", "-o", "name,"}, "Unknown field '' for --columns"},
      {{"list", "--format", "prometheus", "-o", "name"}, "--columns does not go with --format"},
      {{"list", "--json", "--no-headers"}, "--no-headers goes only with the text and tsv"},
      {{"completion"}, "completion needs the shell: bash or zsh."},
      {{"completion", "fish"}, "completion needs the shell: bash or zsh."},
      {{"completion", "bash", "--json"}, "--json does not go with completion."},
      {{"list", "--json", "--format", "text"}, "contradict"},
      {{"list", "--timeout", "0"}, "for --timeout"},
      {{"list", "--timeout", "soon"}, "for --timeout"},
      {{"list", "--port", "65536"}, "for --port"},
      {{"list", "--send-budget", "8191"}, "for --send-budget: expected bytes from 8192 to"},
      {{"list", "--send-budget", "16777217"}, "for --send-budget"},
      {{"list", "--send-budget", "1M"}, "for --send-budget"},
      {{"history", "--send-budget", "65536"}, "--send-budget does not go with history."},
      {{"list", "--share-dir", ""}, "--share-dir needs a directory."},
      {{"list", "--wait"}, "--wait does not go with list."},
      {{"watch", "--timeout", "5"}, "--timeout does not go with watch."},
      {{"restart"}, "restart needs a selection"},
      {{"shutdown", "--param", "x", "--yes"}, "shutdown needs a selection"},
      {{"restart", "--address", "node7:21000"}, "for --address"},
      {{"restart", "--address", "127.0.0.1"}, "for --address"},
      {{"restart", "--address", "127.0.0.1:0"}, "for --address"},
      {{"restart", "--all", "--format", "json"}, "--format does not go with restart."},
      {{"restart", "--all", "--when-idle", "--wait"}, "--when-idle and --wait do not go"},
      {{"cancel"}, "cancel needs a selection"},
      {{"cancel", "--all", "--param", "x"}, "--param does not go with cancel."},
      {{"restart", "--all", "--via", "http://127.0.0.1:9767"}, "--via needs --token-file"},
      {{"restart", "--all", "--token-file", "t"}, "--token-file goes with --via."},
      {{"restart", "--all", "--via", "", "--token-file", "t"}, "--via needs the service's URL."},
      {{"restart", "--all", "--via", "http://h", "--token-file", "t", "--wait"},
       "--via goes without --wait and --key-file"},
      {{"shutdown", "--all", "--via", "http://h", "--token-file", "t", "--key-file", "k"},
       "--via goes without --wait and --key-file"},
      {{"list", "--via", "http://h"}, "--via does not go with list."},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT in this loop, so one failing row does not hide the rows after it;
    // the joined arguments in the failure text tell which row it was.
    const TCtlParsed parsed = Parse(c.Arguments);
    EXPECT_EQ(parsed.ExitCode, kCtlUsage) << c.Arguments.join(' ').toStdString();
    EXPECT_TRUE(parsed.Error.contains(QLatin1String(c.Said)))
        << c.Arguments.join(' ').toStdString() << ": " << parsed.Error.toStdString();
    // Every usage error has to end with this hint, its newline included, whatever the reason
    // before it.
    EXPECT_TRUE(parsed.Error.endsWith("Try 'tovrin-ctl --help'.\n"));
  }
}

TEST(CtlOptions, CommandsTakeTheirOptions) {
  TCtlParsed list =
      Parse({"list", "--json", "--share-dir", "/q", "--timeout", "0.25", "--port", "20005"});
  // ASSERT stops the test here, since the option checks that follow mean nothing once parsing has
  // failed; the error text is printed to show why.
  ASSERT_EQ(list.ExitCode, -1) << list.Error.toStdString();
  EXPECT_EQ(list.Options.Command, TCtlCommand::List);
  EXPECT_EQ(list.Options.Format, TCtlFormat::Json);
  EXPECT_EQ(list.Options.ShareDir, "/q");
  // --timeout is given in seconds, fractions allowed, and stored in milliseconds: 0.25 becomes
  // 250.
  EXPECT_EQ(list.Options.TimeoutMs, 250);
  EXPECT_EQ(list.Options.Port, 20005);

  // A bare list pins the defaults, so changing an initializer in TCtlOptions shows up here.
  const TCtlParsed defaults = Parse({"list"});
  EXPECT_EQ(defaults.Options.Format, TCtlFormat::Text);
  EXPECT_EQ(defaults.Options.TimeoutMs, 3000);
  EXPECT_FALSE(defaults.Options.Port.has_value());
  EXPECT_FALSE(defaults.Options.SendBudget.has_value());
  // The two ends of the send budget, 8192 and 16777216, are themselves accepted; with the refused
  // neighbours in the table above, this fixes the range as inclusive.
  EXPECT_EQ(Parse({"list", "--send-budget", "8192"}).Options.SendBudget, 8192);
  EXPECT_EQ(Parse({"watch", "--send-budget", "16777216"}).Options.SendBudget, 16777216);
  EXPECT_EQ(Parse({"list", "--format", "prometheus"}).Options.Format, TCtlFormat::Prometheus);
  // --json beside --format is accepted when both name the same format; the table above has the
  // contradicting pair, --json with --format text.
  EXPECT_EQ(Parse({"list", "--json", "--format", "json"}).Options.Format, TCtlFormat::Json);
  EXPECT_EQ(Parse({"watch", "--json"}).Options.Format, TCtlFormat::Json);
  EXPECT_TRUE(defaults.Options.Columns.empty());
  EXPECT_TRUE(defaults.Options.Headers);
  EXPECT_TRUE(defaults.Options.Selection.Empty());

  // Columns in the order given, over one or more options; a list filtered by name or address.
  const TCtlParsed tsv =
      Parse({"list", "--format", "tsv", "-o", "name,ip", "--columns", "jobs_done", "--no-headers",
             "--name", "*lab*", "--address", "127.0.0.1:21000"});
  ASSERT_EQ(tsv.ExitCode, -1) << tsv.Error.toStdString();
  EXPECT_EQ(tsv.Options.Format, TCtlFormat::Tsv);
  // Columns holds pointers to field descriptions, so the names are gathered first and compared as
  // one list, which checks the order as well: "name,ip" from -o, then "jobs_done" from --columns.
  QStringList columns;
  for (const TClientField* field : tsv.Options.Columns) columns << field->Name;
  EXPECT_EQ(columns, (QStringList{"name", "ip", "jobs_done"}));
  EXPECT_FALSE(tsv.Options.Headers);
  EXPECT_EQ(tsv.Options.Selection.NamePatterns, QStringList{"*lab*"});
  EXPECT_EQ(tsv.Options.Selection.Addresses.size(), 1u);
  EXPECT_EQ(Parse({"completion", "zsh"}).Options.Shell, "zsh");

  // Repeated --name options add up instead of replacing each other, and the patterns are kept as
  // written. The parameter with a space stays whole because it is a single argument.
  const TCtlParsed restart = Parse({"restart", "--name", "lab*", "--name", "x?", "--address",
                                    "127.0.0.1:21000", "--param", "new queue", "--wait"});
  ASSERT_EQ(restart.ExitCode, -1) << restart.Error.toStdString();
  EXPECT_EQ(restart.Options.Command, TCtlCommand::Restart);
  EXPECT_FALSE(restart.Options.Selection.All);
  EXPECT_EQ(restart.Options.Selection.NamePatterns, (QStringList{"lab*", "x?"}));
  // ASSERT because the next lines index element 0, which would be undefined behaviour on an empty
  // vector.
  ASSERT_EQ(restart.Options.Selection.Addresses.size(), 1u);
  EXPECT_EQ(restart.Options.Selection.Addresses[0].IP, "127.0.0.1");
  EXPECT_EQ(restart.Options.Selection.Addresses[0].Port, 21000);
  EXPECT_EQ(restart.Options.Param, "new queue");
  EXPECT_TRUE(restart.Options.Wait);
  EXPECT_FALSE(restart.Options.Yes);

  const TCtlParsed cancel = Parse(
      {"cancel", "--where", "cores>=8", "--via", "https://console:9767/", "--token-file", "/t"});
  ASSERT_EQ(cancel.ExitCode, -1) << cancel.Error.toStdString();
  EXPECT_EQ(cancel.Options.Command, TCtlCommand::Cancel);
  // --where alone is enough of a selection for cancel. Only the presence of a parsed expression is
  // checked here, not which clients it selects.
  EXPECT_NE(cancel.Options.Selection.Where, nullptr);
  EXPECT_EQ(cancel.Options.Via, "https://console:9767/");
  EXPECT_EQ(cancel.Options.TokenFile, "/t");

  const TCtlParsed shutdown = Parse({"shutdown", "--all", "--yes"});
  EXPECT_EQ(shutdown.Options.Command, TCtlCommand::Shutdown);
  EXPECT_TRUE(shutdown.Options.Selection.All);
  EXPECT_TRUE(shutdown.Options.Yes);
}

TEST(CtlOptions, TheManPageDescribesEveryFieldWithItsTypeAndCaption) {
  // TOVRIN_CTL_MAN_PAGE has to be defined by the build as a string literal, since QStringLiteral
  // does not take a runtime value.
  QFile page(QStringLiteral(TOVRIN_CTL_MAN_PAGE));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(page.readAll());
  for (const TClientField& field : ClientFields()) {
    // The unit is joined to the kind only when there is one, so a field without a unit gets no
    // stray comma.
    const QString type = FieldKindName(field.Kind) +
                         (field.Unit.isEmpty() ? QString() : QStringLiteral(", ") + field.Unit);
    // The entry must match to the character: a line with the name between asterisks, then kind,
    // unit and caption in parentheses, then a line starting with a tab. Kind K, unit U and caption
    // C for field f give "*f* (K, U, C)". Adding a field or changing its caption therefore means
    // editing the man page too.
    const QString entry =
        QStringLiteral("\n*%1* (%2, %3)\n\t").arg(field.Name, type, field.Caption);
    EXPECT_TRUE(text.contains(entry)) << entry.toStdString();
  }
}

TEST(CtlOptions, HelpAndVersionGoToStandardOutput) {
  // --help needs no command, while an empty command line is a usage error. The exit code is kCtlOk
  // and not -1, which tells the caller to print Output and stop.
  const TCtlParsed help = Parse({"--help"});
  EXPECT_EQ(help.ExitCode, kCtlOk);
  for (const char* word : {"list", "watch", "restart", "shutdown", "completion", "--share-dir",
                           "--wait", "--columns", "--no-headers", "average_job_duration"})
    EXPECT_TRUE(help.Output.contains(QLatin1String(word))) << word;
  // The table of exit codes, the key-file case of 3 included.
  for (const char* line : {"  0  done; list: the listing completed", "  1  a selection matched",
                           "  2  usage error", "or a key file is"})
    EXPECT_TRUE(help.Output.contains(QLatin1String(line))) << line;
  const TCtlParsed version = Parse({"--version"});
  EXPECT_EQ(version.ExitCode, kCtlOk);
  // The whole output is compared, so nothing may come before or after this one line.
  EXPECT_EQ(version.Output, QStringLiteral("tovrin-ctl %1\n").arg(TOVRIN_VERSION));
  EXPECT_TRUE(version.Error.isEmpty());
}

}  // namespace
