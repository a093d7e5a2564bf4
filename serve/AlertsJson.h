#pragma once
// The service's alerts: what its alert monitor (alerts/AlertMonitor.h) holds active when a
// snapshot is taken, and /api/v1/alerts's JSON of it: one array, by rule in the rules' order,
//   [{"rule":"dropped","condition":"dropped","name":"lab-1","ip":"10.0.0.5","port":21000,
//     "since":"2027-01-02T10:00:00.000Z","silenced":false}]
// Names are outside text and go as they are; JSON escapes them.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "alerts/AlertEngine.h"

namespace tovrin {

struct TServeAlerts {
  std::vector<TAlert> Active;
  std::vector<std::pair<QString, int32_t>> Counts;  // per enabled rule, 0 included
};

// Null: the service runs no alerts, an empty array.
QByteArray AlertsJson(const TServeAlerts* AAlerts);

}  // namespace tovrin
