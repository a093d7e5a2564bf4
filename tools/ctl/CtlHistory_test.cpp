/*
 * Tests the history command from its arguments to its output, and the health keys of the JSON
 * listing, against a real history file. For each test SetUp writes two hours of ticks ending at
 * kNow into the sandbox's share directory, and Run parses the arguments and calls RunHistory with
 * the same kNow, so the real clock plays no part. The expected figures follow from the tick number
 * t, from which time, silence, jobs done and job position are computed.
 */
#include "tools/ctl/CtlHistory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "history/HistoryWriter.h"
#include "support/StateDirectory.h"
#include "tests/common/TestSandbox.h"
#include "tools/ctl/CtlHealth.h"

using namespace tovrin;

namespace {

// 2027-01-15T08:00:00Z, a full hour, so the last tick opens a new hour and the one before it is
// complete.
constexpr int64_t kNow = 1'800'000'000'000;
// At 10 s a tick an hour is 360 ticks, so t runs from 0 to 720 for two hours with both ends.
constexpr int64_t kTickMs = 10000;

struct TRun {
  int Code;
  QString Out;
  QString Err;
};

// A history recorded for the sandbox's share directory: three clients over the last two hours,
// node-b silent at every fifth tick; node-a joined and had a command.
class CtlHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(ShareDir());
    THistoryWriter writer(StateFileName("history", ShareDir(), "sqlite"), {});
    const QStringList names = {"node-a", "node-b", "=cmd|' /C calc'!A0"};
    for (int64_t t = 0; t <= 720; ++t) {
      THistoryBatch batch;
      batch.Time = kNow - (720 - t) * kTickMs;
      for (int c = 0; c < names.size(); ++c) {
        THistorySample s;
        s.Time = batch.Time;
        // 720 is a multiple of 5, so the newest tick of node-b is a silent one; the checks of its
        // last sample and its last answer rest on that.
        s.State = c == 1 && t % 5 == 0 ? hsNotResponding : hsResponding;
        s.AnswerMs = s.State == hsResponding ? 10 + c : -1;
        s.JobsDone = int32_t(t / 30);
        s.CurrentJobPos = int32_t(t % 30);
        batch.Samples.push_back({{"192.0.2.9", 21000 + c}, names[c], s});
      }
      // Tick 700 lies 200 s before kNow, outside --since 1m. The second event comes a millisecond
      // later, so the order of the two is fixed by their times.
      if (t == 700) {
        batch.Events.push_back({batch.Time, {"192.0.2.9", 21000}, heJoined, "node-a; Debian"});
        batch.Events.push_back({batch.Time + 1, {"192.0.2.9", 21000}, heCommandSent, "Restart q"});
      }
      writer.Write(batch);
    }
  }

  TRun Run(QStringList AArguments) {
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    TCtlContext context{outStream, errStream, false, [] { return QString(); }, {}};
    AArguments.prepend("history");
    AArguments.prepend("tovrin-ctl");
    AArguments << "--share-dir" << ShareDir();
    const TCtlParsed parsed = ParseCtlOptions(AArguments);
    // Arguments that end at parsing return the parser's code and texts, and RunHistory is not
    // called.
    if (parsed.ExitCode >= 0) return {parsed.ExitCode, parsed.Output, parsed.Error};
    const int code = RunHistory(parsed.Options, context, kNow);
    // QTextStream buffers, so without the flush the strings could still be empty or cut short.
    outStream.flush();
    errStream.flush();
    return {code, out, err};
  }

  QString ShareDir() const { return FSandbox.Path("share/"); }
  TestSandbox FSandbox;
};

TEST_F(CtlHistoryTest, JsonHoldsTheSamplesOfTheClientsChosenOverThePeriod) {
  const TRun run = Run({"--name", "node-?", "--since", "1h", "--format", "json"});
  ASSERT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  const QJsonArray clients = QJsonDocument::fromJson(run.Out.toUtf8()).array();
  ASSERT_EQ(clients.size(), 2);
  const QJsonObject b = clients[1].toObject();
  EXPECT_EQ(b["name"].toString(), "node-b");
  EXPECT_EQ(b["port"].toInt(), 21001);
  const QJsonArray samples = b["samples"].toArray();
  ASSERT_EQ(samples.size(), 361);  // an hour of ticks and the one at its start
  // The last sample is tick 720: silent, since 720 % 5 is 0, and with 720 / 30 = 24 jobs done.
  const QJsonObject last = samples.last().toObject();
  EXPECT_EQ(last["time"].toString(), "2027-01-15T08:00:00.000Z");
  EXPECT_EQ(last["state"].toString(), "not_responding");
  EXPECT_TRUE(last["answer_ms"].isNull());
  EXPECT_EQ(last["jobs_done"].toInt(), 24);
  // Sample 0 is tick 360, a silent one, so the answer time is checked on tick 361, which node-b
  // answered in 10 + 1 ms.
  EXPECT_EQ(samples[1].toObject()["answer_ms"].toInt(), 11);
  EXPECT_EQ(samples[1].toObject()["current_job_pos"].toInt(), 361 % 30);  // tick 361
  EXPECT_EQ(QJsonObject(samples[0].toObject()).keys(),
            (QStringList{"answer_ms", "current_job_pos", "job_queue_length", "jobs_done", "state",
                         "time"}));
  // The hour that ended within the period, rolled up.
  const QJsonArray hours = b["hours"].toArray();
  // The roll-up covers ticks 360 to 719; the tick at 08:00 belongs to the next hour. Of these 360
  // ticks 72 are multiples of 5, which leaves 288 answered.
  ASSERT_EQ(hours.size(), 1);
  EXPECT_EQ(hours[0].toObject()["ticks"].toInt(), 360);
  EXPECT_EQ(hours[0].toObject()["responding_ticks"].toInt(), 288);
}

