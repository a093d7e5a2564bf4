/*
 * Drives the engine tick by tick with a fake cluster and checks which notices come out and which
 * alerts stay active. A test usually takes one quiet tick first, changes a client, and reads the
 * notices of the next tick. Time moves only through NextTick, so limits of minutes or hours are
 * tested to the millisecond without waiting. The rules are the default ones or a short text
 * written in the test.
 */
#include "alerts/AlertEngine.h"

#include <gtest/gtest.h>

#include "alerts/FakeCluster_testutil.h"

using namespace tovrin;

namespace {

// A rule text with problems fails the test here, instead of showing up later as an alert that
// never fires.
TAlertRuleSet Rules(const QByteArray& AText) {
  TAlertRuleSet set = ParseAlertRules(AText, QStringLiteral("test.conf"));
  EXPECT_TRUE(set.Problems.isEmpty()) << set.Problems.join('\n').toStdString();
  return set;
}

TAlertRuleSet Defaults() { return Rules(DefaultAlertRules()); }

QStringList Names(const TAlertNotice& ANotice) {
  QStringList names;
  for (const TAlert& alert : ANotice.Alerts) names << alert.Name;
  return names;
}

}  // namespace

TEST(AlertEngineTest, ADropFiresOnceAndResolvesOnceWhenTheClientIsListedAgain) {
  TFakeCluster cluster(3);
  TAlertEngine engine(Defaults());
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
  // The default rules have none for clients that do not respond, so this tick stays quiet and only
  // the drop is told.
  cluster.SetResponding(1, false);
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
  cluster.Drop(1);
  const std::vector<TAlertNotice> fired = engine.Tick(cluster.NextTick());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].Rule, QStringLiteral("dropped"));
  EXPECT_EQ(fired[0].State, TAlertNotice::nsFiring);
  EXPECT_EQ(Names(fired[0]), QStringList{"lab-1"});
  // The drop still stands in these ticks, but its track is marked as told, so it is not repeated.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
  ASSERT_EQ(engine.Active().size(), 1u);

  cluster.Rejoin(1);
  const std::vector<TAlertNotice> resolved = engine.Tick(cluster.NextTick());
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].State, TAlertNotice::nsResolved);
  EXPECT_EQ(Names(resolved[0]), QStringList{"lab-1"});
  EXPECT_TRUE(engine.Active().empty());
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
}

TEST(AlertEngineTest, AClientMissingOneTickAndAnsweringAgainGivesNoNotice) {
  TFakeCluster cluster(2);
  TAlertEngine engine(Defaults());
  std::vector<TAlertNotice> all;
  const auto tick = [&] {
    for (TAlertNotice& n : engine.Tick(cluster.NextTick())) all.push_back(std::move(n));
  };
  tick();
  cluster.SetResponding(0, false);
  tick();
  cluster.SetResponding(0, true);
  for (int i = 0; i < 3; ++i) tick();
  // The message is built only if the expectation fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(all.empty()) << all.front().Text().toStdString();
  EXPECT_TRUE(engine.Active().empty());
}

TEST(AlertEngineTest, FiftyDropsInOneTickAreOneNoticeNamingTheFirstTen) {
  TFakeCluster cluster(60);
  TAlertEngine engine(Defaults());
  engine.Tick(cluster.NextTick());
  for (int i = 0; i < 50; ++i) cluster.Drop(i);
  const std::vector<TAlertNotice> fired = engine.Tick(cluster.NextTick());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].Alerts.size(), 50u);
  const QString text = fired[0].Text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("50 个客户端已掉线: "))) << text.toStdString();
  // Ten names have nine separators between them; the mark at the end stands for the other 40
  // clients.
  EXPECT_EQ(text.count(QStringLiteral(", ")), 9) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral(" …"))) << text.toStdString();
  // Rules without an active alert are listed with 0, in the order of the rules.
  EXPECT_EQ(engine.ActiveCounts(), (std::vector<std::pair<QString, int32_t>>{
                                       {"dropped", 50}, {"key_changed", 0}, {"stalled", 0}}));
}

