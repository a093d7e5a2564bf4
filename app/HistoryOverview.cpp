/*
 * Shows the cluster's history over a chosen span as three painted rows, with a zoom bar above and
 * a line of figures for the pointer below. Reload starts Read on a worker thread, and its result
 * comes back by value to the finished handler, where Apply stores it in FData, renews the texts
 * and emits Loaded. The chart keeps no figures of its own: it paints from its owner's FData and
 * sends the time under the mouse back through ShowPointer. One read runs at a time, and a request
 * made meanwhile is remembered and started when that read ends.
 */
#include "app/HistoryOverview.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "history/HistoryRosterFeed.h"

namespace tovrin {

namespace {

constexpr int kRefreshMs = 60000;
// The rows of the chart share its height: counts, answer time, jobs done.
constexpr double kCountShare = 0.5;
// What these two shares leave, 0.3, goes to the jobs row. In a plot 300 high the counts get 150,
// the answer times 54 and the jobs 84, with two gaps of 6 between them.
constexpr double kAnswerShare = 0.2;
constexpr double kRowGap = 6;

// The same green and red are written out in the sparklines' paintEvent; change both together.
const QColor kResponding(0x2e, 0x9d, 0x4a);
const QColor kNotResponding(0xd0, 0x3b, 0x32);
const QColor kDropped(0x40, 0x40, 0x40);

// Each width divides its zoom's span exactly, giving 12, 36, 144 and 168 bars, so a span that ends
// on a bar edge also starts on one.
int64_t JobBucketMs(THistoryOverview::TZoom AZoom) {
  switch (AZoom) {
    case THistoryOverview::zmHour:
      return 5 * 60000;
    case THistoryOverview::zmSixHours:
    case THistoryOverview::zmDay:
      return 10 * 60000;
    case THistoryOverview::zmWeek:
      return kHistoryHourMs;
  }
  return kHistoryHourMs;
}

// Finds the bucket by division, not by search, so the vector must hold one bucket per slot from
// AFrom on, in order, empty ones included. With day buckets of 360000 ms, a time 18 hours after
// AFrom is at index 180. The pointer is into the vector and dies when FData is replaced.
const TClusterBucket* BucketAt(const std::vector<TClusterBucket>& ABuckets, int64_t AFrom,
                               int64_t ABucketMs, int64_t ATime) {
  // Before the first read the width is 0 and must not reach the division. Times before AFrom are
  // refused here because integer division would round a slightly negative offset up to bucket 0.
  if (ABucketMs <= 0 || ATime < AFrom) return nullptr;
  const auto at = size_t((ATime - AFrom) / ABucketMs);
  return at < ABuckets.size() ? &ABuckets[at] : nullptr;
}

}  // namespace

THistoryOverview::THistoryOverview(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("frmOverview"));
  setWindowTitle(tr("概况"));
  setAccessibleName(tr("概况"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  FZooms = new QButtonGroup(this);
  const std::pair<TZoom, QString> zooms[] = {{zmHour, tr("1 小时")},
                                             {zmSixHours, tr("6 小时")},
                                             {zmDay, tr("24 小时")},
                                             {zmWeek, tr("7 天")}};
  for (const auto& [zoom, text] : zooms) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("btnZoom%1").arg(int(zoom)));
    button->setText(text);
    button->setAccessibleName(tr("显示过去 %1").arg(text));
    button->setCheckable(true);
    button->setChecked(zoom == FZoom);
    // The enum value is the button's id: idClicked casts it back to a TZoom, and SetZoom and
    // SpanText find the button by it.
    FZooms->addButton(button, int(zoom));
    bar->addWidget(button);
  }
  bar->addStretch(1);
  FState = new QLabel(this);
  FState->setObjectName(QStringLiteral("lblOverviewState"));
  bar->addWidget(FState);
  layout->addLayout(bar);
  FChart = new THistoryOverviewChart(*this);
  layout->addWidget(FChart, 1);
  FPointer = new QLabel(this);
  FPointer->setObjectName(QStringLiteral("lblOverviewPointer"));
  FPointer->setTextFormat(Qt::PlainText);
  FPointer->setAccessibleName(tr("指针处"));
  layout->addWidget(FPointer);
  // idClicked comes from clicks and not from setChecked, so SetZoom can check a button without
  // being called again.
  connect(FZooms, &QButtonGroup::idClicked, this, [this](int id) { SetZoom(TZoom(id)); });
  connect(&FReading, &QFutureWatcher<TOverviewData>::finished, this, [this] {
    // Cleared before anything else, since Reload below would otherwise just queue itself again.
    FInFlight = false;
    Apply(FReading.result());
    // Any number of requests made during a read end in one more read, with the last requested end
    // and the file and zoom that are set by now.
    if (FReadAgain) {
      FReadAgain = false;
      Reload(FReadEnd);
    }
  });
  FRefresh.setInterval(kRefreshMs);
  // With a pinned end of 0 the span moves on with the clock; otherwise the same span is read
  // again.
  connect(&FRefresh, &QTimer::timeout, this, [this] { Reload(FPinnedEnd); });
  resize(760, 420);
}

