/*
 * Keeps the lines of a log feed and shows them as a filtered, searchable text. Add and AddNote
 * pass what happened to FFeed, whose callback is Append; Append stores the line in FLines, a
 * command line in FCommands as well, and queues it in FPending when the chosen kind lets it
 * through. Lines reach the text widget through WritePending, which runs when the event loop is
 * reached again, or earlier when Text, FindNext or ShowKind needs the text complete. ShowKind
 * rebuilds the text from the stored lines, so the widget is a view and not the store.
 */
#include "app/LogPane.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tovrin {

namespace {

QToolButton* FindButton(const QString& name, const QString& text, const QString& tip,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setToolTip(tip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// The feed's callback leads to Append, which uses members declared after FFeed, so it may be
// called only once the member initialisers are through.
TLogPane::TLogPane(QWidget* parent, TLogFeedOptions AFeedOptions)
    : QWidget(parent),
      FFeed([this](const QString& line, TLogKind kind) { Append(line, kind); },
            std::move(AFeedOptions)) {
  setObjectName(QStringLiteral("pnlLog"));
  mmLog = new QPlainTextEdit(this);
  mmLog->setObjectName(QStringLiteral("mmLog"));
  mmLog->setReadOnly(true);
  // Comes after setReadOnly, which replaces the interaction flags with a set of its own.
  mmLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  mmLog->setMaximumBlockCount(kMaxLines);
  mmLog->setUndoRedoEnabled(false);
  mmLog->setAccessibleName(tr("日志"));

  pnlFind = new QWidget(this);
  pnlFind->setObjectName(QStringLiteral("pnlFind"));
  edFind = new QLineEdit(pnlFind);
  edFind->setObjectName(QStringLiteral("edFind"));
  edFind->setPlaceholderText(tr("查找"));
  edFind->setClearButtonEnabled(true);
  auto* previous = FindButton(QStringLiteral("btnFindPrevious"), QStringLiteral("▲"),
                              tr("上一个 (Shift+Enter)"), pnlFind);
  auto* next =
      FindButton(QStringLiteral("btnFindNext"), QStringLiteral("▼"), tr("下一个 (Enter)"), pnlFind);
  auto* close = FindButton(QStringLiteral("btnFindClose"), QStringLiteral("✕"),
                           tr("关闭查找 (Esc)"), pnlFind);
  auto* findRow = new QHBoxLayout(pnlFind);
  findRow->setContentsMargins(0, 2, 0, 0);
  findRow->setSpacing(2);
  findRow->addWidget(new QLabel(tr("查找:"), pnlFind));
  findRow->addWidget(edFind, 1);
  findRow->addWidget(previous);
  findRow->addWidget(next);
  findRow->addWidget(close);
  pnlFind->hide();

  cbKind = new QComboBox(this);
  cbKind->setObjectName(QStringLiteral("cbLogKind"));
  cbKind->setAccessibleName(tr("日志类别"));
  cbKind->setToolTip(tr("显示的日志行"));
  cbKind->addItems({tr("全部"), tr("指令"), tr("客户端"), tr("网络")});
  // Entry 0, or -1 for no entry, means all kinds; the others are one ahead of the array, so entry
  // 2 gives kKinds[1], lkClient. The array must keep the order of the entries added above and of
  // the numbers in ShowKind.
  connect(cbKind, &QComboBox::currentIndexChanged, this, [this](int index) {
    static constexpr TLogKind kKinds[] = {lkCommand, lkClient, lkNetwork};
    ShowKind(index <= 0 ? std::nullopt : std::optional<TLogKind>(kKinds[index - 1]));
  });
  auto* kindRow = new QHBoxLayout;
  kindRow->setContentsMargins(0, 0, 0, 2);
  kindRow->addStretch(1);
  kindRow->addWidget(new QLabel(tr("显示:"), this));
  kindRow->addWidget(cbKind);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 0, 8, 6);
  column->setSpacing(0);
  column->addLayout(kindRow);
  column->addWidget(mmLog, 1);
  column->addWidget(pnlFind);

  auto* find = new QShortcut(QKeySequence::Find, this);
  // Limits the key to a focus inside the pane, so that other parts of the window can use Ctrl+F
  // for a search of their own.
  find->setContext(Qt::WidgetWithChildrenShortcut);
  connect(find, &QShortcut::activated, this, [this] { OpenFind(); });
  auto* again = new QShortcut(QKeySequence::FindNext, this);
  again->setContext(Qt::WidgetWithChildrenShortcut);
  connect(again, &QShortcut::activated, this, [this] { FindNext(); });
  auto* back = new QShortcut(QKeySequence::FindPrevious, this);
  back->setContext(Qt::WidgetWithChildrenShortcut);
  connect(back, &QShortcut::activated, this, [this] { FindNext(true); });
  // Taken as a shortcut, the key does not reach the field's returnPressed, which would search
  // forwards.
  auto* shiftEnter = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), edFind);
  shiftEnter->setContext(Qt::WidgetShortcut);
  connect(shiftEnter, &QShortcut::activated, this, [this] { FindNext(true); });
  // Works while the focus is in the find bar; the text then gets the focus, since the hidden field
  // cannot keep it.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), pnlFind);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    pnlFind->hide();
    mmLog->setFocus();
  });
  connect(edFind, &QLineEdit::returnPressed, this, [this] { FindNext(); });
  connect(next, &QToolButton::clicked, this, [this] { FindNext(); });
  connect(previous, &QToolButton::clicked, this, [this] { FindNext(true); });
  connect(close, &QToolButton::clicked, this, [this] { pnlFind->hide(); });

  // Runs as long as the pane exists, so a summary that falls due is written even when no further
  // event arrives.
  FSummaryTimer.setInterval(kFlushIntervalMs);
  connect(&FSummaryTimer, &QTimer::timeout, this, [this] { FFeed.Flush(); });
  FSummaryTimer.start();
}

