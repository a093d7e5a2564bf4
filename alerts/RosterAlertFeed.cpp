#include "alerts/RosterAlertFeed.h"

namespace tovrin {

void TRosterAlertFeed::OnRosterEvent(const TRosterEvent& AEvent) {
  if (!AEvent.Client) return;
  TAlertEvent event;
  if (AEvent.Kind == TRosterEvent::reJoined)
    event.Kind = TAlertEvent::aeJoined;
  else if (AEvent.Kind == TRosterEvent::reDropped)
    event.Kind = TAlertEvent::aeDropped;
  else
    return;
  event.Reason = AEvent.Reason;
  event.Client.Address = AEvent.Client->Address();
  event.Client.State = TClientStatus::csResponding;
  event.Client.Info = AEvent.Client->Clone();
  event.Client.Verified = FVerified.value(event.Client.Address);
  FEvents.push_back(std::move(event));
}

TAlertTick TRosterAlertFeed::TakeTick(const TRoster& ARoster, int64_t ANowMs) {
  TAlertTick tick;
  tick.NowMs = ANowMs;
  const int32_t count = ARoster.ClientList().Count();
  tick.Clients.reserve(size_t(count));
  QHash<TClientAddress, bool> verified;
  verified.reserve(count);
  for (int32_t row = 0; row < count; ++row) {
    TClientRecord record = ListedRecord(ARoster, row);
    if (!record.Verified && FVerified.value(record.Address))
      FEvents.push_back({TAlertEvent::aeKeyChanged, record, drNoAnswer});
    verified.insert(record.Address, record.Verified);
    tick.Clients.push_back(std::move(record));
  }
  FVerified = std::move(verified);
  tick.Events = std::move(FEvents);
  FEvents.clear();
  return tick;
}

}  // namespace tovrin