TEST_F(CtlHistoryTest, AddressSelectsAndNothingMatchedIsExitOne) {
  const TRun one = Run({"--address", "192.0.2.9:21000", "--since", "2m", "--format", "csv"});
  ASSERT_EQ(one.Code, kCtlOk) << one.Err.toStdString();
  const QStringList lines = one.Out.split("\r\n", Qt::SkipEmptyParts);
  // The header, then 120 s / 10 s = 12 ticks and the one at the start of the period.
  ASSERT_EQ(lines.size(), 1 + 13);
  EXPECT_EQ(lines[0],
            "name,ip,port,time,state,answer_ms,jobs_done,current_job_pos,job_queue_length");
  EXPECT_TRUE(
      lines[1].startsWith("node-a,192.0.2.9,21000,2027-01-15T07:58:00.000Z,responding,10,"));
  EXPECT_EQ(Run({"--name", "nobody*"}).Code, kCtlNothing);
}

TEST_F(CtlHistoryTest, CsvCellsNeverStartAFormula) {
  const TRun run = Run({"--address", "192.0.2.9:21002", "--since", "1m", "--format", "csv"});
  ASSERT_EQ(run.Code, kCtlOk);
  const QStringList lines = run.Out.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith("\"'=cmd|' /C calc'!A0\",")) << lines[1].toStdString();
}

TEST_F(CtlHistoryTest, EventsComeInTimeOrderInEachFormat) {
  const TRun json = Run({"--events", "--json"});
  ASSERT_EQ(json.Code, kCtlOk);
  const QJsonArray events = QJsonDocument::fromJson(json.Out.toUtf8()).array();
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0].toObject()["event"].toString(), "joined");
  EXPECT_EQ(events[1].toObject()["event"].toString(), "command_sent");
  EXPECT_EQ(events[1].toObject()["text"].toString(), "Restart q");
  EXPECT_EQ(events[1].toObject()["name"].toString(), "node-a");
  const TRun text = Run({"--events"});
  EXPECT_EQ(text.Out.count('\n'), 3);
  EXPECT_TRUE(text.Out.contains("command_sent")) << text.Out.toStdString();
  // Older than the period: none.
  EXPECT_EQ(Run({"--events", "--since", "1m", "--format", "csv"}).Out.count("\r\n"), 1);
}

TEST_F(CtlHistoryTest, ListJsonTellsTheRecordedHealthAndNullForTheUnknown) {
  std::vector<TCtlClient> clients(2);
  clients[0].Address = {"192.0.2.9", 21001};
  clients[1].Address = {"192.0.2.9", 29999};  // never recorded
  QString text;
  QTextStream out(&text);
  WriteJsonWithHealth(out, clients, RecordedHealth(clients, ShareDir(), kNow, 15));
  out.flush();
  const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
  ASSERT_EQ(array.size(), 2);
  const QJsonObject b = array[0].toObject();
  // node-b missed every fifth tick, answered in 11 ms otherwise; its last tick was missed.
  EXPECT_EQ(b["answer_ms_p50"].toInt(), 11);
  EXPECT_EQ(b["answer_ms_p95"].toInt(), 11);
  // The loss counts ticks 360 to 720, the last hour with both ends: 361 ticks, of which 73 are
  // multiples of 5.
  EXPECT_NEAR(b["loss_percent"].toDouble(), 100.0 * 73 / 361, 1e-9);
  // Tick 720 was silent, so the last answer is that of tick 719, 10 s before kNow.
  EXPECT_EQ(b["last_answer_seconds"].toDouble(), 10.0);
  EXPECT_EQ(b["stalled"], QJsonValue(false));
  EXPECT_TRUE(b["clock_skew_seconds"].isNull());
  const QJsonObject unknown = array[1].toObject();
  for (const char* key : {"last_answer_seconds", "answer_ms_p50", "answer_ms_p95", "loss_percent",
                          "stalled", "clock_skew_seconds"}) {
    EXPECT_TRUE(unknown.contains(key)) << key;
    EXPECT_TRUE(unknown[key].isNull()) << key;
  }
}

TEST_F(CtlHistoryTest, RefusesWhatItCannotDo) {
  struct TCase {
    QStringList Arguments;
    int Code;
  };
  // prometheus is a known format but not one of history's, 0h and 7w do not have the form of a
  // period, 400d exceeds the limit of 366 days, and --param belongs to other commands.
  const TCase cases[] = {
      {{"--format", "prometheus"}, kCtlUsage}, {{"--since", "0h"}, kCtlUsage},
      {{"--since", "7w"}, kCtlUsage},          {{"--since", "400d"}, kCtlUsage},
      {{"--param", "x"}, kCtlUsage},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Run(c.Arguments).Code, c.Code) << c.Arguments.join(' ').toStdString();
  // Run would add the recorded share directory, so this case parses and runs by itself on a
  // directory that has no history.
  QDir().mkpath(FSandbox.Path("other"));
  QString out, err;
  QTextStream o(&out), e(&err);
  TCtlContext context{o, e, false, [] { return QString(); }, {}};
  TCtlParsed parsed =
      ParseCtlOptions({"tovrin-ctl", "history", "--share-dir", FSandbox.Path("other")});
  EXPECT_EQ(RunHistory(parsed.Options, context, kNow), kCtlSetup);
  e.flush();
  EXPECT_TRUE(err.contains("no history")) << err.toStdString();
}

}  // namespace
