// The store against real SQLite files in the test's own folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <functional>

#include "history/HistoryReader.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryWriter.h"
#include "platform/Environment.h"
#include "tests/common/TestSandbox.h"
#include "tests/common/Unshare.h"

using namespace tovrin;

namespace {

// Integer division cuts this down to a whole UTC day: 20833 days, or 1'799'971'200'000 ms. Tick 0
// therefore starts a block, an hour and a day at once, and the tick counts below can be worked out
// from there.
constexpr int64_t kBase = 1'800'000'000'000 / kHistoryDayMs * kHistoryDayMs;
// 120 ticks fill a block of 20 minutes, 360 an hour.
constexpr int64_t kTickMs = 10000;

// The clients share one IP and differ only in port, so a lookup that left the port out would mix
// them up.
TClientAddress Address(int32_t AClient) { return {QStringLiteral("192.0.2.1"), 21000 + AClient}; }

// Client c at tick t: responding unless (t + c) % 7 == 0, a job every 30 ticks.
THistorySample Expected(int32_t AClient, int64_t ATick) {
  // A pure function of client and tick, so a test can compute what it should read back without
  // keeping what it wrote. Client 1 at tick 6 does not respond (7 % 7 is 0): no answer time, 2
  // attempts, both unanswered.
  THistorySample s;
  s.Time = kBase + ATick * kTickMs;
  s.State = (ATick + AClient) % 7 == 0 ? hsNotResponding : hsResponding;
  s.Verified = AClient % 2 == 0;
  // Between 5 and 15 ms: client 1 at tick 4 gives 5 + 13 % 11 = 7.
  s.AnswerMs = s.State == hsResponding ? int32_t(5 + (ATick * 3 + AClient) % 11) : -1;
  s.JobsDone = int32_t(ATick / 30);
  s.CurrentJobPos = int32_t(ATick % 30 * 3);
  s.JobQueueLength = AClient;
  s.CurrentJob = QStringLiteral("作业 %1").arg(ATick / 30);
  s.Attempts = s.State == hsResponding ? 1 : 2;
  s.Unanswered = s.State == hsResponding ? 0 : 2;
  // Odd clients have no skew at all. Even ones move in steps of 100 ms: client 2 at tick 250 has
  // -600 + 200 = -400.
  if (s.Verified) s.ClockSkewMs = -300 * AClient + int32_t(ATick / 100) * 100;
  return s;
}

THistoryBatch Tick(int64_t ATick, int32_t AClients) {
  THistoryBatch batch;
  batch.Time = kBase + ATick * kTickMs;
  for (int32_t c = 0; c < AClients; ++c)
    batch.Samples.push_back({Address(c), QStringLiteral("node%1").arg(c), Expected(c, ATick)});
  // The responding counts are set here and not counted from the samples, so tests of the cluster
  // rows expect AClients - 1. The answer time keeps its default of -1, since the writer computes
  // its own.
  batch.Cluster = {batch.Time, AClients - 1, 1, 0, int64_t(AClients) * (ATick / 30)};
  return batch;
}

// AEnd is left out, as in the reader's time ranges, so both sides of a comparison can use the same
// bounds.
std::vector<THistorySample> ExpectedRange(int32_t AClient, int64_t AFirst, int64_t AEnd) {
  std::vector<THistorySample> samples;
  for (int64_t t = AFirst; t < AEnd; ++t) samples.push_back(Expected(AClient, t));
  return samples;
}

// The database gives out the ids, so a test has to find them by address. -1 means the client was
// never stored.
int64_t IdOf(THistoryReader& AReader, int32_t AClient) {
  for (const THistoryClient& c : AReader.Clients())
    if (c.Address == Address(AClient)) return c.Id;
  return -1;
}

// lstat judges a symbolic link itself and not its target. A failed call gives 0, which differs
// from the mode a test expects.
mode_t ModeOf(const QString& AFile) {
  struct stat info {};
  return ::lstat(QFile::encodeName(AFile).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A file that cannot be opened reads as empty, so this alone does not tell a missing file from an
// empty one.
QByteArray Content(const QString& AFile) {
  QFile file(AFile);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest builds a new fixture, and with it a new sandbox, for each test. File and Lock only
// name paths; the file comes into being when a test opens it.
class HistoryStoreTest : public ::testing::Test {
 protected:
  QString File() const { return sandbox.Path("history.sqlite"); }
  QString Lock() const { return sandbox.Path("history.lock"); }
  TestSandbox sandbox;
};

TEST_F(HistoryStoreTest, ReadsBackEveryTickPackedOrStagedAcrossARestart) {
  // Past one chunk of staged client ids.
  constexpr int32_t kClients = kHistoryStageChunk + 3;
  // 377 ticks: 0 to 359 fill three blocks, and 360 to 376 are so far only in staged rows.
  const int64_t ticks = 3 * kHistoryBlockMs / kTickMs + 17;  // into the fourth block
  {
    // The writer stays open while the reader works, as it does when a console shows the history it
    // is recording.
    THistoryWriter writer(File(), {});
    for (int64_t t = 0; t < ticks; ++t) writer.Write(Tick(t, kClients));
    THistoryReader reader(File());
    for (int32_t c : {0, 3, kClients - 1})
      EXPECT_EQ(reader.Samples(IdOf(reader, c), kBase, kBase + kHistoryDayMs),
                ExpectedRange(c, 0, ticks));
    // A range that cuts blocks and the staged part.
    EXPECT_EQ(reader.Samples(IdOf(reader, 2), kBase + 55 * kTickMs, kBase + (ticks - 5) * kTickMs),
              ExpectedRange(2, 55, ticks - 5));
    // Writes the finished blocks still waiting in the queue. The fourth block is not finished and
    // stays staged for the next writer.
    writer.Close();
  }
  {
    // A new writer takes the open block back from the staged ticks and goes on with it.
    THistoryWriter writer(File(), {});
    // Ticks 377 to 436 still belong to the fourth block (360 to 479), so the seam between the two
    // writers lies inside one block.
    for (int64_t t = ticks; t < ticks + 60; ++t) writer.Write(Tick(t, kClients));
  }
  THistoryReader reader(File());
  for (int32_t c : {4, kClients - 2})
    EXPECT_EQ(reader.Samples(IdOf(reader, c), kBase, kBase + kHistoryDayMs),
              ExpectedRange(c, 0, ticks + 60));
  // One row per tick over both writers: the restart neither repeats a tick nor skips one.
  EXPECT_EQ(reader.ClusterTicks(kBase, kBase + kHistoryDayMs).size(), size_t(ticks + 60));
  EXPECT_EQ(ModeOf(File()), 0600u);
}

TEST_F(HistoryStoreTest, RollsUpHoursAndSumsTheClusterPerBucket) {
  const int64_t hour = kHistoryHourMs / kTickMs;
  {
    THistoryWriter writer(File(), {});
    // The one tick past two hours makes the writer finish the second hour. The third hour it opens
    // is still incomplete and gives no roll-up, hence the two expected below.
    for (int64_t t = 0; t < 2 * hour + 1; ++t) writer.Write(Tick(t, 3));
  }
  THistoryReader reader(File());
  const std::vector<THourRollup> hours =
      reader.Rollups(IdOf(reader, 1), kBase, kBase + kHistoryDayMs);
  ASSERT_EQ(hours.size(), 2u);
  for (int h = 0; h < 2; ++h) {
    THourRollup want{kBase + h * kHistoryHourMs};
    int64_t sum = 0, answered = 0;
    // Starts above any answer Expected can give; the struct's default of -1 would win every min.
    // The same goes for the jobs below, whose default is 0.
    want.AnswerMsMin = 1000;
    want.JobsDoneMin = 1000;
    for (int64_t t = h * hour; t < (h + 1) * hour; ++t) {
      const THistorySample s = Expected(1, t);
      ++want.Ticks;
      if (s.State == hsResponding) {
        ++want.RespondingTicks;
        want.AnswerMsMin = std::min(want.AnswerMsMin, s.AnswerMs);
        want.AnswerMsMax = std::max(want.AnswerMsMax, s.AnswerMs);
        sum += s.AnswerMs;
        ++answered;
      }
      want.JobsDoneLast = s.JobsDone;
      want.JobsDoneMin = std::min(want.JobsDoneMin, s.JobsDone);
      // A client's queue length is the same at every tick, so the last one is also the largest.
      want.JobQueueMax = s.JobQueueLength;
    }
    // Averaged over the ticks with an answer, not over all ticks, and cut to whole milliseconds as
    // the writer does it.
    want.AnswerMsMean = int32_t(sum / answered);
    EXPECT_EQ(hours[size_t(h)], want) << "hour " << h;
  }

  // An hour in buckets of 10 minutes gives six of them, 60 ticks each; bucket 1 covers ticks 60 to
  // 119.
  const std::vector<TClusterBucket> buckets =
      reader.ClusterSummary(kBase, kBase + kHistoryHourMs, 10 * 60 * 1000);
  ASSERT_EQ(buckets.size(), 6u);
  // Three clients finish a job every 30 ticks (5 minutes): twice per 10 minutes, the first
  // bucket once (its first tick has no tick before it).
  EXPECT_EQ(buckets[0].JobsDone, 3);
  EXPECT_EQ(buckets[1].JobsDone, 6);
  EXPECT_EQ(buckets[1].Ticks, 60);
  // This is the figure Tick puts into the cluster row for three clients; it does not depend on the
  // samples' states.
  EXPECT_EQ(buckets[1].RespondingMin, 2);
  // Its answer time: the medians of its ticks' answers, averaged.
  int64_t medians = 0;
  for (int64_t t = 60; t < 120; ++t) {
    std::vector<int32_t> answers;
    for (int32_t c = 0; c < 3; ++c)
      if (Expected(c, t).AnswerMs >= 0) answers.push_back(Expected(c, t).AnswerMs);
    std::sort(answers.begin(), answers.end());
    // The lower middle, as in the writer. Tick 60 has answers 9, 10 and 11, so 10; at tick 61
    // client 2 is silent and 12 and 13 remain, so 12.
    medians += answers[(answers.size() - 1) / 2];
  }
  // At most one of three neighbouring clients is silent at a tick, so every tick has a median and
  // the divisor is the full 60.
  EXPECT_EQ(buckets[1].AnswerMs, medians / 60);
  // A range with no ticks still yields its bucket, so index 0 exists.
  EXPECT_EQ(reader.ClusterSummary(kBase + kHistoryDayMs, kBase + kHistoryDayMs + 1, 1)[0].AnswerMs,
            -1)
      << "nothing recorded";
}

TEST_F(HistoryStoreTest, RemovesWhatOutlivedItsSettingInSmallSteps) {
  // One-hour ticks over four days: few rows, every retention passed.
  THistoryRetention retention{1, 2, 3};
  {
    THistoryWriter writer(File(), retention);
    for (int64_t h = 0; h < 4 * 24; ++h) {
      // Only the contents of tick 0 are reused. The time has to be replaced in the batch, in its
      // samples and in the cluster tick: the writer stages by the batch's time but packs by the
      // sample's, and would otherwise put every hour into the first block.
      THistoryBatch batch = Tick(0, 2);
      batch.Time = kBase + h * kHistoryHourMs;
      for (auto& s : batch.Samples) s.Sample.Time = batch.Time;
      batch.Cluster.Time = batch.Time;
      // The text carries the hour's number, so the check below can tell that the newest event, 95,
      // is the last one left.
      batch.Events.push_back({batch.Time, Address(0), heJoined, QString::number(h)});
      writer.Write(batch);
    }
  }
  const int64_t now = kBase + (4 * 24 - 1) * kHistoryHourMs;
  THistoryReader reader(File());
  const int64_t id = IdOf(reader, 0);
  const std::vector<THistorySample> samples = reader.Samples(id, kBase, now + 1);
  ASSERT_FALSE(samples.empty());
  // Blocks go by their start, one block period later than the setting says, so the one hour of
  // retention becomes 80 minutes; the bound of two hours leaves room for that.
  EXPECT_GE(samples.front().Time, now - 2 * kHistoryHourMs);
  const std::vector<THourRollup> hours = reader.Rollups(id, kBase, now + 1);
  ASSERT_FALSE(hours.empty());
  // Roll-ups are stored and removed by whole days. The last tick is 95 hours after kBase, which
  // puts the limit for a day's start at 23 hours: day 0 goes, day 1 with its start at 24 hours
  // stays, and hour 24 is the first one read.
  EXPECT_GE(hours.front().Hour, now - 3 * kHistoryDayMs);
  EXPECT_LT(hours.front().Hour, now - 2 * kHistoryDayMs + kHistoryHourMs);
  const std::vector<THistoryEvent> events = reader.Events(id, kBase, now + 1);
  ASSERT_FALSE(events.empty());
  EXPECT_GE(events.front().Time, now - 3 * kHistoryDayMs);
  EXPECT_EQ(events.back().Text, QString::number(4 * 24 - 1));
  // Cluster rows carry their own time, so they end at the two days exactly, without the extra day
  // of the roll-ups.
  EXPECT_GE(reader.ClusterTicks(kBase, now + 1).front().Time, now - 2 * kHistoryDayMs);
}

TEST_F(HistoryStoreTest, AKilledWriterLeavesEveryCommittedTick) {
  { THistoryWriter create(File(), {}); }
  // The child reports through the pipe how many ticks it has written, each time after Write has
  // returned, so the parent never counts a tick that is not committed.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    // The child opens its own database connection after the fork, since an SQLite connection must
    // not be carried across one.
    THistoryWriter writer(File(), {});
    for (int64_t t = 0;; ++t) {
      writer.Write(Tick(t, 50));
      const int64_t done = t + 1;
      // _exit ends the child without running the destructors and exit handlers it inherited from
      // the test process.
      if (::write(pipeEnds[1], &done, sizeof done) != sizeof done) ::_exit(1);
    }
  }
  ::close(pipeEnds[1]);
  // Each count read replaces the one before. The loop after the kill empties the pipe of reports
  // sent before the child died, and it ends because the parent has closed its own writing end.
  int64_t committed = 0, value = 0;
  // Past the first block, so that packed and staged ticks are both at stake.
  while (committed < 75 && ::read(pipeEnds[0], &value, sizeof value) == sizeof value)
    committed = value;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  while (::read(pipeEnds[0], &value, sizeof value) == sizeof value) committed = value;
  ::close(pipeEnds[0]);
  // Also catches a child that failed early: its end of the pipe closes, the read returns 0 and the
  // test fails here instead of hanging.
  ASSERT_GE(committed, 75);

  THistoryReader reader(File());
  const std::vector<THistorySample> samples =
      reader.Samples(IdOf(reader, 49), kBase, kBase + kHistoryDayMs);
  ASSERT_GE(samples.size(), size_t(committed));
  // What was cut off mid-transaction is either all there or not at all.
  EXPECT_EQ(samples, ExpectedRange(49, 0, int64_t(samples.size())));
  // The kill can fall between a commit and its report, so one tick more than reported may be
  // stored.
  EXPECT_LE(samples.size(), size_t(committed) + 1);
  // A new writer must be able to open the file the killed one left behind and go on with the next
  // tick.
  THistoryWriter again(File(), {});
  again.Write(Tick(int64_t(samples.size()), 50));
}

TEST_F(HistoryStoreTest, RefusesAForeignOrNewerFileAndLeavesItAsItWas) {
  struct TCase {
    const char* What;
    const char* Sql;
  };
  const TCase cases[] = {
      {"another program's database", "CREATE TABLE notes(text); INSERT INTO notes VALUES('keep')"},
      {"a newer schema",
       "PRAGMA application_id=1417040488; PRAGMA user_version=99;"
       "CREATE TABLE future(x)"},
  };
  // The SQL above needs the id as a literal; this stops the build if the constant moves away from
  // it.
  static_assert(kHistoryApplicationId == 1417040488);
  for (const TCase& c : cases) {
    QFile::remove(File());
    {
      // A plain SQLite connection, which makes the file without the identity and schema the store
      // would give it.
      TSqliteDatabase db(File(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
      db.Execute(c.Sql);
    }
    const QByteArray before = Content(File());
    // The reader and the writer refuse by exception. The recorder below gets the same refusal but
    // must turn it into a notice, because its owner goes on running.
    EXPECT_THROW(THistoryWriter(File(), {}), EHistoryUnavailable) << c.What;
    EXPECT_THROW(THistoryReader reader(File()), EHistoryUnavailable) << c.What;
    {
      THistoryRecorder recorder(File(), Lock(), {});
      recorder.Record(Tick(0, 1));
      recorder.WaitIdle();
      EXPECT_FALSE(recorder.Recording()) << c.What;
      EXPECT_TRUE(recorder.TakeNotice().contains(File())) << c.What;
      EXPECT_TRUE(recorder.TakeNotice().isEmpty()) << "said once";
    }
    EXPECT_EQ(Content(File()), before) << c.What;
    // A file the store does not own is not a damaged one, so it must not be moved aside either.
    EXPECT_TRUE(QDir(sandbox.Root()).entryList({"*.damaged-*"}).isEmpty()) << c.What;
  }
}

TEST_F(HistoryStoreTest, MigratesFromEveryEarlierVersion) {
  // Version 0 runs no step and leaves a database without tables; version n has the first n steps
  // applied, as a file of that age would.
  for (int version = 0; version < HistoryMigrationCount(); ++version) {
    QFile::remove(File());
    {
      TSqliteDatabase db(File(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
      for (int step = 0; step < version; ++step) MigrateHistoryStep(db, step);
    }
    {
      // Opening for writing runs the steps that are left. The tick written after it shows that the
      // migrated tables take the writer's statements.
      THistoryWriter writer(File(), {});
      writer.Write(Tick(0, 2));
    }
    TSqliteDatabase db(File(), SQLITE_OPEN_READONLY, 0);
    EXPECT_EQ(db.Integer("PRAGMA user_version"), kHistorySchemaVersion) << "from " << version;
    EXPECT_EQ(db.Integer("PRAGMA application_id"), kHistoryApplicationId);
    THistoryReader reader(File());
    // The range ends 1 ms after kBase, so it holds tick 0 alone.
    EXPECT_EQ(reader.Samples(IdOf(reader, 1), kBase, kBase + 1), ExpectedRange(1, 0, 1));
  }
}

TEST_F(HistoryStoreTest, AFileOfTheFirstSchemaReadsBeforeAndAfterItsMigration) {
  {
    TSqliteDatabase db(File(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
    MigrateHistoryStep(db, 0);
    // A client's block of form 1 (verified, 10 s in: 5 ms, 3 jobs done; the same 10 s later)
    // and a cluster tick, as that schema wrote them.
    db.Execute("INSERT INTO clients(id, ip, port, name) VALUES(1, '198.51.100.9', 21000, 'old')");
    TSqliteStatement block =
        db.Prepare("INSERT INTO blocks(start, client, data) VALUES(?1, 1, ?2)");
    block.Bind(1, kBase).Bind(2, QByteArray("\x01\x06\x0b\x14\x0c\x06\x02", 7)).Run();
    TSqliteStatement tick = db.Prepare(
        "INSERT INTO cluster_ticks(time, responding, not_responding, dropped, jobs_done)"
        " VALUES(?1, 1, 0, 0, 3)");
    tick.Bind(1, kBase + 10000).Run();
  }
  // The same expectations hold before and after the migration: old data has to read alike from
  // both schemas. The range ends at 25 s, so the tick written between the two calls, at 30 s, does
  // not change the result.
  const auto check = [&](const char* AWhen) {
    THistoryReader reader(File());
    const std::vector<THistorySample> samples = reader.Samples(1, kBase, kBase + 25000);
    ASSERT_EQ(samples.size(), 2u) << AWhen;
    EXPECT_EQ(samples[1].Time, kBase + 20000) << AWhen;
    EXPECT_EQ(samples[1].AnswerMs, 5) << AWhen;
    EXPECT_EQ(samples[1].Attempts, 0) << AWhen << ": not recorded then";
    EXPECT_FALSE(samples[1].ClockSkewMs) << AWhen;
    // The last field is -1 because the first schema had no column for the answer time.
    EXPECT_EQ(reader.ClusterTicks(kBase, kBase + 25000),
              (std::vector{TClusterTick{kBase + 10000, 1, 0, 0, 3, -1}}))
        << AWhen;
  };
  check("before the migration");
  {
    THistoryWriter writer(File(), {});
    writer.Write(Tick(3, 2));  // 30 s in: packed into the same block period, staged for now
  }
  check("after it");
  TSqliteDatabase db(File(), SQLITE_OPEN_READONLY, 0);
  EXPECT_EQ(db.Integer("PRAGMA user_version"), kHistorySchemaVersion);
}

TEST_F(HistoryStoreTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
  struct TCase {
    const char* What;
    std::function<void()> Damage;
  };
  // The lambdas run later, inside the loop, each on a folder that has just been emptied.
  const TCase cases[] = {
      {"not a database",
       [&] {
         QFile f(File());
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // Two pages' worth of bytes without SQLite's header, so the file is not taken for a
         // database.
         f.write(QByteArray(8192, 'x'));
       }},
      {"pages overwritten",
       [&] {
         {
           THistoryWriter writer(File(), {});
           // 200 ticks go past the first block, so the file has packed blocks as well as staged
           // rows to damage.
           for (int64_t t = 0; t < 200; ++t) writer.Write(Tick(t, 40));
         }
         TSqliteDatabase db(File(), SQLITE_OPEN_READWRITE, 0);
         // Moves the write-ahead log into the main file and empties it. Otherwise intact copies of
         // the pages in the log could hide the damage done below.
         db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
         QFile f(File());
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         // Starts after the first 4096 bytes, so the header survives and the file still passes for
         // a database; from there every third stretch of 4096 bytes is overwritten.
         for (qint64 at = 4096; at < f.size(); at += 3 * 4096) {
           f.seek(at);
           f.write(QByteArray(4096, char(0xA5)));
         }
       }},
  };
  for (const TCase& c : cases) {
    // Clears the whole folder, not just the database, so that a file moved aside in an earlier
    // case is not counted in this one.
    QDir(sandbox.Root()).removeRecursively();
    QDir().mkpath(sandbox.Root());
    c.Damage();
    const QByteArray damaged = Content(File());
    {
      THistoryRecorder recorder(File(), Lock(), {});
      for (int64_t t = 0; t < 3; ++t) recorder.Record(Tick(t, 40));
      recorder.WaitIdle();
      EXPECT_TRUE(recorder.Recording()) << c.What;
      const QString notice = recorder.TakeNotice();
      EXPECT_TRUE(notice.contains(".damaged-")) << c.What << notice.toStdString();
    }
    const QStringList aside = QDir(sandbox.Root()).entryList({"history.sqlite.damaged-*"});
    // Only a name that ends in digits and dashes is the database itself; one with a further
    // suffix, such as a log moved along with it, is filtered out.
    ASSERT_EQ(aside.filter(QRegularExpression("damaged-[0-9-]+$")).size(), 1) << c.What;
    EXPECT_EQ(Content(sandbox.Path(aside.filter(QRegularExpression("damaged-[0-9-]+$")).front())),
              damaged)
        << c.What;
    THistoryReader reader(File());
    // All three ticks are there, including the one during which the damage came up, and none of
    // the 200 from the old file.
    EXPECT_EQ(reader.Samples(IdOf(reader, 7), kBase, kBase + kHistoryDayMs), ExpectedRange(7, 0, 3))
        << c.What;
  }
}

TEST_F(HistoryStoreTest, ASecondConsoleOnTheDirectoryReadsAndDoesNotRecord) {
  const QString share = sandbox.Path("share");
  // Order matters: the recorder built first takes the directory's lock, and the second finds it
  // held.
  THistoryRecorder first(share, {});
  THistoryRecorder second(share, {});
  EXPECT_TRUE(first.HoldsLock());
  EXPECT_TRUE(first.Recording());
  EXPECT_FALSE(second.HoldsLock());
  EXPECT_FALSE(second.Recording());
  EXPECT_FALSE(second.TakeNotice().isEmpty());
  EXPECT_EQ(first.FileName(), second.FileName());
  for (int64_t t = 0; t < 4; ++t) {
    first.Record(Tick(t, 3));
    // Its ticks lie 100 further on, so any that reached the shared file would show up in the
    // comparison below.
    second.Record(Tick(t + 100, 3));
  }
  first.WaitIdle();
  THistoryReader reader(first.FileName());
  EXPECT_EQ(reader.Samples(IdOf(reader, 2), kBase, kBase + kHistoryDayMs), ExpectedRange(2, 0, 4));
  EXPECT_TRUE(first.TakeNotice().isEmpty());
}

// Names the small file system to fill. It is set only for the inner run, and so tells the test
// which of its two halves to run.
const char* const kFullDiskVariable = "TOVRIN_HISTORY_FULL_DISK_DIR";

TEST(HistoryFullDisk, RecordingStopsOnceAndKeepsWhatWasCommitted) {
  const QString dir = EnvironmentVariable(kFullDiskVariable);
  if (dir.isEmpty()) {
    TestSandbox sandbox;
    // The outer half starts this same test again in a mount namespace of its own, where a tmpfs of
    // 2 MB can be mounted without the rest of the machine seeing it.
    TUnshare ns{{"-m", "--propagation", "private"},
                QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$%2\"")
                    .arg(2 * 1024 * 1024)
                    .arg(QString::fromLatin1(kFullDiskVariable)),
                {}};
    ns.Added.insert(QString::fromLatin1(kFullDiskVariable), sandbox.Path("small"));
    ASSERT_TRUE(QDir().mkpath(sandbox.Path("small")));
    const QStringList prefix = UnsharePrefix(ns);
    if (prefix.isEmpty()) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    const TUnsharedRun inside = RunUnshared(
        prefix, ns, QCoreApplication::applicationFilePath(),
        {"--gtest_filter=HistoryFullDisk.RecordingStopsOnceAndKeepsWhatWasCommitted"}, 110000);
    // The exit code alone is not enough: a run that skipped its test or matched none also ends
    // with 0.
    EXPECT_TRUE(inside.Finished && inside.ExitCode == 0 &&
                inside.Output.contains("[  PASSED  ] 1 test"))
        << inside.Output.toStdString();
    return;
  }
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(QFile::encodeName(dir).constData(), &fs), 0);
  // Stops before writing anything if the folder is not on the small tmpfs, so the loop below
  // cannot fill a real disk.
  ASSERT_LE(int64_t(fs.f_blocks) * int64_t(fs.f_frsize), 4 * 1024 * 1024);
  const QString file = dir + "/history.sqlite";
  int64_t handed = 0;
  QString notice;
  {
    THistoryRecorder recorder(file, dir + "/history.lock", {});
    // 500 clients fill 2 MB within a few hundred ticks; bounded all the same.
    while (recorder.Recording() && handed < 5000) {
      recorder.Record(Tick(handed++, 500));
      // Waiting after each tick makes Recording tell the outcome of that very tick before the next
      // one is handed over.
      recorder.WaitIdle();
    }
    // Fails if the loop ended at its bound of 5000 ticks instead of at a full disk.
    EXPECT_FALSE(recorder.Recording());
    notice = recorder.TakeNotice();
    EXPECT_TRUE(recorder.TakeNotice().isEmpty());
  }
  EXPECT_TRUE(notice.contains(file)) << notice.toStdString();
  // A full disk is not damage, so the file stays in its place.
  EXPECT_TRUE(QDir(dir).entryList({"*.damaged-*"}).isEmpty());
  THistoryReader reader(file);
  const std::vector<THistorySample> kept =
      reader.Samples(IdOf(reader, 0), kBase, kBase + kHistoryDayMs);
  ASSERT_FALSE(kept.empty());
  // What was kept is an unbroken run from tick 0; the tick that did not fit left no part of itself
  // behind.
  EXPECT_EQ(kept, ExpectedRange(0, 0, int64_t(kept.size())));
}

}  // namespace
