#pragma once
// TLogPane: the console's log below its command panel. It shows what TLogFeed writes in a
// read-only text that keeps the last kMaxLines lines (the oldest go first), can be selected and
// copied, and is searched with Ctrl+F: a find bar with the next and previous match (Enter,
// Shift+Enter, F3) that Escape closes. A choice above the text shows all lines or those of one
// kind (commands, clients, network); the last kCommandLines command lines are kept apart, so
// that a flood of other lines never pushes them out.

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <optional>
#include <utility>

#include "app/LogFeed.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace tovrin {

class TLogPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = 5000;
  static constexpr int kCommandLines = 1000;
  // How often the minutes of the network's summaries are looked at.
  static constexpr int kFlushIntervalMs = 1000;

  explicit TLogPane(QWidget* parent = nullptr, TLogFeedOptions AFeedOptions = {});

  void Add(const TRosterEvent& AEvent);
  void AddNote(const QString& AText, TLogKind AKind = lkNote);
  // Shows all lines (nothing) or those of one kind.
  void ShowKind(std::optional<TLogKind> AKind);
  // Shows the find bar and puts the focus into its field.
  void OpenFind();
  // Selects the next match of the find field's text after the cursor (or before it, backwards),
  // wrapping around; false when there is none.
  bool FindNext(bool ABackwards = false);

  // The lines kept, those still to be written included, that hold `AText` (exactly as given).
  QStringList LinesWith(const QString& AText);
  // The text, with the lines that are still to be written in it.
  QPlainTextEdit& Text();
  TLogFeed& Feed() { return FFeed; }

 private:
  void Append(const QString& ALine, TLogKind AKind);
  bool Shows(TLogKind AKind) const { return !FKind || *FKind == AKind; }
  void WritePending();
  void EndBurstLater();

  QPlainTextEdit* mmLog = nullptr;
  QWidget* pnlFind = nullptr;
  QLineEdit* edFind = nullptr;
  TLogFeed FFeed;
  QTimer FSummaryTimer;
  QStringList FPending;                             // lines not yet in the text
  std::deque<std::pair<TLogKind, QString>> FLines;  // the last kMaxLines of every kind
  std::deque<QString> FCommands;                    // the last kCommandLines command lines
  size_t FCommandsKept = 0;                         // command lines among FLines
  std::optional<TLogKind> FKind;                    // shown; none: all
  QComboBox* cbKind = nullptr;
  bool FBurstEndPosted = false;
};

}  // namespace tovrin
