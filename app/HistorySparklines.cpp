/*
 * Paints one client's last 24 hours as a band of states, a line of answer times and hourly bars of
 * jobs done, and tells the figures under the mouse in a tooltip. ShowClient notes the file and
 * client, and Read runs ReadDay on a worker thread, one read at a time. The finished handler
 * passes the samples to SetSamples if they belong to the client still chosen. SetSamples replaces
 * FSamples and FEnd together, because painting, Summary and TimeAt all measure from FEnd. The
 * samples must be in time order.
 */
#include "app/HistorySparklines.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "history/HistoryReader.h"
#include "history/HistoryRosterFeed.h"

namespace tovrin {

namespace {

// The 24 hourly bars and the wording of Summary assume this length too.
constexpr int64_t kSpanMs = kHistoryDayMs;
// The three rows share the height: band, answer line, bars.
constexpr double kBandShare = 0.25;
// The bars get the remaining 0.35. A plot 100 high splits into 25 for the band, 38 for the line
// and 33 for the bars, with gaps of 2.
constexpr double kLineShare = 0.4;

// A tick stands for the time until the next one, at most this long (a gap beyond is unrecorded).
constexpr int64_t kLongestTickMs = 60000;

}  // namespace

THistorySparklines::THistorySparklines(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("histSparklines"));
  setAccessibleName(tr("历史"));
  setMouseTracking(true);
  setMinimumHeight(48);
  connect(&FReading, &QFutureWatcher<std::vector<THistorySample>>::finished, this, [this] {
    // Must come before the Read below, which would otherwise only set FReadAgain once more.
    FInFlight = false;
    // Another client's day, asked for before this one was shown, is not shown for it.
    if (FReadClient == FClient) {
      // Uses the end fixed when the read began, so the time axis fits the samples that were asked
      // for.
      SetSamples(FReading.result(), FReadEnd);
      emit Loaded();
    }
    // Also covers a dropped result: the ShowClient call that changed the client found a read in
    // flight and set this flag, so the new client's day is read now.
    if (FReadAgain) {
      FReadAgain = false;
      Read();
    }
  });
  FRefresh.setInterval(60000);
  connect(&FRefresh, &QTimer::timeout, this, [this] { Read(); });
}

// Runs on a worker thread with copies of its arguments. An empty name, a client the file does not
// list and a failed read all give an empty result, which is shown as no record.
std::vector<THistorySample> THistorySparklines::ReadDay(const QString& AFileName,
                                                        const TClientAddress& AClient,
                                                        int64_t AEnd) {
  if (AFileName.isEmpty()) return {};
  try {
    THistoryReader reader(AFileName);
    for (const THistoryClient& c : reader.Clients())
      if (c.Address == AClient) return reader.Samples(c.Id, AEnd - kSpanMs, AEnd + 1);
  } catch (const Exception&) {
    // No file yet, or one that cannot be read: nothing recorded to show.
  }
  return {};
}

void THistorySparklines::ShowClient(const QString& AFileName, const TClientAddress& AClient) {
  // Has to compare before FClient is overwritten. For the same client the old picture stays until
  // the new read is done.
  if (FClient != AClient) SetSamples({}, HistoryNow());  // not another client's meanwhile
  FFileName = AFileName;
  FClient = AClient;
  Read();
}

void THistorySparklines::Read() {
  // The refresh timer can fire before a client has been chosen.
  if (!FClient) return;
  // One read at a time, each applied: the newest request follows the one in flight.
  if (FInFlight) {
    // No end time is kept, unlike in the overview, because each read here ends at the moment it
    // starts.
    FReadAgain = true;
    return;
  }
  FInFlight = true;
  // Remembers whose day is being read; FClient may change before the result arrives.
  FReadClient = FClient;
  FReadEnd = HistoryNow();
  FReading.setFuture(
      QtConcurrent::run(&THistorySparklines::ReadDay, FFileName, *FClient, FReadEnd));
}

void THistorySparklines::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  FRefresh.start();
}

void THistorySparklines::hideEvent(QHideEvent* AEvent) {
  FRefresh.stop();
  QWidget::hideEvent(AEvent);
}

QSize THistorySparklines::sizeHint() const {
  // In device-independent pixels: Qt scales them on a HiDPI screen.
  return {480, 72};
}

// Both fields must be set before Summary, which picks its samples by FEnd.
void THistorySparklines::SetSamples(std::vector<THistorySample> ASamples, int64_t AEnd) {
  FSamples = std::move(ASamples);
  FEnd = AEnd;
  setAccessibleDescription(Summary());
  update();
}

// Each tick counts the same whatever time it covers: two responding out of three give 67%. Jobs
// are the counter's last value less its first, so 10, 12, 15 reads as 5 done.
QString THistorySparklines::Summary() const {
  int64_t ticks = 0, responding = 0;
  // Stays -1 if no tick has an answer time, and the text then leaves the slowest answer out.
  int32_t slowest = -1;
  int32_t firstDone = -1, lastDone = 0;
  for (const THistorySample& s : FSamples) {
    if (s.Time < FEnd - kSpanMs || s.Time > FEnd) continue;
    ++ticks;
    if (s.State == hsResponding) ++responding;
    slowest = std::max(slowest, s.AnswerMs);
    if (firstDone < 0) firstDone = s.JobsDone;
    lastDone = s.JobsDone;
  }
  if (ticks == 0) return tr("过去 24 小时: 没有记录");
  QString text = tr("过去 24 小时: 平均 %1% 响应")
                     .arg(std::lround(100.0 * double(responding) / double(ticks)));
  if (slowest >= 0) text += tr(", 最多 %1 ms").arg(slowest);
  // A counter that ends lower than it began is reported as 0, not as a negative number.
  return text + tr(", 完成 %1 个作业").arg(std::max(0, lastDone - firstDone));
}

