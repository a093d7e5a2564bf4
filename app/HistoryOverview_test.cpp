#include "app/HistoryOverview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "history/HistoryWriter.h"

using namespace tovrin;

namespace {

constexpr int64_t kBase = 1'800'000'000'000 / kHistoryDayMs * kHistoryDayMs;
constexpr int64_t kTickMs = 120000;
constexpr int64_t kTicks = kHistoryDayMs / kTickMs;

// A day of three clients in a real history file: all responding in the first 12 hours (answers
// of 5, 6 and 7 ms), then only the first (20 ms); each finishes a job every 10 minutes.
void WriteDay(const QString& AFile) {
  THistoryWriter writer(AFile, {});
  for (int64_t t = 0; t < kTicks; ++t) {
    THistoryBatch batch;
    batch.Time = kBase + t * kTickMs;
    const bool late = t >= kTicks / 2;
    for (int32_t c = 0; c < 3; ++c) {
      THistorySample s;
      s.Time = batch.Time;
      s.State = late && c > 0 ? hsNotResponding : hsResponding;
      s.AnswerMs = s.State == hsNotResponding ? -1 : late ? 20 : 5 + c;
      s.JobsDone = int32_t(t / 5);
      batch.Samples.push_back({{QStringLiteral("192.0.2.1"), 21000 + c}, "node", s});
    }
    batch.Cluster = {batch.Time, late ? 1 : 3, late ? 2 : 0, 0, 3 * (t / 5)};
    writer.Write(batch);
  }
  writer.Close();
}

class HistoryOverviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FDir = new QTemporaryDir;
    WriteDay(FDir->filePath("history.sqlite"));
  }
  static void TearDownTestSuite() { delete FDir; }

  // Shows the file (or AFile) at the end of the recorded day and waits for it to be read.
  void Load(THistoryOverview& AOverview, const QString& AFile = FDir->filePath("history.sqlite")) {
    QSignalSpy loaded(&AOverview, &THistoryOverview::Loaded);
    AOverview.Reload(kBase + kHistoryDayMs - 1);
    AOverview.SetFileName(AFile);
    while (loaded.count() < 2) ASSERT_TRUE(loaded.wait(10000));
  }
  // A point of the counts' row at ATime, ADepth of the row's height below its top.
  static QColor ColourAt(const QImage& AImage, const THistoryOverviewChart& AChart, int64_t ATime,
                         double ADepth) {
    int x = 0;
    while (x < AChart.width() && AChart.TimeAt(x) < ATime) ++x;
    return AImage.pixelColor(x, int(AChart.height() * 0.5 * ADepth) + 4);
  }

  static inline QTemporaryDir* FDir = nullptr;
};

TEST_F(HistoryOverviewTest, DrawsTheClusterDayFromARealHistoryFile) {
  THistoryOverview overview;
  EXPECT_EQ(overview.accessibleName(), "概况");
  Load(overview);
  EXPECT_EQ(overview.Chart()->accessibleDescription(),
            "过去 24 小时: 平均 67% 响应, 最少 1 个, 应答约 13 ms, 完成 429 个作业");

  const int64_t evening = kBase + 18 * kHistoryHourMs;
  const QString at = QDateTime::fromMSecsSinceEpoch(evening).toString("HH:mm");
  EXPECT_EQ(overview.TextAt(evening),
            at + " 响应 1, 无响应 2, 应答 20 ms; 此 10 分钟完成 3 个作业");
  EXPECT_EQ(
      overview.TextAt(kBase + 2 * kHistoryDayMs),
      QDateTime::fromMSecsSinceEpoch(kBase + 2 * kHistoryDayMs).toString("HH:mm") + " 没有记录");

  THistoryOverviewChart& chart = *overview.Chart();
  chart.resize(720, 320);
  QImage image(chart.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  chart.render(&image);
  // In the morning the whole height is clients responding; in the evening two of three are
  // stacked above the one that responds.
  const QColor morning = ColourAt(image, chart, kBase + 6 * kHistoryHourMs, 0.2);
  const QColor night = ColourAt(image, chart, evening, 0.2);
  const QColor below = ColourAt(image, chart, evening, 0.9);
  EXPECT_GT(morning.green(), morning.red() + 50) << morning.name().toStdString();
  EXPECT_GT(night.red(), night.green() + 50) << night.name().toStdString();
  EXPECT_GT(below.green(), below.red() + 50) << below.name().toStdString();

  // The pointer's line names the time under it.
  int x = 0;
  while (chart.TimeAt(x) < evening) ++x;
  QMouseEvent move(QEvent::MouseMove, QPointF(x, 40), chart.mapToGlobal(QPointF(x, 40)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&chart, &move);
  EXPECT_EQ(overview.PointerLine(), overview.TextAt(chart.TimeAt(x)));
  EXPECT_TRUE(overview.PointerLine().startsWith(
      QDateTime::fromMSecsSinceEpoch(chart.TimeAt(x)).toString("HH:mm") + " 响应 1, 无响应 2"))
      << overview.PointerLine().toStdString();
}

TEST_F(HistoryOverviewTest, ZoomsToTheLastHourAndSaysWhatIsMissing) {
  THistoryOverview overview;
  Load(overview);
  QSignalSpy loaded(&overview, &THistoryOverview::Loaded);
  overview.SetZoom(THistoryOverview::zmHour);
  ASSERT_TRUE(loaded.wait(10000));
  EXPECT_EQ(overview.Data().To - overview.Data().From, kHistoryHourMs);
  EXPECT_EQ(overview.Data().To, kBase + kHistoryDayMs);
  EXPECT_TRUE(overview.Chart()->accessibleDescription().startsWith(
      "过去 1 小时: 平均 33% 响应, 最少 1 个, 应答约 20 ms"))
      << overview.Chart()->accessibleDescription().toStdString();

  Load(overview, FDir->filePath("none.sqlite"));
  EXPECT_TRUE(overview.Data().Error.contains("none.sqlite")) << overview.Data().Error.toStdString();
  EXPECT_EQ(overview.Chart()->accessibleDescription(), "过去 1 小时: 没有记录");
}

}  // namespace