void TLogPane::Add(const TRosterEvent& AEvent) {
  FFeed.Add(AEvent);
  EndBurstLater();
}

void TLogPane::AddNote(const QString& AText, TLogKind AKind) { FFeed.AddNote(AText, AKind); }

void TLogPane::ShowKind(std::optional<TLogKind> AKind) {
  FKind = AKind;
  const int index = !AKind ? 0 : *AKind == lkCommand ? 1 : *AKind == lkClient ? 2 : 3;
  // Moving the choice emits currentIndexChanged, which calls ShowKind again; there the index
  // already matches and the call runs through. The outer call then clears and fills once more, so
  // no line appears twice.
  if (cbKind->currentIndex() != index) cbKind->setCurrentIndex(index);
  mmLog->clear();
  // Nothing is lost here: what was queued is in the stored lines too and is picked from them
  // again.
  FPending.clear();
  // Commands come from their own list, which may still hold lines that FLines has already dropped.
  if (FKind == lkCommand) {
    for (const QString& line : FCommands) FPending.append(line);
  } else {
    for (const auto& [kind, line] : FLines)
      if (Shows(kind)) FPending.append(line);
  }
  WritePending();
}

void TLogPane::EndBurstLater() {
  // What comes in one go (a tick's drops, thousands of clients found by a scan) is written
  // together once it is over: the drops summed up, and the text laid out and scrolled once, not
  // once a line.
  if (FBurstEndPosted) return;
  FBurstEndPosted = true;
  // A zero timer fires when control is back in the event loop, after the current burst. With the
  // pane as its context it does not fire once the pane is destroyed.
  QTimer::singleShot(0, this, [this] {
    if (FFeed.HasPendingDrops()) FFeed.Flush();
    // Cleared only now: the lines of the summary belong to this burst.
    FBurstEndPosted = false;
    WritePending();
  });
}

