#pragma once
// What the HTTP side knows of the roster: a copy taken on the roster's thread, handed to the
// server's thread whole and never changed afterwards, so that no request touches the roster.

#include <cstdint>
#include <memory>
#include <vector>

#include "roster/ClientRecord.h"
#include "roster/ClientState.h"
#include "serve/AlertsJson.h"

namespace tovrin {

class TRoster;
class TPendingCommands;

struct TServeSnapshot {
  double Taken = 0;                    // date-time in days (the roster's clock)
  std::vector<TClientRecord> Clients;  // the listed clients, in the roster's order
  TRosterCounters Counters;
  uint64_t DamagedDatagrams = 0;  // datagrams that did not decode or had no bytes
  int32_t SendQueueLength = 0;
  std::shared_ptr<const TServeAlerts> Alerts;  // null: the service runs no alerts
};

// The roster's list and counters as they are now, with each client's command of APending (may
// be null). Roster thread only.
std::shared_ptr<TServeSnapshot> TakeSnapshot(const TRoster& ARoster,
                                             const TPendingCommands* APending = nullptr);

// Seconds from AClient's last answer to ATaken, to the millisecond, never negative; 0 for a
// client without answers.
double LastAnswerAge(double ATaken, const TClientRecord& AClient);

}  // namespace tovrin
