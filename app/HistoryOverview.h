#pragma once
// THistoryOverview: "概况", the whole cluster over time, read from the history file of the share
// directory (recorded by this console or another): clients responding (green) and not
// responding (red, stacked above) with a mark where clients were dropped, the typical answer
// time (the ticks' medians) as a line, and jobs done per bar, over the last 1 h, 6 h, 24 h or
// 7 d. The time under the pointer and the figures there are shown in the line below the chart. The
// chart's accessible description is a sentence of its own ("过去 24 小时: 平均 97% 响应, 最少 41
// 个, ...") so that a screen reader tells what the picture shows.
//
// The file is read off the window thread; what was read comes back through Loaded. It is read
// again when the zoom changes, when Reload is called, and every minute while shown.
//
// Window thread.

#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "history/HistoryReader.h"

class QButtonGroup;
class QLabel;

namespace tovrin {

// What the overview shows of one span.
struct TOverviewData {
  int64_t From = 0, To = 0;
  std::vector<TClusterBucket> Lines;  // the counts and answer times, kOverviewPoints buckets
  std::vector<TClusterBucket> Jobs;   // the jobs done, one bucket per bar
  int64_t JobBucketMs = 0;
  QString Error;  // why nothing could be read; empty when read
};

class THistoryOverviewChart;

class THistoryOverview : public QWidget {
  Q_OBJECT

 public:
  enum TZoom { zmHour, zmSixHours, zmDay, zmWeek };
  static constexpr int kOverviewPoints = 240;

  explicit THistoryOverview(QWidget* AParent = nullptr);
  ~THistoryOverview() override;

  // The file to read from now on (empty: none), read at once.
  void SetFileName(const QString& AFileName);
  // Reads the span that ends at ANow (ms since the epoch), or now (0); a zoom after it keeps
  // that end.
  void Reload(int64_t ANow = 0);
  void SetZoom(TZoom AZoom);
  TZoom Zoom() const { return FZoom; }
  const TOverviewData& Data() const { return FData; }
  // The sentence of the chart's accessible description.
  QString Summary() const;
  // The time and the figures at ATime (ms since the epoch), as the pointer's line shows them.
  QString TextAt(int64_t ATime) const;
  THistoryOverviewChart* Chart() const { return FChart; }
  // The line below the chart.
  QString PointerLine() const;

  // Reads the span of AZoom that ends at ANow from AFileName (any thread).
  static TOverviewData Read(const QString& AFileName, TZoom AZoom, int64_t ANow);
  static int64_t SpanMs(TZoom AZoom);

 signals:
  void Loaded();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  friend class THistoryOverviewChart;
  QString SpanText() const;
  void Apply(TOverviewData AData);
  void ShowPointer(int64_t ATime);

  QString FFileName;
  TZoom FZoom = zmDay;
  TOverviewData FData;
  THistoryOverviewChart* FChart = nullptr;
  QLabel* FPointer = nullptr;
  QLabel* FState = nullptr;
  QButtonGroup* FZooms = nullptr;
  QFutureWatcher<TOverviewData> FReading;
  bool FInFlight = false;
  bool FReadAgain = false;
  int64_t FReadEnd = 0;
  int64_t FPinnedEnd = 0;
  QTimer FRefresh;
};

// The painted part of the overview.
class THistoryOverviewChart : public QWidget {
  Q_OBJECT

 public:
  explicit THistoryOverviewChart(THistoryOverview& AOverview);
  // The time (ms since the epoch) at horizontal position AX.
  int64_t TimeAt(int AX) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;

 private:
  QRectF Plot() const;
  double XOf(int64_t ATime) const;

  THistoryOverview& FOverview;
  int FPointerX = -1;
};

}  // namespace tovrin