TEST(AlertEngineTest, ADropReplacesTheSameClientsNotRespondingAlert) {
  TFakeCluster cluster(2);
  // With ticks = 2 the first tick without an answer only counts; the second fires. The [nr] rule
  // is evaluated before [gone], so it has to know of the drop before its own turn comes.
  TAlertEngine engine(
      Rules("[nr]\ncondition = not_responding\nticks = 2\n"
            "[gone]\ncondition = dropped\n"));
  engine.Tick(cluster.NextTick());
  cluster.SetResponding(0, false);
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());  // one tick: not yet
  const std::vector<TAlertNotice> nr = engine.Tick(cluster.NextTick());
  ASSERT_EQ(nr.size(), 1u);
  EXPECT_EQ(nr[0].Rule, QStringLiteral("nr"));
  cluster.Drop(0);
  const std::vector<TAlertNotice> dropped = engine.Tick(cluster.NextTick());
  // The client leaves the list in the same tick as its drop event, so the nr alert ends silently
  // and one notice remains.
  ASSERT_EQ(dropped.size(), 1u) << "no 'resolved' for the not-responding alert";
  EXPECT_EQ(dropped[0].Rule, QStringLiteral("gone"));
  ASSERT_EQ(engine.Active().size(), 1u);
  EXPECT_EQ(engine.Active()[0].Rule, QStringLiteral("gone"));
}

TEST(AlertEngineTest, ASilencedAlertStaysActiveUntoldAndIsToldWhenTheSilenceEnds) {
  TFakeCluster cluster(3);
  // NextTick advances the clock before the snapshot is taken. The quiet tick, the drop and the
  // tick after it fall at 1, 2 and 3 times kTickMs, all under the limit of 3 * kTickMs + 1; the
  // fourth is past it and tells the alert.
  int64_t silencedUntil = cluster.NowMs() + 3 * TFakeCluster::kTickMs + 1;
  TAlertEngine engine(Defaults(), [&](const TClientView& AView, int64_t ANowMs) {
    return ANowMs < silencedUntil && AView.Info && AView.Info->Name() == QLatin1String("lab-2");
  });
  engine.Tick(cluster.NextTick());
  cluster.Drop(2);
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
  ASSERT_EQ(engine.Active().size(), 1u);
  EXPECT_TRUE(engine.Active()[0].Silenced);
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
  const std::vector<TAlertNotice> told = engine.Tick(cluster.NextTick());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(Names(told[0]), QStringList{"lab-2"});

  // A silence over the whole outage: neither the drop nor its end is told.
  silencedUntil = cluster.NowMs() + 10 * TFakeCluster::kTickMs;
  cluster.Rejoin(2);
  // The silence is on again, yet this end is told: resolving looks at whether the firing was told,
  // not at the silence.
  EXPECT_EQ(engine.Tick(cluster.NextTick()).size(), 1u);  // the told alert resolves
  cluster.Drop(2);
  // This second drop is never told because the silence covers it, so the rejoin below stays quiet
  // too.
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
  cluster.Rejoin(2);
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
}

TEST(AlertEngineTest, ADroppedClientsAlertResolvesByItselfAfterTheSettingsHours) {
  TFakeCluster cluster(2);
  TAlertEngine engine(
      Rules("[Settings]\nResolveDroppedAfterHours = 1\n[d]\ncondition = dropped\n"));
  engine.Tick(cluster.NextTick());
  cluster.Drop(0);
  ASSERT_EQ(engine.Tick(cluster.NextTick()).size(), 1u);
  // One millisecond short of the hour since the drop fired. The next tick adds that millisecond
  // and reaches the limit exactly, which is enough to resolve although the client is still gone.
  EXPECT_TRUE(engine.Tick(cluster.NextTick(3600000 - 1)).empty());
  const std::vector<TAlertNotice> resolved = engine.Tick(cluster.NextTick(1));
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].State, TAlertNotice::nsResolved);
}

