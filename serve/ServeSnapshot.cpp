/*
 * Copies the roster's client list, counters and connection figures into one fresh snapshot, and
 * works out from such a copy how long ago a client answered. TakeSnapshot leaves Alerts null; its
 * result is not yet const, so that field can still be set.
 */
#include "serve/ServeSnapshot.h"

#include <algorithm>
#include <cmath>

#include "roster/Roster.h"

namespace tovrin {

std::shared_ptr<TServeSnapshot> TakeSnapshot(const TRoster& ARoster,
                                             const TPendingCommands* APending) {
  auto snapshot = std::make_shared<TServeSnapshot>();
  snapshot->Taken = ARoster.CurrentTime();
  const int32_t count = ARoster.ClientList().Count();
  snapshot->Clients.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    TClientRecord& client = snapshot->Clients.emplace_back(ListedRecord(ARoster, i));
    if (const TPendingCommand* pending = APending ? APending->PendingFor(client.Address) : nullptr)
      client.Pending = *pending;
  }
  snapshot->Counters = ARoster.Counters();
  const TUDPReceiveCounters received = ARoster.Connection().ReceiveCounters();
  snapshot->DamagedDatagrams = received.Undecodable + received.Empty;
  snapshot->SendQueueLength = ARoster.Connection().SendQueueCount();
  return snapshot;
}

double LastAnswerAge(double ATaken, const TClientRecord& AClient) {
  // A LastAnswer of 0 counts as no answer. Taken at 45000.5 with a last answer at 45000.49, 0.01
  // days give 864.0 seconds.
  if (!AClient.Answers || AClient.Answers->LastAnswer == 0) return 0;
  // To the millisecond: the clock's days carry no finer truth, only rounding noise.
  return std::max(0.0, std::round((ATaken - AClient.Answers->LastAnswer) * 86400000.0) / 1000.0);
}

}  // namespace tovrin
