#include <gtest/gtest.h>

#include "net/FairShare.h"
#include "net/LogLimiter.h"
#include "net/LruTable.h"
#include "net/RateLimiter.h"

using namespace tovrin;

namespace {

TEST(LruTable, DropsTheLeastRecentlyUsedWhenFull) {
  TLruTable<QString, int> table(3);
  std::vector<std::pair<QString, int>> dropped;
  const auto onDrop = [&](const QString& key, int value) { dropped.emplace_back(key, value); };
  table.Touch("a", onDrop) = 1;
  table.Touch("b", onDrop) = 2;
  table.Touch("c", onDrop) = 3;
  ASSERT_NE(table.Find("a"), nullptr);  // now b is the oldest
  table.Touch("d", onDrop) = 4;
  EXPECT_EQ(dropped, (std::vector<std::pair<QString, int>>{{"b", 2}}));
  EXPECT_EQ(table.Count(), 3);
  EXPECT_EQ(table.Find("b"), nullptr);
  EXPECT_EQ(*table.Find("a"), 1);
  // Touch must return the stored 3; a fresh entry would hold 0.
  EXPECT_EQ(table.Touch("c", onDrop), 3) << "an existing entry is kept";
  // The index holds list iterators, so finding d through the moved table shows that they survived
  // the move.
  TLruTable<QString, int> moved = std::move(table);
  EXPECT_EQ(*moved.Find("d"), 4);

  // A removed entry leaves room: nothing more is dropped for the next.
  EXPECT_TRUE(moved.Remove("a"));
  EXPECT_FALSE(moved.Remove("a"));
  moved.Touch("e", onDrop) = 5;
  EXPECT_EQ(dropped.size(), 1u);
  EXPECT_EQ(moved.Count(), 3);
}

class Clocked : public ::testing::Test {
 protected:
  int64_t FNow = 5000;
  // Reads FNow at each call, so a test advances time by adding to it.
  TMillisecondClock FClock = [this] { return FNow; };
};

TEST_F(Clocked, ARateLimiterAllowsABurstThenTheSteadyRate) {
  // As the counts below show: a burst of 10, then 5 a second, for up to 100 keys.
  TRateLimiter limiter(TRateLimit{10, 5, 100}, FClock);
  int allowed = 0;
  for (int i = 0; i < 50; ++i) allowed += limiter.Allow("127.0.0.1") ? 1 : 0;
  EXPECT_EQ(allowed, 10);
  EXPECT_TRUE(limiter.Allow("127.0.0.2")) << "keys are independent";
  FNow += 1000;  // five more
  allowed = 0;
  for (int i = 0; i < 50; ++i) allowed += limiter.Allow("127.0.0.1") ? 1 : 0;
  EXPECT_EQ(allowed, 5);
  // 100 ms at 5 a second is 0.5 token. The refused call must not lose it, since the next 100 ms
  // completes one.
  FNow += 100;  // half a token is no token
  EXPECT_FALSE(limiter.Allow("127.0.0.1"));
  FNow += 100;
  EXPECT_TRUE(limiter.Allow("127.0.0.1"));
  // An hour would earn 18000 tokens, but the bucket holds 10.
  FNow += 3600000;  // a long pause refills to the burst, no further
  allowed = 0;
  for (int i = 0; i < 50; ++i) allowed += limiter.Allow("127.0.0.1") ? 1 : 0;
  EXPECT_EQ(allowed, 10);
}

TEST_F(Clocked, ARateLimitersTableIsBoundedAgainstSpoofedKeys) {
  TRateLimiter limiter(TRateLimit{2, 1, 8}, FClock);
  EXPECT_TRUE(limiter.Allow("flooder"));
  EXPECT_TRUE(limiter.Allow("flooder"));
  EXPECT_FALSE(limiter.Allow("flooder"));
  // A thousand different keys push "flooder" out of the table of eight.
  for (int i = 0; i < 1000; ++i) limiter.Allow(QString("10.0.%1.%2").arg(i / 256).arg(i % 256));
  EXPECT_EQ(limiter.KeyCount(), 8);
  // Forgotten: the key starts again with a full bucket.
  EXPECT_TRUE(limiter.Allow("flooder"));
}

TEST_F(Clocked, ALogLimiterSuppressesAndSumsUp) {
  TLogLimiter limiter(TLogLimit{TRateLimit{3, 1, 100}, 10000}, FClock);
  QStringList written;
  // All ten lines come at the same instant: the burst lets three through and seven are counted.
  for (int i = 0; i < 10; ++i) written << limiter.Admit("127.0.0.1", QString("line %1").arg(i));
  EXPECT_EQ(written, (QStringList{"line 0", "line 1", "line 2"}));
  EXPECT_EQ(limiter.Admit("127.0.0.2", "other"), QStringList{"other"});
  EXPECT_TRUE(limiter.DueSummaries().isEmpty()) << "not yet due";
  EXPECT_TRUE(limiter.Suppressing());

  // Resumed: the summary comes first.
  FNow += 1000;
  EXPECT_EQ(limiter.Admit("127.0.0.1", "line 10"),
            (QStringList{"127.0.0.1: 7 lines suppressed", "line 10"}));
  EXPECT_FALSE(limiter.Suppressing());
  // Still over the limit: summed up once the first suppressed line is an interval old.
  EXPECT_TRUE(limiter.Admit("127.0.0.1", "line 11").isEmpty());
  FNow += 9999;
  EXPECT_TRUE(limiter.DueSummaries().isEmpty());
  FNow += 1;
  EXPECT_EQ(limiter.DueSummaries(), QStringList{"127.0.0.1: 1 lines suppressed"});
  EXPECT_TRUE(limiter.DueSummaries().isEmpty()) << "counted once";
  EXPECT_FALSE(limiter.Suppressing());
}

TEST_F(Clocked, ALogLimiterSumsUpTheSourcesItForgets) {
  TLogLimiter limiter(TLogLimit{TRateLimit{1, 1, 4}, 10000}, FClock);
  for (int source = 0; source < 6; ++source) {
    const QString key = QString("10.0.0.%1").arg(source);
    EXPECT_EQ(limiter.Admit(key, "first"), QStringList{"first"});
    EXPECT_TRUE(limiter.Admit(key, "second").isEmpty());
    EXPECT_TRUE(limiter.Admit(key, "third").isEmpty());
  }
  EXPECT_EQ(limiter.SourceCount(), 4);
  FNow += 10000;
  EXPECT_TRUE(limiter.Suppressing());
  const QStringList summaries = limiter.DueSummaries();
  EXPECT_FALSE(limiter.Suppressing()) << "the forgotten lines were told of too";
  // Four sources still in the table and one line for the forgotten ones, which comes last: 2 * 2 =
  // 4 lines from 2 sources.
  EXPECT_EQ(summaries.size(), 5);
  EXPECT_TRUE(summaries.contains("10.0.0.5: 2 lines suppressed"));
  EXPECT_FALSE(summaries.contains("10.0.0.0: 2 lines suppressed"));
  EXPECT_EQ(summaries.last(), "4 lines suppressed from 2 other sources");
}

TEST_F(Clocked, AFairShareLetsASourceWithinItsShareThroughWhileOthersUseUpTheTotal) {
  TFairShare total(TFairShareLimit{}, FClock);
  // The console asks once in ten seconds; fifty forged sources ask twice a second each, five
  // times the total's rate, from its first second on.
  int consoleRefused = 0;
  int forgedLetThrough = 0;
  for (int second = 0; second < 60; ++second, FNow += 1000) {
    if (second % 10 == 0) consoleRefused += total.Allow(QStringLiteral("127.0.0.1")) ? 0 : 1;
    for (int n = 0; n < 100; ++n)
      forgedLetThrough += total.Allow(QStringLiteral("10.0.0.%1").arg(n % 50)) ? 1 : 0;
  }
  EXPECT_EQ(consoleRefused, 0);
  EXPECT_LE(forgedLetThrough, 50 + 2 * 20 * 60);
  // With the total used up again, a forged source beyond its share is refused.
  for (int n = 0; n < 100; ++n) total.Allow(QStringLiteral("10.0.0.%1").arg(n % 50));
  EXPECT_FALSE(total.Allow(QStringLiteral("10.0.0.7")));
}

TEST_F(Clocked, AFairShareKeepsASteadySourcesEventsWhenALaterCrowdArrives) {
  // The console asks once a slot; after a minute a thousand forged sources each ask once a
  // second, which leaves every source a share of one event in 50 s.
  TFairShare total(TFairShareLimit{.MaxSources = 2000}, FClock);
  const QString console = QStringLiteral("127.0.0.1");
  int consoleRefused = 0;
  int forgedLetThrough = 0;
  for (int second = 0; second < 300; ++second, FNow += 1000) {
    if (second % 10 == 0) consoleRefused += total.Allow(console) ? 0 : 1;
    if (second < 70) continue;
    for (int n = 0; n < 1000; ++n)
      forgedLetThrough +=
          total.Allow(QStringLiteral("10.0.%1.%2").arg(n / 250).arg(n % 250)) ? 1 : 0;
  }
  EXPECT_EQ(consoleRefused, 0);
  // The total is still bounded: the burst, the rate, the shares (summing to the rate) and what
  // the steady sources keep (the rate's worth a slot), over 230 s in 24 slots.
  EXPECT_LE(forgedLetThrough, 50 + 2 * 20 * 230 + 24 * 20 * 10);
  EXPECT_GE(forgedLetThrough, 20 * 230);
}

}  // namespace