// Stores first and filters afterwards, so that a line of a hidden kind is there when ShowKind asks
// for it later.
void TLogPane::Append(const QString& ALine, TLogKind AKind) {
  FLines.emplace_back(AKind, ALine);
  FCommandsKept += AKind == lkCommand ? 1 : 0;
  if (FLines.size() > size_t(kMaxLines)) {
    // Keeps FCommandsKept equal to the number of command lines in FLines: a command that enters
    // adds one, a command that leaves at the front takes one away. LinesWith relies on this count.
    FCommandsKept -= FLines.front().first == lkCommand ? 1 : 0;
    FLines.pop_front();
  }
  if (AKind == lkCommand) {
    FCommands.push_back(ALine);
    if (FCommands.size() > size_t(kCommandLines)) FCommands.pop_front();
  }
  if (!Shows(AKind)) return;
  FPending.append(ALine);
  // A queue longer than the text can hold would only be cut again when written, so its oldest line
  // goes now.
  if (FPending.size() > kMaxLines) FPending.removeFirst();
  EndBurstLater();
}

void TLogPane::WritePending() {
  if (FPending.isEmpty()) return;
  // Follows the end only when the reader is there, so that reading back is not disturbed.
  QScrollBar* bar = mmLog->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  // The oldest lines go first, in one cut: a text that drops its surplus itself walks it block
  // by block and lays each one out.
  QTextDocument& text = *mmLog->document();
  // An empty document still reports one block, so it is counted as 0 here.
  const int kept = text.isEmpty() ? 0 : text.blockCount();
  // With 4990 lines in the text and 30 queued the surplus is 4990 + 30 - 5000 = 20. With 100 and
  // 30 it is negative and nothing is cut. It cannot exceed what the text holds.
  const int surplus = std::min(kept, kept + int(FPending.size()) - kMaxLines);
  if (surplus > 0) {
    // Read before the cut, because removing text moves the bar.
    const int value = bar->value();
    QTextCursor cut(&text);
    // When everything goes there is no block after the surplus to end the selection at, so it runs
    // to the end of the text.
    if (surplus == kept)
      cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    else
      cut.setPosition(text.findBlockByNumber(surplus).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    // The position moves up by the number of blocks cut: 300 becomes 280 after a cut of 20, and a
    // position inside the cut becomes 0.
    if (!atEnd) bar->setValue(std::max(0, value - surplus));
  }
  // One append for the joined lines, so the text is laid out once; each line break starts a new
  // block.
  mmLog->appendPlainText(FPending.join(QLatin1Char('\n')));
  FPending.clear();
  if (atEnd) bar->setValue(bar->maximum());
}

QPlainTextEdit& TLogPane::Text() {
  WritePending();
  return *mmLog;
}

// The two lists overlap in the newest commands. With 10 lines in FCommands and 3 commands still in
// FLines, the first 7 exist in FCommands alone and are searched there; the rest are found in
// FLines, so no line is returned twice. When FLines holds more commands than FCommands, the
// difference is taken as 0.
QStringList TLogPane::LinesWith(const QString& AText) {
  QStringList lines;
  // The command lines that the others pushed out first, then every kept line in order.
  const size_t pushedOut = FCommands.size() - std::min(FCommands.size(), FCommandsKept);
  for (size_t i = 0; i < pushedOut; ++i)
    if (FCommands[i].contains(AText)) lines << FCommands[i];
  for (const auto& [kind, line] : FLines)
    if (line.contains(AText)) lines << line;
  return lines;
}

void TLogPane::OpenFind() {
  pnlFind->show();
  edFind->setFocus();
  edFind->selectAll();
}

bool TLogPane::FindNext(bool ABackwards) {
  // Queued lines are written first, or a match in them would be missed.
  WritePending();
  const QString text = edFind->text();
  if (text.isEmpty()) return false;
  const QTextDocument::FindFlags flags =
      ABackwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  // The search starts at the cursor and selects what it finds, so the next call goes on from that
  // match. Without a flag for it, case is ignored.
  if (mmLog->find(text, flags)) return true;
  // Around the end, from the other side.
  QTextCursor cursor = mmLog->textCursor();
  cursor.movePosition(ABackwards ? QTextCursor::End : QTextCursor::Start);
  mmLog->setTextCursor(cursor);
  // A single match that is already selected is found again here, so the result is still true.
  return mmLog->find(text, flags);
}

}  // namespace tovrin
