#pragma once
// tovrin-ctl history: what a console (or the service) recorded of the clients of a share
// directory, read from its history file in the state folder; the recorder may be running.
//
// Samples: per client its ticks at full resolution and its hourly roll-ups over the period.
// JSON as history/HistoryJson.h gives it; text a table; CSV one row per sample with a header line.
// With --events the events instead: {time, ip, port, name, event, text}.
//
// CSV cells that a spreadsheet would take for a formula (=, +, -, @, tab, CR first) are
// prefixed with an apostrophe: names come from the network.

#include <QByteArray>
#include <QString>
#include <vector>

#include "history/HistoryJson.h"
#include "history/HistoryReader.h"
#include "tools/ctl/CtlOptions.h"
#include "tools/ctl/CtlTool.h"

namespace tovrin {

struct TCtlHistoryEvent {
  THistoryEvent Event;
  QString Name;  // the client's recorded name
};

// "joined", "changed", "dropped", "key_changed", "command_sent", "not_responding",
// "responding".
QString HistoryEventName(THistoryEventKind AKind);

// JSON: FormatHistoryJson of history/HistoryJson.h.
QString FormatHistoryText(const std::vector<TClientHistory>& AClients);
QString FormatHistoryCsv(const std::vector<TClientHistory>& AClients);
QByteArray FormatHistoryEventsJson(const std::vector<TCtlHistoryEvent>& AEvents);
QString FormatHistoryEventsText(const std::vector<TCtlHistoryEvent>& AEvents);
QString FormatHistoryEventsCsv(const std::vector<TCtlHistoryEvent>& AEvents);

// The command; ANow in ms since the epoch (the end of the period).
int RunHistory(const TCtlOptions& AOptions, TCtlContext& AContext, int64_t ANow);

}  // namespace tovrin
