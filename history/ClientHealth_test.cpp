#include "history/ClientHealth.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tovrin;

namespace {

constexpr int64_t kNow = 1'800'000'000'000;

// A tick every 10 s up to now, minute AMinutes ago first.
std::vector<THistorySample> Ticks(int AMinutes,
                                  const std::function<void(int, THistorySample&)>& AShape) {
  std::vector<THistorySample> samples;
  for (int i = AMinutes * 6; i >= 0; --i) {
    THistorySample s;
    s.Time = kNow - int64_t(i) * 10000;
    s.AnswerMs = 10;
    s.Attempts = 1;
    s.CurrentJob = "Job 1";
    s.CurrentJobPos = i;  // moves every tick
    AShape(i, s);
    samples.push_back(s);
  }
  return samples;
}

TEST(ClientHealthTest, AnswerFiguresComeFromTheLastHour) {
  // In the last hour 100 answers of 1..100 ms, ten of them after a retry, the other ticks
  // missed with two attempts each; before it, slow answers and lost attempts that must not
  // count. The clock skew is the latest tick's.
  const auto samples = Ticks(180, [](int i, THistorySample& s) {
    const bool answered = i >= 1 && i <= 100;
    s.State = answered || i > 360 ? hsResponding : hsNotResponding;
    s.AnswerMs = i > 360 ? 5000 : answered ? i : -1;
    s.Attempts = answered && i % 10 == 0 ? 2 : answered ? 1 : 2;
    s.Unanswered = i > 360 ? 2 : s.Attempts - (answered ? 1 : 0);
    s.ClockSkewMs = i > 360 ? 90000 : -1500 - i;
  });
  const TClientHealth h = HealthFromSamples(samples, kNow, 15);
  EXPECT_EQ(h.AnswerMsP50, 50);
  EXPECT_EQ(h.AnswerMsP95, 95);
  ASSERT_TRUE(h.LossPercent);
  // 10 retried answers and 261 missed ticks: 532 of 632 attempts got none.
  EXPECT_NEAR(*h.LossPercent, 100.0 * (10 + 261 * 2) / (100 + 10 + 261 * 2), 1e-9);
  EXPECT_EQ(h.LastAnswerSeconds, 10.0);
  EXPECT_EQ(h.ClockSkewSeconds, -1.5);
}

TEST(ClientHealthTest, StalledOnlyWhenAShownJobStoodStillLongEnough) {
  struct TCase {
    const char* What;
    int Minutes;        // how far back the ticks reach
    int StillForTicks;  // the last ticks whose job and position stand
    bool NoJob;
    std::optional<bool> Stalled;
  };
  const TCase cases[] = {
      {"moving", 60, 0, false, false},
      {"still for 14 minutes", 60, 14 * 6, false, false},
      {"still for 15 minutes", 60, 15 * 6, false, true},
      {"no job shown", 60, 60 * 6, true, false},
      {"still since the ticks began, 10 minutes ago", 10, 10 * 6, false, std::nullopt},
  };
  for (const TCase& c : cases) {
    auto samples = Ticks(c.Minutes, [&](int i, THistorySample& s) {
      if (i <= c.StillForTicks) s.CurrentJobPos = 0;
      if (c.NoJob) s.CurrentJob.clear();
    });
    EXPECT_EQ(HealthFromSamples(samples, kNow, 15).Stalled, c.Stalled) << c.What;
  }
}

TEST(ClientHealthTest, NothingRecordedIsUnknown) {
  const TClientHealth h = HealthFromSamples({}, kNow, 15);
  EXPECT_FALSE(h.LastAnswerSeconds || h.AnswerMsP50 || h.LossPercent || h.Stalled);
  auto silent = Ticks(5, [](int, THistorySample& s) {
    s.State = hsNotResponding;
    s.AnswerMs = -1;
    s.Unanswered = 1;
  });
  const TClientHealth s = HealthFromSamples(silent, kNow, 15);
  EXPECT_FALSE(s.LastAnswerSeconds || s.AnswerMsP50 || s.ClockSkewSeconds);
  EXPECT_EQ(s.LossPercent, 100.0);
  // Ticks of a file of before carry no attempts: no loss can be told from them.
  for (THistorySample& tick : silent) tick.Attempts = tick.Unanswered = 0;
  EXPECT_FALSE(HealthFromSamples(silent, kNow, 15).LossPercent);
}

}  // namespace
