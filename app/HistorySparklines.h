#pragma once
// THistorySparklines: one client's last 24 hours in three thin rows, for the details of one
// client: its state as a coloured band (green responding, red not, grey not recorded), its
// answer time as a line, and its jobs done per hour as bars. The time under the pointer and
// the values there are shown as the widget's tooltip. The accessible name is "历史" and the
// accessible description a sentence of its own ("过去 24 小时: 平均 97% 响应, 最多 12 ms,
// 完成 40 个作业"), so that a screen reader tells what the picture shows.
//
// Window thread. SetSamples takes a copy; ShowClient reads the history file off the window
// thread, and again every minute while shown.

#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "history/HistoryTypes.h"

namespace tovrin {

class THistorySparklines : public QWidget {
  Q_OBJECT

 public:
  explicit THistorySparklines(QWidget* AParent = nullptr);

  // The ticks of the 24 hours that end at AEnd (ms since the epoch), in time order.
  void SetSamples(std::vector<THistorySample> ASamples, int64_t AEnd);
  // Shows AClient's last 24 hours from the history file AFileName (empty: none); Loaded is
  // emitted when they are in.
  void ShowClient(const QString& AFileName, const TClientAddress& AClient);
  // What ShowClient reads (any thread): the client's ticks of the 24 hours to AEnd, none when
  // the file or the client is not there.
  static std::vector<THistorySample> ReadDay(const QString& AFileName,
                                             const TClientAddress& AClient, int64_t AEnd);
  // The sentence of the accessible description.
  QString Summary() const;
  // The time (ms since the epoch) at horizontal position AX of the widget.
  int64_t TimeAt(int AX) const;

  QSize sizeHint() const override;

 signals:
  void Loaded();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;

 private:
  QRectF Plot() const;
  double XOf(int64_t ATime) const;

  void Read();

  std::vector<THistorySample> FSamples;
  int64_t FEnd = 0;
  QString FFileName;
  std::optional<TClientAddress> FClient;
  std::optional<TClientAddress> FReadClient;  // of the read in flight
  QFutureWatcher<std::vector<THistorySample>> FReading;
  int64_t FReadEnd = 0;
  bool FInFlight = false;
  bool FReadAgain = false;
  QTimer FRefresh;
};

}  // namespace tovrin
