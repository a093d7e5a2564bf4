/*
 * Turns roster snapshots and events into alert notices. Each tick first updates what all rules
 * share (the tick number, the clients dropped now, job progress), then takes the enabled rules in
 * order. A rule either re-evaluates its condition over the snapshot or follows events, and both
 * paths keep one track per client in that rule's hash. Back in Tick, active tracks that were
 * neither told nor silenced become firing alerts, while tracks that end become resolved ones if
 * they had been told.
 */
#include "alerts/AlertEngine.h"

#include <algorithm>
#include <cmath>

#include "roster/ClientWhere.h"

namespace tovrin {

namespace {

constexpr int kNamesShown = 10;

// These conditions are judged anew from the snapshot at each tick; the others start at an event.
// The list must match the cases in Holds, whose default is false: a condition added only here
// would never fire.
bool IsLevel(TAlertCondition ACondition) {
  return ACondition == TAlertCondition::NotResponding ||
         ACondition == TAlertCondition::QueueLength || ACondition == TAlertCondition::ClockSkew ||
         ACondition == TAlertCondition::Stalled;
}

QString ClientName(const TClientRecord& AClient) {
  return AClient.Info ? AClient.Info->Name()
                      : QStringLiteral("%1:%2").arg(AClient.Address.IP).arg(AClient.Address.Port);
}

QString WhatHappened(TAlertCondition ACondition) {
  switch (ACondition) {
    case TAlertCondition::NotResponding:
      return QStringLiteral("无响应");
    case TAlertCondition::Dropped:
      return QStringLiteral("已掉线");
    case TAlertCondition::Stalled:
      return QStringLiteral("作业停滞");
    case TAlertCondition::QueueLength:
      return QStringLiteral("队列过长");
    case TAlertCondition::KeyChanged:
      return QStringLiteral("密钥已更换");
    case TAlertCondition::ClockSkew:
      return QStringLiteral("时钟偏差过大");
    case TAlertCondition::Joined:
      return QStringLiteral("已加入");
  }
  return {};
}

}  // namespace

QString TAlertNotice::Text() const {
  QStringList names;
  for (const TAlert& alert : Alerts) {
    // Reached with an eleventh name: the mark goes onto the tenth and the loop stops. Exactly ten
    // names get no mark.
    if (names.size() == kNamesShown) {
      names.last() += QStringLiteral(" …");
      break;
    }
    names << alert.Name;
  }
  const QString what = State == nsFiring
                           ? WhatHappened(Condition)
                           : QStringLiteral("已恢复 (%1)").arg(WhatHappened(Condition));
  // The count covers all clients, also those not named. The last two values go in through one
  // arg() call, so a "%1" inside a client's name is not taken for a placeholder.
  return QStringLiteral("%1 个客户端%2: %3")
      .arg(Alerts.size())
      .arg(what, names.join(QStringLiteral(", ")));
}

QString TAlertNotice::StateName() const {
  return State == nsFiring ? QStringLiteral("firing") : QStringLiteral("resolved");
}

// FTracks takes its size from FRules because ARules has been moved from by then, which relies on
// FRules being declared before FTracks. Both are indexed alike from here on.
TAlertEngine::TAlertEngine(TAlertRuleSet ARules, TSilenced ASilenced)
    : FRules(std::move(ARules)), FSilenced(std::move(ASilenced)), FTracks(FRules.Rules.size()) {}

// Name pattern and where expression must both match; one that is absent matches everything. A
// client without Info fails any name pattern.
bool TAlertEngine::Selects(const TAlertRule& ARule, const TClientView& AView) const {
  if (ARule.NamePattern && !(AView.Info && ARule.NamePattern->match(AView.Info->Name()).hasMatch()))
    return false;
  return !ARule.Where || ClientMatches(*ARule.Where, AView);
}

bool TAlertEngine::Holds(const TAlertRule& ARule, const TClientRecord& AClient,
                         const TAlertTick& ATick) const {
  switch (ARule.Condition) {
    case TAlertCondition::NotResponding:
      return AClient.State == TClientStatus::csNotResponding;
    case TAlertCondition::QueueLength:
      // Strictly greater: with a threshold of 100, a queue of 100 is still fine and 101 holds.
      return AClient.Info && AClient.Info->JobQueueLength() > ARule.Threshold;
    case TAlertCondition::ClockSkew: {
      // Fast and slow clocks count alike. A client whose skew was not measured does not hold, so a
      // missing measurement ends its alert.
      const auto skew = ATick.ClockSkewSeconds.constFind(AClient.Address);
      return skew != ATick.ClockSkewSeconds.constEnd() && std::abs(*skew) > ARule.Threshold;
    }
    case TAlertCondition::Stalled: {
      // A client that stops responding is no longer stalled, which ends its stalled alert.
      if (AClient.State != TClientStatus::csResponding) return false;
      // Needs FollowProgress to have run for this tick. With 15 minutes the condition holds from
      // 900000 ms after the last change; a client without a current job never stalls.
      const auto progress = FProgress.constFind(AClient.Address);
      return progress != FProgress.constEnd() && !progress->Job.isEmpty() &&
             ATick.NowMs - progress->SinceMs >= int64_t(ARule.Minutes) * 60000;
    }
    default:
      return false;
  }
}

void TAlertEngine::FollowProgress(const TAlertTick& ATick) {
  for (const TClientRecord& client : ATick.Clients) {
    if (!client.Info) continue;
    TProgress& progress = FProgress[client.Address];
    progress.SeenTick = FTickCount;
    const TClientInfo& info = *client.Info;
    // SinceMs 0 marks an entry just created by the look-up. Without that test a new client whose
    // values equal the defaults would never get a start time.
    if (progress.SinceMs != 0 && progress.Position == info.CurrentJobPos() &&
        progress.Done == info.NrJobsDone() && progress.Job == info.CurrentJob())
      continue;
    progress = {info.CurrentJob(), info.CurrentJobPos(), info.NrJobsDone(), ATick.NowMs,
                FTickCount};
  }
  // Sweeps only when there are more entries than listed clients, so the extra pass is skipped as
  // long as the map has not outgrown the list.
  if (FProgress.size() > qsizetype(ATick.Clients.size()))
    FProgress.removeIf(
        [this](const auto& AEntry) { return AEntry.value().SeenTick != FTickCount; });
}

TAlert TAlertEngine::AlertOf(const TAlertRule& ARule, const TTrack& ATrack) const {
  return {ARule.Name,     ARule.Condition, ATrack.Client.Address, ClientName(ATrack.Client),
          ATrack.SinceMs, ATrack.Silenced};
}

void TAlertEngine::FollowLevel(const TAlertRule& ARule, QHash<TClientAddress, TTrack>& ATracks,
                               const TAlertTick& ATick, std::vector<TAlert>& AResolved) {
  // Stalled has its waiting time in minutes already, so one tick that holds is enough.
  const int32_t ticks = ARule.Condition == TAlertCondition::Stalled ? 1 : ARule.Ticks;
  for (const TClientRecord& client : ATick.Clients) {
    // A client that no longer matches the selection ends its alert just like one whose condition
    // has passed.
    const bool held = Holds(ARule, client, ATick) && Selects(ARule, client.View());
    auto track = ATracks.find(client.Address);
    if (!held) {
      if (track == ATracks.end()) continue;
      if (track->Told) AResolved.push_back(AlertOf(ARule, *track));
      // Erasing also forgets HeldTicks, so the ticks must be in a row: with ticks = 3, the
      // sequence held, held, not held, held leaves the count at 1.
      ATracks.erase(track);
      continue;
    }
    if (track == ATracks.end()) track = ATracks.insert(client.Address, TTrack{});
    track->Client = client;
    track->SeenTick = FTickCount;
    // With ticks = 2 the first held tick counts to 1 and the second fires. SinceMs is the time of
    // firing, not of the first held tick. Once active, the count stands still.
    if (!track->Active && ++track->HeldTicks >= ticks) {
      track->Active = true;
      track->SinceMs = ATick.NowMs;
    }
  }
  // Clients that left the list: a drop ends their alerts silently, the drop alert tells it.
  for (auto track = ATracks.begin(); track != ATracks.end();) {
    // Listed clients were either stamped or erased above, so an older stamp means the client left
    // the list.
    if (track->SeenTick == FTickCount) {
      ++track;
      continue;
    }
    if (track->Told && !FDroppedNow.contains(track.key()))
      AResolved.push_back(AlertOf(ARule, *track));
    track = ATracks.erase(track);
  }
}

void TAlertEngine::FollowEvents(const TAlertRule& ARule, QHash<TClientAddress, TTrack>& ATracks,
                                const TAlertTick& ATick, std::vector<TAlert>& AFiring,
                                std::vector<TAlert>& AResolved) {
  const auto resolve = [&](auto track, bool ATell) {
    if (ATell && track->Told) AResolved.push_back(AlertOf(ARule, *track));
    return ATracks.erase(track);
  };
  for (const TAlertEvent& event : ATick.Events) {
    const TClientAddress& address = event.Client.Address;
    // Events are taken in order. A drop and a rejoin within one tick cancel out: the track is
    // erased before it was told, so no notice comes of it.
    if (event.Kind == TAlertEvent::aeJoined && ARule.Condition == TAlertCondition::Dropped)
      if (const auto track = ATracks.find(address); track != ATracks.end()) resolve(track, true);
    const bool fires =
        (event.Kind == TAlertEvent::aeJoined && ARule.Condition == TAlertCondition::Joined) ||
        (event.Kind == TAlertEvent::aeKeyChanged &&
         ARule.Condition == TAlertCondition::KeyChanged) ||
        (event.Kind == TAlertEvent::aeDropped && ARule.Condition == TAlertCondition::Dropped &&
         event.Reason != drShareDirSwitched);
    if (!fires || !Selects(ARule, event.Client.View())) continue;
    // The values follow the field order of TTrack: held once, seen now, active, not told, not
    // silenced, since now. Tick does the telling.
    TTrack track{event.Client, 1, FTickCount, true, false, false, ATick.NowMs};
    // A join has nothing to resolve, so it goes straight to AFiring and leaves no track. A
    // silenced join is therefore never told later.
    if (ARule.Condition == TAlertCondition::Joined) {
      track.Silenced = FSilenced && FSilenced(event.Client.View(), ATick.NowMs);
      if (!track.Silenced) AFiring.push_back(AlertOf(ARule, track));
      continue;
    }
    // A repeated event keeps the existing track with its SinceMs and Told, so a standing alert is
    // not announced twice.
    if (!ATracks.contains(address)) ATracks.insert(address, std::move(track));
  }
  if (ATracks.isEmpty()) return;
  if (ARule.Condition == TAlertCondition::Dropped) {
    // The hours may be a fraction: 0.5 gives 1800000 ms.
    const int64_t limitMs = int64_t(FRules.Settings.ResolveDroppedAfterHours * 3600000.0);
    for (auto track = ATracks.begin(); track != ATracks.end();)
      track = ATick.NowMs - track->SinceMs >= limitMs ? resolve(track, true) : std::next(track);
  } else if (ARule.Condition == TAlertCondition::KeyChanged) {
    for (const TClientRecord& client : ATick.Clients)
      if (auto track = ATracks.find(client.Address); track != ATracks.end()) {
        // Stamped before the resolve, which erases the track. Tracks left without a stamp belong
        // to clients no longer listed and end in the loop below, silently if they dropped in this
        // tick.
        track->SeenTick = FTickCount;
        if (client.Verified) resolve(track, true);
      }
    for (auto track = ATracks.begin(); track != ATracks.end();)
      track = track->SeenTick == FTickCount ? std::next(track)
                                            : resolve(track, !FDroppedNow.contains(track.key()));
  }
}

std::vector<TAlertNotice> TAlertEngine::Tick(const TAlertTick& ATick) {
  // The order matters: SeenTick stamps are compared with this number, and the rules below consult
  // the complete set of drops, whatever their reason.
  ++FTickCount;
  FDroppedNow.clear();
  for (const TAlertEvent& event : ATick.Events)
    if (event.Kind == TAlertEvent::aeDropped) FDroppedNow.insert(event.Client.Address);
  const bool stalled = std::any_of(
      FRules.Rules.begin(), FRules.Rules.end(),
      [](const TAlertRule& r) { return r.Enabled && r.Condition == TAlertCondition::Stalled; });
  if (stalled) FollowProgress(ATick);

  std::vector<TAlertNotice> notices;
  for (size_t i = 0; i < FRules.Rules.size(); ++i) {
    const TAlertRule& rule = FRules.Rules[i];
    if (!rule.Enabled) continue;
    QHash<TClientAddress, TTrack>& tracks = FTracks[i];
    std::vector<TAlert> firing, resolved;
    if (IsLevel(rule.Condition))
      FollowLevel(rule, tracks, ATick, resolved);
    else
      FollowEvents(rule, tracks, ATick, firing, resolved);
    // The silence is asked again at each tick, so an alert that fired under it is told at the
    // first tick without it. Told is set once and keeps later ticks quiet.
    for (TTrack& track : tracks) {
      if (!track.Active) continue;
      track.Silenced = FSilenced && FSilenced(track.Client.View(), ATick.NowMs);
      if (track.Told || track.Silenced) continue;
      track.Told = true;
      firing.push_back(AlertOf(rule, track));
    }
    for (auto* alerts : {&firing, &resolved}) {
      if (alerts->empty()) continue;
      // The hash gives tracks in no fixed order; sorting makes the text and the first client
      // repeatable. The order is textual: "lab-10" comes before "lab-2".
      std::sort(alerts->begin(), alerts->end(),
                [](const TAlert& a, const TAlert& b) { return a.Name < b.Name; });
      notices.push_back({rule.Name, rule.Condition,
                         alerts == &firing ? TAlertNotice::nsFiring : TAlertNotice::nsResolved,
                         std::move(*alerts)});
    }
  }
  return notices;
}

// Needs no check for Enabled: Tick skips disabled rules, so their tracks stay empty.
std::vector<TAlert> TAlertEngine::Active() const {
  std::vector<TAlert> active;
  for (size_t i = 0; i < FRules.Rules.size(); ++i)
    for (const TTrack& track : FTracks[i])
      if (track.Active) active.push_back(AlertOf(FRules.Rules[i], track));
  return active;
}

std::vector<std::pair<QString, int32_t>> TAlertEngine::ActiveCounts() const {
  std::vector<std::pair<QString, int32_t>> counts;
  for (size_t i = 0; i < FRules.Rules.size(); ++i) {
    if (!FRules.Rules[i].Enabled) continue;
    const auto active = std::count_if(FTracks[i].begin(), FTracks[i].end(),
                                      [](const TTrack& t) { return t.Active; });
    counts.emplace_back(FRules.Rules[i].Name, int32_t(active));
  }
  return counts;
}

}  // namespace tovrin
