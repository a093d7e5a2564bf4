#pragma once
// The health figures of tovrin-ctl list --json, from the history that a console or the service
// records for the share directory (history/ClientHealth.h): last_answer_seconds, answer_ms_p50,
// answer_ms_p95, loss_percent, stalled and clock_skew_seconds, each null where the history does
// not tell it (no history file, a client never recorded, a figure not recorded).

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <vector>

#include "history/ClientHealth.h"
#include "tools/ctl/CtlClient.h"

namespace tovrin {

// Per client of AClients, in order. AShareDir names the history file; ANow in ms since the epoch.
std::vector<TClientHealth> RecordedHealth(const std::vector<TCtlClient>& AClients,
                                          const QString& AShareDir, int64_t ANow,
                                          int32_t AStallMinutes);

void InsertHealth(QJsonObject& AObject, const TClientHealth& AHealth);

// WriteJson's array with each client's health keys.
void WriteJsonWithHealth(QTextStream& AOut, const std::vector<TCtlClient>& AClients,
                         const std::vector<TClientHealth>& AHealth);

}  // namespace tovrin
