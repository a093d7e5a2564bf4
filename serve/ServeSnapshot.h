#pragma once
// What the HTTP side knows of the roster: a copy taken on the roster's thread, handed to the
// server's thread whole and never changed afterwards, so that no request touches the roster.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ClientInfo.h"
#include "roster/ClientState.h"

namespace tovrin {

class TRoster;

enum class TServeState { ssResponding, ssNotResponding };

struct TServeClient {
  TClientAddress Address;
  TServeState State = TServeState::ssResponding;
  std::shared_ptr<const TClientInfo> Info;  // always set: the roster lists answered clients only
  bool Verified = false;
  double LastAnswer = 0;  // date-time in days
  int32_t MissedTicks = 0;
};

struct TServeSnapshot {
  double Taken = 0;                   // date-time in days (the roster's clock)
  std::vector<TServeClient> Clients;  // in the roster's order
  TRosterCounters Counters;
  uint64_t DamagedDatagrams = 0;  // datagrams that did not decode or had no bytes
  int32_t SendQueueLength = 0;
};

// The roster's list and counters as they are now. Roster thread only.
std::shared_ptr<const TServeSnapshot> TakeSnapshot(const TRoster& ARoster);

// Seconds from AClient's last answer to ATaken, never negative.
double LastAnswerAge(double ATaken, const TServeClient& AClient);

// "responding", "not_responding".
QString ServeStateName(TServeState AState);

}  // namespace tovrin