QRectF THistorySparklines::Plot() const { return QRectF(rect()).adjusted(2, 2, -2, -2); }

double THistorySparklines::XOf(int64_t ATime) const {
  const QRectF plot = Plot();
  return plot.left() + plot.width() * double(ATime - (FEnd - kSpanMs)) / double(kSpanMs);
}

// The inverse of XOf, clamped to the day: a quarter of the way across is 18 hours before FEnd.
int64_t THistorySparklines::TimeAt(int AX) const {
  const QRectF plot = Plot();
  const double share = std::clamp((AX - plot.left()) / std::max(1.0, plot.width()), 0.0, 1.0);
  return FEnd - kSpanMs + int64_t(share * double(kSpanMs));
}

void THistorySparklines::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF plot = Plot();
  const QRectF band(plot.left(), plot.top(), plot.width(), plot.height() * kBandShare);
  const QRectF line(plot.left(), band.bottom() + 2, plot.width(), plot.height() * kLineShare - 2);
  const QRectF bars(plot.left(), line.bottom() + 2, plot.width(),
                    plot.bottom() - line.bottom() - 2);
  painter.fillRect(band, palette().color(QPalette::Mid));

  int32_t slowest = 1;
  for (const THistorySample& s : FSamples) slowest = std::max(slowest, s.AnswerMs);
  QPainterPath answers;
  bool drawing = false;
  for (size_t i = 0; i < FSamples.size(); ++i) {
    const THistorySample& s = FSamples[i];
    // A tick colours the band up to the next tick, but for a minute at most. With ticks at
    // 10:00:00, 10:00:30 and 10:05:00, the second reaches 10:01:30 and the background shows from
    // there to 10:05:00. The last tick stops at FEnd at the latest.
    const int64_t until = i + 1 < FSamples.size()
                              ? std::min(FSamples[i + 1].Time, s.Time + kLongestTickMs)
                              : std::min(FEnd, s.Time + kLongestTickMs);
    // In a widget 480 wide a minute covers about a third of a pixel, so half a pixel is the least
    // that is painted.
    const double x0 = XOf(s.Time), x1 = std::max(XOf(until), x0 + 0.5);
    painter.fillRect(QRectF(x0, band.top(), x1 - x0, band.height()),
                     s.State == hsResponding ? QColor(0x2e, 0x9d, 0x4a) : QColor(0xd0, 0x3b, 0x32));
    // A tick without an answer time ends the line; the next one that has a time starts a new
    // piece.
    if (s.AnswerMs < 0) {
      drawing = false;
      continue;
    }
    const QPointF point(x0, line.bottom() - line.height() * s.AnswerMs / slowest);
    drawing ? answers.lineTo(point) : answers.moveTo(point);
    drawing = true;
  }
  painter.setPen(QPen(palette().color(QPalette::Text), 1.0));
  painter.drawPath(answers);

  // Jobs done per hour: the rise of the counter within each of the 24 hours.
  std::vector<int32_t> perHour(24, 0);
  // Starts at the second sample because a rise needs a predecessor. The rise is credited to the
  // hour of the later sample.
  for (size_t i = 1; i < FSamples.size(); ++i) {
    const int64_t hour = (FSamples[i].Time - (FEnd - kSpanMs)) / kHistoryHourMs;
    // A sample exactly at FEnd gives hour 24, one past the end of the vector.
    if (hour < 0 || hour >= 24) continue;
    // From 10 to 13 adds 3; a fall from 13 to 2 adds nothing instead of cancelling jobs already
    // counted.
    perHour[size_t(hour)] += std::max(0, FSamples[i].JobsDone - FSamples[i - 1].JobsDone);
  }
  // At least 1, as it divides below even when no job was done all day.
  const int32_t most = std::max(1, *std::max_element(perHour.begin(), perHour.end()));
  const double width = bars.width() / 24;
  for (size_t h = 0; h < perHour.size(); ++h) {
    const double height = bars.height() * perHour[h] / most;
    painter.fillRect(QRectF(bars.left() + width * double(h) + 1, bars.bottom() - height,
                            std::max(1.0, width - 2), height),
                     palette().color(QPalette::Highlight));
  }
}

void THistorySparklines::mouseMoveEvent(QMouseEvent* AEvent) {
  const int64_t time = TimeAt(int(AEvent->position().x()));
  QString text = QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("HH:mm"));
  // The tick at or before the pointer.
  auto at = std::upper_bound(FSamples.begin(), FSamples.end(), time,
                             [](int64_t t, const THistorySample& s) { return t < s.Time; });
  // upper_bound gives the first tick after the pointer, so the one before it applies, if there is
  // one. The limit is the one the band uses: 90 seconds after the last tick before a gap, the
  // tooltip says there is no record.
  if (at != FSamples.begin() && time - std::prev(at)->Time <= kLongestTickMs) {
    const THistorySample& s = *std::prev(at);
    text += s.State == hsResponding ? tr(" 响应") : tr(" 无响应");
    if (s.AnswerMs >= 0) text += QStringLiteral(", %1 ms").arg(s.AnswerMs);
    // This is the counter's value at that tick, not the rise over the day that Summary gives.
    text += tr(", 完成 %1").arg(s.JobsDone);
  } else {
    text += tr(" 没有记录");
  }
  setToolTip(text);
  // Shown at once so that the text follows the mouse instead of waiting for the usual tooltip
  // delay.
  QToolTip::showText(AEvent->globalPosition().toPoint(), text, this);
}

}  // namespace tovrin
