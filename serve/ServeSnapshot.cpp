#include "serve/ServeSnapshot.h"

#include <algorithm>
#include <cmath>

#include "roster/Roster.h"

namespace tovrin {

std::shared_ptr<const TServeSnapshot> TakeSnapshot(const TRoster& ARoster) {
  auto snapshot = std::make_shared<TServeSnapshot>();
  snapshot->Taken = ARoster.CurrentTime();
  const TClientList& list = ARoster.ClientList();
  snapshot->Clients.reserve(size_t(list.Count()));
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TClientInfo& info = list.GetClientInfo(i);
    const TClientState& state = ARoster.ClientState(i);
    snapshot->Clients.push_back(TServeClient{
        info.Address(), state.Responding ? TServeState::ssResponding : TServeState::ssNotResponding,
        std::shared_ptr<const TClientInfo>(info.Clone()), ARoster.Verified(i), state.LastAnswer,
        state.MissedTicks});
  }
  snapshot->Counters = ARoster.Counters();
  const TUDPReceiveCounters received = ARoster.Connection().ReceiveCounters();
  snapshot->DamagedDatagrams = received.Undecodable + received.Empty;
  snapshot->SendQueueLength = ARoster.Connection().SendQueueCount();
  return snapshot;
}

double LastAnswerAge(double ATaken, const TServeClient& AClient) {
  // To the millisecond: the clock's days carry no finer truth, only rounding noise.
  return std::max(0.0, std::round((ATaken - AClient.LastAnswer) * 86400000.0) / 1000.0);
}

QString ServeStateName(TServeState AState) {
  return AState == TServeState::ssResponding ? QStringLiteral("responding")
                                             : QStringLiteral("not_responding");
}

}  // namespace tovrin