// Does not wait for a read in flight. Read is static and works on copies of its arguments, so it
// does not touch this object.
THistoryOverview::~THistoryOverview() = default;

// Each span also divides evenly by kOverviewPoints: a line bucket is 15 s, 90 s, 6 min or 42 min
// wide.
int64_t THistoryOverview::SpanMs(TZoom AZoom) {
  switch (AZoom) {
    case zmHour:
      return kHistoryHourMs;
    case zmSixHours:
      return 6 * kHistoryHourMs;
    case zmDay:
      return kHistoryDayMs;
    case zmWeek:
      return 7 * kHistoryDayMs;
  }
  return kHistoryDayMs;
}

// Runs on a worker thread, so it must not use members or widgets. A failure to read travels back
// as text in Error instead of as an exception.
TOverviewData THistoryOverview::Read(const QString& AFileName, TZoom AZoom, int64_t ANow) {
  TOverviewData data;
  const int64_t span = SpanMs(AZoom);
  data.JobBucketMs = JobBucketMs(AZoom);
  // Bucket edges on whole bars, so that a reload a little later shows the same bars.
  data.To = HistoryFloor(ANow, data.JobBucketMs) + data.JobBucketMs;
  data.From = data.To - span;
  if (AFileName.isEmpty()) {
    data.Error = tr("没有历史记录");
    return data;
  }
  try {
    THistoryReader reader(AFileName);
    // TextAt and the chart derive this bucket width again from From, To and kOverviewPoints; all
    // three must agree.
    data.Lines = reader.ClusterSummary(data.From, data.To, span / kOverviewPoints);
    data.Jobs = reader.ClusterSummary(data.From, data.To, data.JobBucketMs);
  } catch (const Exception& e) {
    // The second query can fail after the first has filled Lines. The chart shows Error when Lines
    // is empty, so half a result is dropped.
    data.Lines.clear();
    data.Jobs.clear();
    data.Error = e.Message();
  }
  return data;
}

void THistoryOverview::SetFileName(const QString& AFileName) {
  FFileName = AFileName;
  Reload(FPinnedEnd);
}

void THistoryOverview::SetZoom(TZoom AZoom) {
  FZoom = AZoom;
  // Needed for calls from code; after a click the button is checked already.
  if (QAbstractButton* button = FZooms->button(int(AZoom))) button->setChecked(true);
  Reload(FPinnedEnd);
}

void THistoryOverview::Reload(int64_t ANow) {
  // Kept even when the read has to wait, so that the timer, a zoom or a new file goes on from the
  // newest end.
  FPinnedEnd = ANow;
  const int64_t end = ANow > 0 ? ANow : HistoryNow();
  // One read at a time, each applied: the newest request follows the one in flight.
  if (FInFlight) {
    FReadAgain = true;
    // Stored unresolved: a 0 becomes the current time when the waiting read starts, not now.
    FReadEnd = ANow;
    return;
  }
  FInFlight = true;
  FState->setText(tr("读取中..."));
  // The arguments are copied for the worker, so later changes to the file name or zoom do not
  // reach a running read.
  FReading.setFuture(QtConcurrent::run(&THistoryOverview::Read, FFileName, FZoom, end));
}

// FData is replaced first because Summary and the repaint read it. An empty Error also wipes the
// reading notice. The pointer's text told the old figures, so it stays blank until the mouse moves
// again, and Loaded goes out last, when listeners find everything renewed.
void THistoryOverview::Apply(TOverviewData AData) {
  FData = std::move(AData);
  FState->setText(FData.Error);
  FChart->setAccessibleDescription(Summary());
  FChart->update();
  FPointer->setText(QString());
  emit Loaded();
}