TEST(AlertEngineTest, AStalledJobFiresAfterItsMinutesAndResolvesOnProgress) {
  TFakeCluster cluster(2);
  TAlertEngine engine(Rules("[stuck]\ncondition = stalled\nminutes = 15\n"));
  // Gives both clients their starting point; the minutes without progress count from here.
  engine.Tick(cluster.NextTick());
  int32_t ticks = 0;
  for (; ticks < 200; ++ticks) {
    // Client 1 moves on before each tick and serves as the control; client 0 stands still and must
    // be the one named.
    cluster.Progress(1);
    const std::vector<TAlertNotice> notices = engine.Tick(cluster.NextTick(60000));
    if (notices.empty()) continue;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(Names(notices[0]), QStringList{"lab-0"});
    break;
  }
  // The loop counts from 0, so the firing pass has ticks = 14. By then 15 * 60000 = 900000 ms have
  // passed, exactly the 15 minutes of the rule.
  EXPECT_EQ(ticks + 1, 15) << "minutes without progress before it fired";
  // Any change of job, position or number of jobs done restarts the time, so the condition fails
  // at the next tick.
  cluster.Progress(0);
  const std::vector<TAlertNotice> resolved = engine.Tick(cluster.NextTick());
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].State, TAlertNotice::nsResolved);
}

TEST(AlertEngineTest, KeyChangedFiresAtItsEventAndResolvesWhenVerifiedAgain) {
  TFakeCluster cluster(2);
  TAlertEngine engine(Defaults());
  engine.Tick(cluster.NextTick());
  cluster.ChangeKey(0);
  const std::vector<TAlertNotice> fired = engine.Tick(cluster.NextTick());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].Rule, QStringLiteral("key_changed"));
  // The alert stands until the client is verified, but its event was told once.
  EXPECT_TRUE(engine.Tick(cluster.NextTick()).empty());
  cluster.SetVerified(0);
  const std::vector<TAlertNotice> resolved = engine.Tick(cluster.NextTick());
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].State, TAlertNotice::nsResolved);
}

TEST(AlertEngineTest, SelectionsLimitARuleToTheClientsTheyName) {
  struct TCase {
    const char* Selection;
    QStringList Fired;
  };
  // An empty selection takes all clients. The expected names are in sorted order, as the engine
  // returns them.
  const TCase cases[] = {
      {"", {"lab-0", "lab-1", "lab-2", "lab-3"}},
      {"name = lab-[13]", {"lab-1", "lab-3"}},
      {"where = name ~ \"lab-2\" || name == \"lab-0\"", {"lab-0", "lab-2"}},
  };
  for (const TCase& c : cases) {
    // A new cluster and engine for each case, so no track from the case before can hold back a
    // notice.
    TFakeCluster cluster(4);
    TAlertEngine engine(Rules(QByteArray("[nr]\ncondition = not_responding\n") + c.Selection));
    for (int i = 0; i < 4; ++i) cluster.SetResponding(i, false);
    const std::vector<TAlertNotice> fired = engine.Tick(cluster.NextTick());
    ASSERT_EQ(fired.size(), 1u) << c.Selection;
    EXPECT_EQ(Names(fired[0]), c.Fired) << c.Selection;
  }
}

TEST(AlertEngineTest, AShareDirectorySwitchDropsWithoutAlerts) {
  TFakeCluster cluster(2);
  TAlertEngine engine(Defaults());
  engine.Tick(cluster.NextTick());
  TAlertTick tick = cluster.NextTick();
  // The event is added by hand while client 0 stays in the snapshot, so the reason alone decides
  // that no alert comes.
  tick.Events.push_back({TAlertEvent::aeDropped, cluster.Client(0), drShareDirSwitched});
  EXPECT_TRUE(engine.Tick(tick).empty());
  EXPECT_TRUE(engine.Active().empty());
}
