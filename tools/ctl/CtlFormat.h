#pragma once
// What tovrin-ctl prints: the roster as a table, as JSON and in the text exposition format of
// monitoring scrapers, and the lines of watch. Texts from the network are escaped in text
// output; JSON escapes them by itself.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "tools/ctl/CtlClient.h"

namespace tovrin {

// AText with backslash and every control character (C0, DEL, C1, line and paragraph
// separators) written as an escape: \\, \n, \r, \t, \xNN or \uNNNN.
QString EscapeText(const QString& AText);

// An aligned table, a header line first: NAME CPU OS JOB DONE LOCATION ADDRESS STATE. Unknown
// and empty cells show "-".
QString FormatTable(const std::vector<TCtlClient>& AClients);

// The object of one client: name, ip, port, state, cpu_mhz, cores, os_version, current_job,
// current_job_pos, job_queue_length, jobs_done, average_job_duration, exe_location, owner; a
// field that is not known is null.
QJsonObject ClientJson(const TCtlClient& AClient);
// One array of ClientJson objects, indented, ending with a line feed.
QByteArray FormatJson(const std::vector<TCtlClient>& AClients);

// tovrin_clients, then per client tovrin_client_up and tovrin_client_<field> for every numeric
// field that is known, labelled name, ip and port, each family with # HELP and # TYPE.
QString FormatPrometheus(const std::vector<TCtlClient>& AClients);
// A label value with backslash, double quote and line feed escaped.
QString PrometheusLabelValue(const QString& AText);

// One thing that watch saw.
struct TWatchEvent {
  QDateTime Time;  // UTC
  QString Event;   // "joined", "dropped", "changed"
  TCtlClient Client;
  std::optional<TCtlClient> Previous;  // changed: what it was
  QString Reason;                      // dropped: "no_answer", "host_error", ...
};

// "TIME EVENT IP:PORT NAME", then the reason of a drop or the fields that changed.
QString FormatWatchText(const TWatchEvent& AEvent);
// One compact object: time (RFC 3339, UTC), event, the client's keys, and reason or previous.
QByteArray FormatWatchJson(const TWatchEvent& AEvent);

}  // namespace tovrin
