#pragma once
// TLogFeed: the lines of the console's log, made from the roster's events and the window's own
// notes. Each line starts with the time of day. Clients found, clients whose identity changed
// (job counters are not news), clients dropped and why, and every command sent get a line; the
// connection's lines pass, except the routine one per received message.
//
// Lines the network causes are limited: per kind (damaged datagrams, wrong senders, socket
// errors, failed sends, refused destinations, the connection's warnings, lines it held back) the
// first few of a minute are shown in full, and when the minute is over the rest are summed up
// per source
// ("N damaged datagrams from ADDRESS in the last minute"), the busiest sources by name and the
// others together, so that a flood costs a handful of lines. Drops that come together (a tick
// that drops many) become one line per reason at the next Flush. Texts from the network are
// escaped (PrintableNetworkText).
//
// Window thread only; the line callback must not call back into the feed.

#include <QCoreApplication>
#include <QString>
#include <QTime>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "net/RateLimiter.h"
#include "roster/RosterEvents.h"

namespace tovrin {

// What a line is about, for the pane's choice of lines.
enum TLogKind {
  lkCommand,  // a command sent
  lkClient,   // a client found, changed, not responding, responding again or dropped
  lkNetwork,  // the connection's lines and their summaries
  lkNote      // the window's own notes
};

struct TLogFeedOptions {
  TMillisecondClock Clock;           // the minutes of the summaries; empty: the steady clock
  std::function<QTime()> TimeOfDay;  // the stamps; empty: the local time
};

class TLogFeed {
  Q_DECLARE_TR_FUNCTIONS(TLogFeed)

 public:
  using TOnLine = std::function<void(const QString& line, TLogKind kind)>;

  static constexpr int64_t kSummaryWindowMs = 60000;
  static constexpr int kShownPerWindow = 3;  // lines of one kind shown in full per minute
  static constexpr int kSourcesNamed = 5;    // sources a summary names, the busiest first
  static constexpr int kSourcesTracked = 1024;
  static constexpr int kDropsNamed = 5;     // dropped clients of one reason listed one by one
  static constexpr int kTargetsNamed = 10;  // targets a command line names
  static constexpr int kParamShown = 160;   // characters of a parameter a command line shows

  // The kinds of network line that are summed up.
  enum TNetKind {
    nkDamaged,
    nkWrongSender,
    nkAddressMismatch,
    nkSocketError,
    nkSendError,
    nkRefused,
    nkWarning,  // the connection's own warnings (a full send queue), by their text
    nkHeldBack,
    nkKinds
  };

  explicit TLogFeed(TOnLine AOnLine, TLogFeedOptions AOptions = {});

  void Add(const TRosterEvent& AEvent);
  // A line of the window's own, stamped and written as it stands.
  void AddNote(const QString& AText, TLogKind AKind = lkNote);
  // Writes the drops collected since the last line, and the summaries of the minutes that are
  // over.
  void Flush();
  bool HasPendingDrops() const { return !FDrops.empty(); }

 private:
  struct TSourceCount {
    int64_t Count = 0;
    int64_t Shown = 0;
  };
  struct TWindow {
    bool Open = false;
    int64_t StartMs = 0;
    int Shown = 0;
    std::map<QString, TSourceCount> Sources;
  };
  struct TDrop {
    QString Client;  // name and address, escaped
    TDropReason Reason;
  };

  void Write(const QString& AText, TLogKind AKind);
  void AddConnectionLine(const QString& AText, TLogMsgType AType);
  void CountNetworkLine(TNetKind AKind, const QString& ASource, int64_t ACount,
                        const QString& ALine);
  void WriteDrops();
  void WriteDueSummaries(int64_t ANowMs);
  QString CommandLine(const TSentCommand& ACommand) const;

  TOnLine FOnLine;
  TLogFeedOptions FOptions;
  TWindow FWindows[nkKinds];
  std::vector<TDrop> FDrops;
};

// "NAME (IP:PORT)", the name escaped.
QString ClientLabel(const TClientInfo& AClient);

}  // namespace tovrin
