/*
 * Roster events are queued as they arrive and handed over once a tick, beside a snapshot of the
 * listed clients. OnRosterEvent clones the client out of the event, and TakeTick empties the
 * queue, so an event reaches one tick at most.
 */
#include "alerts/RosterAlertFeed.h"

#include <QSet>

namespace tovrin {

void TRosterAlertFeed::OnRosterEvent(const TRosterEvent& AEvent) {
  if (!AEvent.Client) return;
  TAlertEvent event;
  switch (AEvent.Kind) {
    case TRosterEvent::reJoined:
      event.Kind = TAlertEvent::aeJoined;
      break;
    case TRosterEvent::reDropped:
      event.Kind = TAlertEvent::aeDropped;
      break;
    case TRosterEvent::reKeyChanged:
      event.Kind = TAlertEvent::aeKeyChanged;
      break;
    default:
      return;
  }
  event.Reason = AEvent.Reason;
  event.Client.Address = AEvent.Client->Address();
  event.Client.State = TClientStatus::csResponding;
  event.Client.Info = AEvent.Client->Clone();
  FEvents.push_back(std::move(event));
}

TAlertTick TRosterAlertFeed::TakeTick(const TRoster& ARoster, int64_t ANowMs) {
  TAlertTick tick;
  tick.NowMs = ANowMs;
  const int32_t count = ARoster.ClientList().Count();
  tick.Clients.reserve(size_t(count));
  for (int32_t row = 0; row < count; ++row) tick.Clients.push_back(ListedRecord(ARoster, row));
  QSet<TClientAddress> keyChanged;
  for (TAlertEvent& event : FEvents) {
    if (event.Kind != TAlertEvent::aeKeyChanged) {
      tick.Events.push_back(std::move(event));
      continue;
    }
    // Every refused answer tells it again: one event a tick, and only for a listed client.
    const TClientAddress& address = event.Client.Address;
    const int32_t row = ARoster.ClientList().ClientIndex(address.IP, address.Port);
    // A negative row means the client is not listed now. Three key changes of one listed address
    // thus leave one event in the tick.
    if (row < 0 || keyChanged.contains(address)) continue;
    keyChanged.insert(address);
    // Takes the same kind of record as the snapshot holds. address refers into event.Client, so it
    // has to be used before this assignment.
    event.Client = ListedRecord(ARoster, row);
    tick.Events.push_back(std::move(event));
  }
  FEvents.clear();
  return tick;
}

}  // namespace tovrin
