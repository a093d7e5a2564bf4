/*
 * These tests run the silence store against real files: the silences and the command record under
 * StateDirectory(). They cover matching up to the end time, a second store reading what the first
 * wrote, refusal of bad input, and a damaged file. Time is passed in as a number, so hours go by
 * without waiting.
 */
#include "alerts/SilenceStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include "alerts/FakeCluster_testutil.h"
#include "support/StateDirectory.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

constexpr int64_t kHour = 3600000;

// Members are built in this order: Sandbox stands before Record asks for StateDirectory(), and
// Cluster before Now reads its clock. The clients are lab-0, lab-1 and lab-2.
struct SilenceStoreTest : ::testing::Test {
  TestSandbox Sandbox;
  TCommandRecord Record{StateDirectory() + QStringLiteral("audit.jsonl"),
                        TAuditOrigin::CurrentProcess(QStringLiteral("tovrin-ctl")),
                        [](const TAuditHead&) {}};
  TFakeCluster Cluster{3, QStringLiteral("lab-")};
  int64_t Now = Cluster.NowMs();

  std::vector<QJsonObject> RecordLines() {
    QFile file(Record.Path());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<QJsonObject> lines;
    // The text after the last newline is an empty piece, which is skipped.
    for (const QByteArray& line : file.readAll().split('\n'))
      if (!line.isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
  }
};

}  // namespace

TEST_F(SilenceStoreTest, ASilenceMatchesUntilItsEndSurvivesARestartAndIsRecorded) {
  TSilenceStore store(DefaultSilencePath(), &Record);
  const TSilence byName =
      store.Add(QStringLiteral("lab-[01]"), {}, 2 * kHour, QStringLiteral("maintenance"), Now);
  const TSilence byWhere = store.Add({}, QStringLiteral("name == \"lab-2\""), kHour, {}, Now);
  EXPECT_NE(byName.Id, byWhere.Id);

  // Reads through the file only, as a new process would; it needs no record because it adds
  // nothing.
  TSilenceStore restarted(DefaultSilencePath(), nullptr);
  restarted.Refresh();
  ASSERT_EQ(restarted.List(Now).size(), 2u);
  EXPECT_EQ(restarted.List(Now)[0].Id, byWhere.Id) << "by their end";
  // lab-[01] covers clients 0 and 1, the where expression covers client 2.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(restarted.Silenced(Cluster.Client(i).View(), Now)) << i;
  // Exactly one hour on, the one-hour silence is over while the two-hour one still holds.
  EXPECT_FALSE(restarted.Silenced(Cluster.Client(2).View(), Now + kHour));
  EXPECT_TRUE(restarted.Silenced(Cluster.Client(0).View(), Now + kHour));
  EXPECT_FALSE(restarted.Silenced(Cluster.Client(0).View(), Now + 2 * kHour));
  EXPECT_TRUE(restarted.List(Now + 2 * kHour).empty());

  EXPECT_TRUE(store.Remove(byName.Id, Now));
  EXPECT_FALSE(store.Remove(byName.Id, Now));
  // This store keeps its earlier list until Refresh sees the changed file.
  restarted.Refresh();
  EXPECT_FALSE(restarted.Silenced(Cluster.Client(0).View(), Now));

  const std::vector<QJsonObject> lines = RecordLines();
  // Two adds and one removal; the second Remove found nothing and left no line.
  ASSERT_EQ(lines.size(), 3u);
  for (const QJsonObject& line : lines)
    EXPECT_EQ(line["kind"].toString(), QStringLiteral("silence"));
  EXPECT_EQ(lines[0]["id"].toString(), byName.Id);
  EXPECT_EQ(lines[0]["name"].toString(), QStringLiteral("lab-[01]"));
  EXPECT_EQ(lines[0]["reason"].toString(), QStringLiteral("maintenance"));
  EXPECT_EQ(lines[2]["action"].toString(), QStringLiteral("remove"));
  EXPECT_EQ(lines[2]["silence"].toString(), byName.Id);
}

TEST_F(SilenceStoreTest, BadSilencesAreRefusedAndChangeNothing) {
  TSilenceStore store(DefaultSilencePath(), &Record);
  // One valid silence as the baseline, so both counts must still be 1 after the refusals.
  store.Add(QStringLiteral("lab-0"), {}, kHour, {}, Now);
  const struct {
    const char* Name;
    const char* Where;
    int64_t Duration;
  } cases[] = {
      {"", "", kHour}, {"lab-*", "cores > 1", kHour}, {"", "cores >>> 1", kHour}, {"lab-*", "", 0}};
  // In turn: no selection, both selections, an expression that does not parse, and a duration of
  // 0.
  for (const auto& c : cases)
    EXPECT_THROW(
        store.Add(QString::fromUtf8(c.Name), QString::fromUtf8(c.Where), c.Duration, {}, Now),
        ESilenceError)
        << c.Name << " / " << c.Where;
  EXPECT_EQ(store.List(Now).size(), 1u);
  EXPECT_EQ(RecordLines().size(), 1u);
}

TEST_F(SilenceStoreTest, ADamagedFileIsNamedAndSilencesNothing) {
  {
    QFile file(DefaultSilencePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The array breaks off in the middle of an entry, so the document as a whole does not parse.
    file.write("[{\"id\": \"x\", \"name\": \"lab-*\", \"until\": ");
  }
  TSilenceStore store(DefaultSilencePath(), &Record);
  store.Refresh();
  EXPECT_FALSE(store.Problem().isEmpty());
  EXPECT_FALSE(store.Silenced(Cluster.Client(0).View(), Now));
  // The selection is valid; the refusal comes from the reread under the lock.
  EXPECT_THROW(store.Add(QStringLiteral("lab-1"), {}, kHour, {}, Now), ESilenceError);
  QFile file(DefaultSilencePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().endsWith("\"until\": ")) << "left as it was";
}
