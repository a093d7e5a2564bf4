/*
 * Runs silence command lines through RunCtl in process, with strings in place of the standard
 * streams, and checks exit codes, output and the audit record. Each run gets a fresh context, so
 * what one command leaves for the next goes through stored state, which the JSON listing then
 * shows. One test follows a silence from add to a second, vain removal; the other shows that
 * refused lines store nothing.
 */
#include "tools/ctl/CtlSilence.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "tests/common/TestSandbox.h"
#include "tools/ctl/CtlOptions.h"

using namespace tovrin;

namespace {

struct TRun {
  int Code;
  QString Out, Err;
};

struct CtlSilenceTest : ::testing::Test {
  // gtest makes a new fixture for each test, so the runs of one test share a sandbox and those of
  // another do not.
  TestSandbox Sandbox;

  TRun Run(const QStringList& AArguments) {
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    // The reader gives an empty string, so no command can block on input.
    TCtlContext context{outStream, errStream, false, [] { return QString(); }, {}};
    const int code = RunCtl(QStringList{"tovrin-ctl"} + AArguments, context);
    // QTextStream buffers what it writes to a string; without the flushes the result could lack
    // its end.
    outStream.flush();
    errStream.flush();
    return {code, out, err};
  }
  QJsonArray List() {
    const TRun run = Run({"silence", "list", "--json"});
    EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
    return QJsonDocument::fromJson(run.Out.toUtf8()).array();
  }
};

}  // namespace

TEST_F(CtlSilenceTest, AddListRemoveAndTheRecordOfEach) {
  const TRun added =
      Run({"silence", "add", "--name", "lab-*", "--for", "2h", "--reason", "kernel update"});
  ASSERT_EQ(added.Code, kCtlOk) << added.Err.toStdString();
  ASSERT_TRUE(added.Out.startsWith("silence ")) << added.Out.toStdString();
  // The line reads "silence ID until TIME", so the second word is the ID.
  const QString id = added.Out.split(' ').at(1);
  ASSERT_EQ(Run({"silence", "add", "--where", "cores >= 8", "--for", "30m"}).Code, kCtlOk);

  const QJsonArray listed = List();
  ASSERT_EQ(listed.size(), 2);
  // The 30-minute silence was added second but ends first; finding the 2-hour one at index 1 shows
  // that the end decides the order.
  EXPECT_EQ(listed[1].toObject()["id"].toString(), id) << "the longer one last";
  EXPECT_EQ(listed[1].toObject()["reason"].toString(), QStringLiteral("kernel update"));
  const QDateTime until =
      QDateTime::fromString(listed[1].toObject()["until"].toString(), Qt::ISODate);
  // 2h is 7200 s; 5 s either way allow for the run's own time and the milliseconds the text drops.
  EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(until)), 7200.0, 5.0);
  EXPECT_TRUE(Run({"silence", "list"}).Out.contains("name ~ lab-*\t"));

  EXPECT_EQ(Run({"silence", "remove", id}).Code, kCtlOk);
  EXPECT_EQ(List().size(), 1);
  const TRun again = Run({"silence", "remove", id});
  EXPECT_EQ(again.Code, kCtlNothing);
  EXPECT_TRUE(again.Err.contains(id));

  const TRun audit = Run({"audit", "--json"});
  ASSERT_EQ(audit.Code, kCtlOk) << audit.Err.toStdString();
  QStringList actions;
  for (const QString& line : audit.Out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
    EXPECT_EQ(entry["kind"].toString(), QStringLiteral("silence"));
    EXPECT_EQ(entry["program"].toString(), QStringLiteral("tovrin-ctl"));
    actions << entry["action"].toString();
  }
  // Neither the listings nor the vain second remove left an entry.
  EXPECT_EQ(actions, (QStringList{"add", "add", "remove"}));
}

TEST_F(CtlSilenceTest, UsageErrorsChangeNothing) {
  // Between them: an action missing or unknown, no selection or two, a duration missing,
  // unreadable or negative, an unknown field, an option of another action, and too few or too many
  // IDs.
  const QStringList cases[] = {
      {"silence"},
      {"silence", "mute"},
      {"silence", "add", "--for", "2h"},
      {"silence", "add", "--name", "a", "--where", "cores > 1", "--for", "2h"},
      {"silence", "add", "--name", "a"},
      {"silence", "add", "--name", "a", "--for", "soon"},
      {"silence", "add", "--name", "a", "--for", "-2h"},
      {"silence", "add", "--where", "colour == 1", "--for", "2h"},
      {"silence", "add", "--name", "a", "--for", "2h", "--json"},
      {"silence", "list", "--name", "a"},
      {"silence", "remove"},
      {"silence", "remove", "a", "b"},
  };
  for (const QStringList& arguments : cases) {
    const TRun run = Run(arguments);
    EXPECT_EQ(run.Code, kCtlUsage) << arguments.join(' ').toStdString();
    EXPECT_TRUE(run.Err.contains("Usage: tovrin-ctl silence")) << run.Err.toStdString();
  }
  EXPECT_TRUE(List().isEmpty());
}
