#pragma once
// What tovrin-ctl prints: the clients as an aligned table, as tab-separated values, as JSON and
// in the text exposition format of monitoring scrapers, and the lines of watch. Each is one loop
// over the fields of roster/ClientFields.h. Outside text goes through PrintableText
// (support/PrintableText.h) in the table, TSV, watch lines and the exposition's label values, so
// that no control or direction character reaches a terminal; JSON keeps the text as it is and
// escapes it by its own rules.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <functional>
#include <optional>
#include <vector>

#include "roster/ClientFields.h"
#include "tools/ctl/CtlClient.h"

namespace tovrin {

// Fields in the order they are shown.
using TCtlColumns = std::vector<const TClientField*>;

// name, cpu_mhz, os_version, current_job, jobs_done, exe_location, address, state, verified.
const TCtlColumns& DefaultColumns();
// Every field of the table.
const TCtlColumns& AllColumns();

// One cell of the aligned table: "-" for an unknown value or empty text, outside text escaped,
// a number whole (ties to the even neighbour) in groups of three, a unit after a space, a
// boolean "yes" or "no", a time in RFC 3339 (UTC, whole seconds).
QString TableCell(const TClientField& AField, const TFieldValue& AValue);
// One cell of TSV: empty for an unknown value, text escaped (tabs, line ends and backslashes
// become \t, \n, \r, \\), numbers plain in their shortest exact form, booleans "true" or
// "false", a time in RFC 3339 with milliseconds (UTC).
QString TsvCell(const TFieldValue& AValue);

// An aligned table, a line of the columns' captions first unless AHeaders is false.
QString FormatTable(const std::vector<TCtlClient>& AClients,
                    const TCtlColumns& AColumns = DefaultColumns(), bool AHeaders = true);
// One line per client, cells separated by tabs; a line of the columns' names first unless
// AHeaders is false.
QString FormatTsv(const std::vector<TCtlClient>& AClients,
                  const TCtlColumns& AColumns = DefaultColumns(), bool AHeaders = true);

// The object of one client, a key per column, each value as FieldJson writes it.
QJsonObject ClientJson(const TCtlClient& AClient, const TCtlColumns& AColumns = AllColumns());
// Writes a JSON array object by object, laid out as QJsonDocument indents it, so that a long
// listing is never held whole (as objects, UTF-8 and UTF-16 text at once). Close ends it.
class TJsonArrayWriter {
 public:
  explicit TJsonArrayWriter(QTextStream& AOut) : FOut(AOut) {}
  void Append(const QJsonObject& AObject);
  void Close();

 private:
  QTextStream& FOut;
  bool FEmpty = true;
};

// One array of ClientJson objects, indented, ending with a line feed; AExtend, when set, adds
// keys to the object of the client at the index it is given.
void WriteJson(QTextStream& AOut, const std::vector<TCtlClient>& AClients,
               const TCtlColumns& AColumns = AllColumns(),
               const std::function<void(size_t, QJsonObject&)>& AExtend = {});

// tovrin_clients, then per client tovrin_client_up and tovrin_client_<field> for every field
// with a metric whose value is known (named by MetricName), labelled name, ip and port, each
// family with # HELP and # TYPE; numbers take their shortest exact form. No client is still a
// valid exposition.
QString FormatPrometheus(const std::vector<TCtlClient>& AClients);
// A label value: the text made printable, then backslash and double quote escaped (the
// printable text holds no line feed).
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