QString THistoryOverview::SpanText() const {
  const QAbstractButton* button = FZooms->button(int(FZoom));
  return button ? button->text() : QString();
}

// Means are weighted by the ticks in each bucket, so a sparsely recorded bucket counts for less.
// With three clients responding in 360 ticks and one of three in 360 more, responding is 1440 and
// listed 2160, which gives 67%. Answers of 6 ms and 20 ms over those halves give 13 ms.
QString THistoryOverview::Summary() const {
  double responding = 0, listed = 0, answerSum = 0;
  int64_t answered = 0, jobs = 0;
  // Stays -1 until a bucket with ticks is met, which is how the end of the method recognises a
  // span without records.
  int32_t fewest = -1;
  for (const TClusterBucket& b : FData.Lines) {
    // An empty bucket would add nothing to the weighted sums, but its minimum would still enter
    // fewest.
    if (b.Ticks == 0) continue;
    responding += b.RespondingMean * b.Ticks;
    listed += (b.RespondingMean + b.NotRespondingMean) * b.Ticks;
    fewest = fewest < 0 ? b.RespondingMin : std::min(fewest, b.RespondingMin);
    // A negative answer time means none is known. Such ticks stay out of the divisor too, or they
    // would pull the average down.
    if (b.AnswerMs >= 0) {
      answerSum += double(b.AnswerMs) * b.Ticks;
      answered += b.Ticks;
    }
  }
  for (const TClusterBucket& b : FData.Jobs) jobs += b.JobsDone;
  if (fewest < 0) return tr("过去 %1: 没有记录").arg(SpanText());
  // Ticks can be recorded with no client listed; the share is then given as 0 instead of dividing
  // by zero.
  QString text = tr("过去 %1: 平均 %2% 响应, 最少 %3 个")
                     .arg(SpanText())
                     .arg(listed > 0 ? std::lround(100.0 * responding / listed) : 0)
                     .arg(fewest);
  if (answered > 0) text += tr(", 应答约 %1 ms").arg(std::lround(answerSum / double(answered)));
  return text + tr(", 完成 %1 个作业").arg(jobs);
}

QString THistoryOverview::TextAt(int64_t ATime) const {
  const QString when = QDateTime::fromMSecsSinceEpoch(ATime).toString(
      FZoom == zmWeek ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm"));
  // Before the first read this width is 0, so BucketAt finds nothing and the text says there is no
  // record.
  const TClusterBucket* line =
      BucketAt(FData.Lines, FData.From, (FData.To - FData.From) / kOverviewPoints, ATime);
  if (!line || line->Ticks == 0) return tr("%1 没有记录").arg(when);
  QString text = tr("%1 响应 %2, 无响应 %3")
                     .arg(when)
                     .arg(std::lround(line->RespondingMean))
                     .arg(std::lround(line->NotRespondingMean));
  if (line->Dropped > 0) text += tr(", 掉线 %1").arg(line->Dropped);
  if (line->AnswerMs >= 0) text += tr(", 应答 %1 ms").arg(line->AnswerMs);
  // Looked up separately because bars and line buckets differ in width. In the day zoom, 18 hours
  // in is line bucket 180 but bar 108.
  if (const TClusterBucket* bar = BucketAt(FData.Jobs, FData.From, FData.JobBucketMs, ATime))
    text += tr("; 此 %1 分钟完成 %2 个作业").arg(FData.JobBucketMs / 60000).arg(bar->JobsDone);
  return text;
}

QString THistoryOverview::PointerLine() const { return FPointer->text(); }

void THistoryOverview::ShowPointer(int64_t ATime) {
  FPointer->setText(ATime > 0 ? TextAt(ATime) : QString());
  // A screen reader names the line by its accessible name and reads the text as its description.
  FPointer->setAccessibleDescription(FPointer->text());
}

void THistoryOverview::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // Showing starts the timer but does not read; the first refresh comes a minute later.
  FRefresh.start();
}

void THistoryOverview::hideEvent(QHideEvent* AEvent) {
  FRefresh.stop();
  QWidget::hideEvent(AEvent);
}

