#include "app/HistorySparklines.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "history/HistoryRosterFeed.h"
#include "history/HistoryWriter.h"

using namespace tovrin;

namespace {

constexpr int64_t kEnd = 1'800'000'000'000;

// 24 hours of ticks a minute apart: responding in the first 18 hours, then not; answers of
// 5 ms with one of 40 ms; a job done every 10 minutes.
std::vector<THistorySample> Day() {
  std::vector<THistorySample> samples;
  for (int m = 0; m < 24 * 60; ++m) {
    THistorySample s;
    s.Time = kEnd - kHistoryDayMs + int64_t(m) * 60000;
    s.State = m < 18 * 60 ? hsResponding : hsNotResponding;
    s.AnswerMs = s.State == hsResponding ? (m == 100 ? 40 : 5) : -1;
    s.JobsDone = m / 10;
    samples.push_back(s);
  }
  return samples;
}

TEST(HistorySparklinesTest, TheBandShowsTheStateAlongTheDay) {
  THistorySparklines lines;
  lines.resize(480, 72);
  lines.SetSamples(Day(), kEnd);
  QImage image(lines.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  lines.render(&image);
  const int bandY = 6;
  const QColor early = image.pixelColor(lines.width() / 4, bandY);       // 6 h in: responding
  const QColor late = image.pixelColor(lines.width() * 15 / 16, bandY);  // 22.5 h in: not
  EXPECT_GT(early.green(), early.red()) << early.name().toStdString();
  EXPECT_GT(late.red(), late.green()) << late.name().toStdString();
  // The pointer's position maps to the time there.
  EXPECT_NEAR(double(lines.TimeAt(lines.width() / 2)), double(kEnd - kHistoryDayMs / 2),
              4 * 60000.0);
}

TEST(HistorySparklinesTest, SaysWhatItShowsToAssistiveTechnology) {
  THistorySparklines lines;
  EXPECT_EQ(lines.accessibleName(), "历史");
  lines.SetSamples({}, kEnd);
  EXPECT_EQ(lines.accessibleDescription(), "过去 24 小时: 没有记录");
  lines.SetSamples(Day(), kEnd);
  EXPECT_EQ(lines.accessibleDescription(),
            "过去 24 小时: 平均 75% 响应, 最多 40 ms, 完成 143 个作业");
}

TEST(HistorySparklinesTest, ShowsAClientsDayFromTheHistoryFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("history.sqlite");
  const TClientAddress client{"192.0.2.7", 21000};
  // The day of Day() moved to end now, written as the recorder writes it.
  const int64_t now = HistoryNow();
  {
    THistoryWriter writer(file, {});
    for (THistorySample s : Day()) {
      s.Time += now - kEnd;
      THistoryBatch batch;
      batch.Time = s.Time;
      batch.Samples.push_back({client, "node7", s});
      THistorySample other;
      other.Time = s.Time;
      batch.Samples.push_back({{"192.0.2.8", 21000}, "other", other});
      writer.Write(batch);
    }
    writer.Close();
  }
  THistorySparklines lines;
  QSignalSpy loaded(&lines, &THistorySparklines::Loaded);
  lines.ShowClient(file, client);
  ASSERT_TRUE(loaded.wait(10000));
  // The first minute of the day lies just past the 24 hours that end at the read.
  EXPECT_EQ(lines.accessibleDescription(),
            "过去 24 小时: 平均 75% 响应, 最多 40 ms, 完成 143 个作业");
  lines.ShowClient(file, {"192.0.2.9", 21000});
  ASSERT_TRUE(loaded.wait(10000));
  EXPECT_EQ(lines.accessibleDescription(), "过去 24 小时: 没有记录");
}

}  // namespace
