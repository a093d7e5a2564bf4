#pragma once
// THistorySparklines: one client's last 24 hours in three thin rows, for the details of one
// client: its state as a coloured band (green responding, red not, grey not recorded), its
// answer time as a line, and its jobs done per hour as bars. The time under the pointer and
// the values there are shown as the widget's tooltip. The accessible name is "历史" and the
// accessible description a sentence of its own ("过去 24 小时: 平均 97% 响应, 最多 12 ms,
// 完成 40 个作业"), so that a screen reader tells what the picture shows.
//
// Window thread. SetSamples takes a copy; it reads nothing by itself.

#include <QWidget>
#include <cstdint>
#include <vector>

#include "history/HistoryTypes.h"

namespace tovrin {

class THistorySparklines : public QWidget {
  Q_OBJECT

 public:
  explicit THistorySparklines(QWidget* AParent = nullptr);

  // The ticks of the 24 hours that end at AEnd (ms since the epoch), in time order.
  void SetSamples(std::vector<THistorySample> ASamples, int64_t AEnd);
  // The sentence of the accessible description.
  QString Summary() const;
  // The time (ms since the epoch) at horizontal position AX of the widget.
  int64_t TimeAt(int AX) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;

 private:
  QRectF Plot() const;
  double XOf(int64_t ATime) const;

  std::vector<THistorySample> FSamples;
  int64_t FEnd = 0;
};

}  // namespace tovrin