THistoryOverviewChart::THistoryOverviewChart(THistoryOverview& AOverview)
    : QWidget(&AOverview), FOverview(AOverview) {
  setObjectName(QStringLiteral("chtOverview"));
  setAccessibleName(THistoryOverview::tr("集群历史"));
  // Without tracking, Qt sends move events only while a button is held.
  setMouseTracking(true);
  setMinimumSize(320, 160);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize THistoryOverviewChart::sizeHint() const {
  // Device-independent pixels: Qt scales them on a HiDPI screen.
  return {720, 320};
}

// The area all three rows share; painting and TimeAt both start from it, so pointer and picture
// agree. The left margin fits a five-digit time in ms, the bottom one the time labels.
QRectF THistoryOverviewChart::Plot() const {
  const double label = fontMetrics().height();
  return QRectF(rect()).adjusted(fontMetrics().horizontalAdvance(QStringLiteral("00000 ms")), 2, -8,
                                 -label - 4);
}

// The divisor is at least 1 because From equals To before the first read. Times outside the span
// are not clamped and land outside the plot.
double THistoryOverviewChart::XOf(int64_t ATime) const {
  const TOverviewData& d = FOverview.FData;
  const QRectF plot = Plot();
  return plot.left() +
         plot.width() * double(ATime - d.From) / double(std::max<int64_t>(1, d.To - d.From));
}

// The inverse of XOf, with positions in the margins clamped to the ends of the span. Before the
// first read it yields 0, which ShowPointer takes as no pointer.
int64_t THistoryOverviewChart::TimeAt(int AX) const {
  const TOverviewData& d = FOverview.FData;
  const QRectF plot = Plot();
  const double share = std::clamp((AX - plot.left()) / std::max(1.0, plot.width()), 0.0, 1.0);
  return d.From + int64_t(share * double(d.To - d.From));
}

void THistoryOverviewChart::paintEvent(QPaintEvent*) {
  const TOverviewData& d = FOverview.FData;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF plot = Plot();
  const QRectF counts(plot.left(), plot.top(), plot.width(), plot.height() * kCountShare);
  const QRectF answers(plot.left(), counts.bottom() + kRowGap, plot.width(),
                       plot.height() * kAnswerShare - kRowGap);
  const QRectF jobs(plot.left(), answers.bottom() + kRowGap, plot.width(),
                    plot.bottom() - answers.bottom() - kRowGap);
  const QColor text = palette().color(QPalette::Text);
  const QColor grid = palette().color(QPalette::Mid);
  for (const QRectF& row : {counts, answers, jobs})
    painter.fillRect(row, palette().color(QPalette::Base));
  painter.setPen(grid);
  for (const QRectF& row : {counts, answers, jobs}) painter.drawRect(row);
  // Without line buckets there is nothing to scale, so the message replaces rows, scales and time
  // labels.
  if (d.Lines.empty()) {
    painter.setPen(text);
    painter.drawText(plot, Qt::AlignCenter,
                     d.Error.isEmpty() ? THistoryOverview::tr("没有记录") : d.Error);
    return;
  }

  // The maxima start at 1 because they are divisors below.
  int32_t most = 1, slowest = 1;
  int64_t busiest = 1;
  for (const TClusterBucket& b : d.Lines) {
    // The two maxima may come from different ticks, so their sum can exceed the number of clients.
    // It is never less than the stacked means, which keeps the bars inside the row.
    most = std::max(most, b.RespondingMax + b.NotRespondingMax);
    slowest = std::max(slowest, b.AnswerMs);
  }
  for (const TClusterBucket& b : d.Jobs) busiest = std::max(busiest, b.JobsDone);

  const int64_t lineMs = (d.To - d.From) / THistoryOverview::kOverviewPoints;
  QPainterPath answerPath;
  std::vector<QPointF> alone;  // answer times with no known neighbour: a line shows none
  bool drawing = false;
  for (const TClusterBucket& b : d.Lines) {
    // At least half a pixel wide, so that a bucket does not vanish in a narrow chart.
    const double x0 = XOf(b.Start), x1 = std::max(XOf(b.Start + lineMs), x0 + 0.5);
    if (b.Ticks == 0) {
      drawing = false;
      continue;
    }
    const double up = counts.height() * b.RespondingMean / most;
    const double down = counts.height() * b.NotRespondingMean / most;
    // Green stands on the bottom of the row and red on top of it. With a height of 150, a scale of
    // 3, one client responding and two not, green takes the lower 50 and red the 100 above.
    painter.fillRect(QRectF(x0, counts.bottom() - up, x1 - x0, up), kResponding);
    painter.fillRect(QRectF(x0, counts.bottom() - up - down, x1 - x0, down), kNotResponding);
    // Painted after the bars so that the mark stays visible on a full stack.
    if (b.Dropped > 0) painter.fillRect(QRectF(x0, counts.top(), x1 - x0, 3), kDropped);
    if (b.AnswerMs < 0) {
      drawing = false;
      continue;
    }
    const QPointF point((x0 + x1) / 2, answers.bottom() - answers.height() * b.AnswerMs / slowest);
    if (drawing) {
      answerPath.lineTo(point);
      // Once lineTo has run, the element before last is the previous point. If that one was noted
      // as alone, it now has a neighbour and is taken off. For points A and B, a gap, then C, A is
      // removed when B arrives and C remains to be drawn as a dot.
      if (!alone.empty() && alone.back() == answerPath.elementAt(answerPath.elementCount() - 2))
        alone.pop_back();
    } else {
      answerPath.moveTo(point);
      alone.push_back(point);
    }
    drawing = true;
  }
  painter.setPen(QPen(text, 1.2));
  painter.drawPath(answerPath);
  // Set after the path is drawn, because a brush would fill the area under the line; the dots do
  // need it.
  painter.setBrush(text);
  for (const QPointF& point : alone) painter.drawEllipse(point, 1.5, 1.5);
  painter.setBrush(Qt::NoBrush);
  const QColor bar = palette().color(QPalette::Highlight);
  for (const TClusterBucket& b : d.Jobs) {
    const double x0 = XOf(b.Start), x1 = XOf(b.Start + d.JobBucketMs);
    const double height = jobs.height() * double(b.JobsDone) / double(busiest);
    // One pixel narrower than its slot to part neighbouring bars, but never under one pixel.
    painter.fillRect(QRectF(x0 + 0.5, jobs.bottom() - height, std::max(1.0, x1 - x0 - 1), height),
                     bar);
  }

  // The scale of each row at its top left, the row's name inside it, times along the bottom.
  painter.setPen(text);
  const double margin = plot.left() - 4;
  const auto scale = [&](const QRectF& ARow, const QString& AValue, const QString& AName) {
    painter.drawText(QRectF(0, ARow.top(), margin, fontMetrics().height()),
                     Qt::AlignRight | Qt::AlignTop, AValue);
    painter.drawText(ARow.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop, AName);
  };
  scale(counts, QString::number(most), THistoryOverview::tr("客户端: 响应 / 无响应"));
  scale(answers, QStringLiteral("%1 ms").arg(slowest), THistoryOverview::tr("应答时间"));
  scale(jobs, QString::number(busiest),
        THistoryOverview::tr("每 %1 分钟完成的作业").arg(d.JobBucketMs / 60000));
  const QString format = FOverview.FZoom == THistoryOverview::zmWeek ? QStringLiteral("MM-dd")
                                                                     : QStringLiteral("HH:mm");
  for (int i = 0; i <= 4; ++i) {
    // Five times, a quarter of the span apart: every 6 hours in the day zoom, every 42 hours in
    // the week zoom.
    const int64_t time = d.From + (d.To - d.From) * i / 4;
    const double x = XOf(time);
    const QString label = QDateTime::fromMSecsSinceEpoch(time).toString(format);
    const double width = fontMetrics().horizontalAdvance(label);
    // Each label is centred on its time, then pushed inwards where it would run past the widget's
    // edge, as the last one can with a right margin of 8.
    painter.drawText(
        QPointF(std::clamp(x - width / 2, 0.0, double(this->width()) - width), height() - 4),
        label);
  }
  // In the margins, and at -1 after the mouse has left, no pointer line is drawn.
  if (FPointerX >= plot.left() && FPointerX <= plot.right()) {
    painter.setPen(QPen(text, 1, Qt::DashLine));
    painter.drawLine(QPointF(FPointerX, plot.top()), QPointF(FPointerX, plot.bottom()));
  }
}

void THistoryOverviewChart::mouseMoveEvent(QMouseEvent* AEvent) {
  FPointerX = int(AEvent->position().x());
  const int64_t time = TimeAt(FPointerX);
  // The line below the chart tells it; a tooltip would hide the chart under the pointer.
  FOverview.ShowPointer(time);
  update();
}

void THistoryOverviewChart::leaveEvent(QEvent* AEvent) {
  // Reset along with the text, since the next repaint would otherwise draw the dashed line again.
  FPointerX = -1;
  FOverview.ShowPointer(0);
  update();
  QWidget::leaveEvent(AEvent);
}

}  // namespace tovrin
