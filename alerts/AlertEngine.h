#pragma once
// TAlertEngine: the rules of alerts.conf over the roster, one tick at a time.
//
// The owner feeds it once per tick (after the roster's tick) with a snapshot of the clients and
// the roster's events since the last tick; it keeps per rule and client whether the condition
// holds and since when, and returns what changed as notices:
// - a level condition (not_responding, queue_length, clock_skew) fires once it held for the
//   rule's ticks in a row, stalled once a client's job made no progress for its minutes;
//   dropped, key_changed and joined fire at their event;
// - an alert resolves, with one notice, when its condition no longer holds; dropped when the
//   client is listed again or after ResolveDroppedAfterHours; key_changed when the client's
//   answer is verified again or it leaves; joined at once, without a notice;
// - one cause, one alert: a client's drop ends its other alerts without a "resolved" notice;
// - what fires (or resolves) in one tick for one rule is one notice naming all its clients;
// - a silenced client's alert is active but not told; told at the first tick without the silence
//   while it still holds; its resolution is told only when its firing was.
// No disk, no bus, no process: actions are TAlertActions' business. Roster thread only; costs
// one pass over the snapshot per rule, with one hash look-up per client.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "alerts/AlertRules.h"
#include "cluster/ClientAddress.h"
#include "roster/ClientRecord.h"
#include "roster/RosterEvents.h"

namespace tovrin {

// What the roster told during the tick, by client.
struct TAlertEvent {
  enum TKind { aeJoined, aeDropped, aeKeyChanged };
  TKind Kind = aeJoined;
  TClientRecord Client;             // as the roster last knew it
  TDropReason Reason = drNoAnswer;  // aeDropped; drShareDirSwitched raises no alert
};

struct TAlertTick {
  int64_t NowMs = 0;                   // milliseconds since the epoch
  std::vector<TClientRecord> Clients;  // every listed client
  std::vector<TAlertEvent> Events;
  QHash<TClientAddress, double> ClockSkewSeconds;  // where measured
};

struct TAlert {
  QString Rule;
  TAlertCondition Condition = TAlertCondition::Dropped;
  TClientAddress Address;
  QString Name;
  int64_t SinceMs = 0;  // when it fired
  bool Silenced = false;
};

struct TAlertNotice {
  enum TState { nsFiring, nsResolved };
  QString Rule;
  TAlertCondition Condition = TAlertCondition::Dropped;
  TState State = nsFiring;
  std::vector<TAlert> Alerts;  // the clients, in the order the snapshot and events gave them

  // "50 个客户端已掉线: a, b, c …" (at most ten names), or its resolved form.
  QString Text() const;
  QString StateName() const;  // "firing", "resolved"
};

// Whether a client is silenced now.
using TSilenced = std::function<bool(const TClientView&, int64_t ANowMs)>;

class TAlertEngine {
 public:
  explicit TAlertEngine(TAlertRuleSet ARules, TSilenced ASilenced = {});

  // Takes one tick; returns its notices, grouped by rule (in the rules' order) and state.
  std::vector<TAlertNotice> Tick(const TAlertTick& ATick);

  // The alerts active now (silenced ones included), by rule in the rules' order.
  std::vector<TAlert> Active() const;
  // Per rule name, its active alerts (every enabled rule, 0 included).
  std::vector<std::pair<QString, int32_t>> ActiveCounts() const;
  const TAlertRuleSet& Rules() const { return FRules; }

 private:
  struct TTrack {
    TClientRecord Client;  // as last seen
    int32_t HeldTicks = 0;
    uint64_t SeenTick = 0;
    bool Active = false;
    bool Told = false;  // its firing was notified
    bool Silenced = false;
    int64_t SinceMs = 0;
  };
  struct TProgress {
    QString Job;
    int32_t Position = 0;
    int32_t Done = 0;
    int64_t SinceMs = 0;  // when it last moved on; 0: not seen yet
    uint64_t SeenTick = 0;
  };

  bool Selects(const TAlertRule& ARule, const TClientView& AView) const;
  bool Holds(const TAlertRule& ARule, const TClientRecord& AClient, const TAlertTick& ATick) const;
  void FollowProgress(const TAlertTick& ATick);
  void FollowLevel(const TAlertRule& ARule, QHash<TClientAddress, TTrack>& ATracks,
                   const TAlertTick& ATick, std::vector<TAlert>& AResolved);
  void FollowEvents(const TAlertRule& ARule, QHash<TClientAddress, TTrack>& ATracks,
                    const TAlertTick& ATick, std::vector<TAlert>& AFiring,
                    std::vector<TAlert>& AResolved);
  TAlert AlertOf(const TAlertRule& ARule, const TTrack& ATrack) const;

  TAlertRuleSet FRules;
  TSilenced FSilenced;
  std::vector<QHash<TClientAddress, TTrack>> FTracks;  // per rule
  QHash<TClientAddress, TProgress> FProgress;
  QSet<TClientAddress> FDroppedNow;  // dropped during the tick being taken
  uint64_t FTickCount = 0;
};

}  // namespace tovrin
