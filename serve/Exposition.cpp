/*
 * Writes a snapshot as metrics text, one family after another: a header with HELP and TYPE, then
 * the samples. FormatExposition builds each client's label set once and looks up its health once,
 * in vectors that share the index of the client list, and then walks that list for every client
 * family. Header and Sample do the writing, and the label and number functions keep outside text
 * and doubles within the format's syntax. The roster's totals and the alerts follow the clients,
 * and OpenMetrics gets its end mark last.
 */
#include "serve/Exposition.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "roster/ClientFields.h"
#include "roster/RosterEvents.h"
#include "support/PrintableText.h"

namespace tovrin {

namespace {

enum TMetricType { mtGauge, mtCounter, mtSummary };

// A field's value as a sample; nothing for an unknown one (the sample is left out).
std::optional<double> SampleValue(const TFieldValue& AValue) {
  if (const auto* i = std::get_if<int64_t>(&AValue)) return double(*i);
  if (const auto* d = std::get_if<double>(&AValue)) return *d;
  if (const auto* b = std::get_if<bool>(&AValue)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

// The suffix is cut by length without a look at the name, so a counter's name must end in
// "_total": "tovrin_roster_ticks_total" becomes "tovrin_roster_ticks" in OpenMetrics. Callers pass
// the full name to both Header and Sample.
void Header(std::string& AOut, std::string_view AName, TMetricType AType, std::string_view AHelp,
            TExpositionFormat AFormat) {
  // OpenMetrics names a counter's family without the suffix its samples carry.
  std::string_view family = AName;
  if (AType == mtCounter && AFormat == TExpositionFormat::efOpenMetrics)
    family.remove_suffix(std::string_view("_total").size());
  AOut.append("# HELP ").append(family).append(" ").append(AHelp).append("\n# TYPE ");
  AOut.append(family).append(AType == mtCounter   ? " counter\n"
                             : AType == mtSummary ? " summary\n"
                                                  : " gauge\n");
}

void Sample(std::string& AOut, std::string_view AName, std::string_view ALabels, double AValue) {
  AOut.append(AName).append(ALabels).append(" ").append(ExpositionNumber(AValue)).append("\n");
}

// The set must end in its closing brace, since StateLabels and the quantile samples cut off that
// last character to add a label. A client without Info gets an empty name, so its address still
// identifies it.
std::string ClientLabels(const TClientRecord& AClient) {
  std::string labels = "{name=\"";
  labels.append(ExpositionLabelValue(AClient.Info ? AClient.Info->Name() : QString()));
  labels.append("\",ip=\"").append(ExpositionLabelValue(AClient.Address.IP));
  labels.append("\",port=\"").append(std::to_string(AClient.Address.Port)).append("\"}");
  return labels;
}

// AClientLabels with one more label, ALabel="AValue", for a state field's sample.
std::string StateLabels(const std::string& AClientLabels, const QString& ALabel,
                        const QString& AValue) {
  // Drops the closing brace; the last append puts it back after the new label.
  std::string labels = AClientLabels.substr(0, AClientLabels.size() - 1);
  labels.append(",").append(ALabel.toStdString()).append("=\"");
  labels.append(ExpositionLabelValue(AValue)).append("\"}");
  return labels;
}

}  // namespace

const char* ExpositionContentType(TExpositionFormat AFormat) {
  return AFormat == TExpositionFormat::efOpenMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

TExpositionFormat ExpositionFormatFor(std::string_view AAccept) {
  return AAccept.find("application/openmetrics-text") != std::string_view::npos
             ? TExpositionFormat::efOpenMetrics
             : TExpositionFormat::efPrometheusText;
}

std::string ExpositionLabelValue(const QString& AText) {
  const QByteArray printable = PrintableText(AText).toUtf8();
  std::string out;
  out.reserve(size_t(printable.size()));
  for (const char c : printable) {
    // PrintableText leaves no line feed, but the format's escapes do not depend on that.
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string ExpositionNumber(double AValue) {
  // NaN and the infinities are spelled here because to_chars would write them as "nan" and "inf".
  if (std::isnan(AValue)) return "NaN";
  if (std::isinf(AValue)) return AValue > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double takes at most 24 characters, so 32 are enough and the result
  // needs no error check.
  std::array<char, 32> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), AValue);
  // to_chars writes no terminating zero; the end comes from the returned pointer.
  return std::string(buffer.data(), result.ptr);
}

std::string FormatExposition(const TServeSnapshot& ASnapshot, TExpositionFormat AFormat,
                             const TServeHealth* AHealth) {
  std::string out;
  out.reserve(1024 + ASnapshot.Clients.size() * 900);
  const std::vector<TClientRecord>& clients = ASnapshot.Clients;
  // labels[i] belongs to clients[i] throughout. The same text goes into every family, so the
  // escaping is done once per client.
  std::vector<std::string> labels;
  labels.reserve(clients.size());
  for (const TClientRecord& client : clients) labels.push_back(ClientLabels(client));

  Header(out, "tovrin_client_up", mtGauge,
         "1 when the client answered its last due request, else 0.", AFormat);
  for (size_t i = 0; i < clients.size(); ++i)
    Sample(out, "tovrin_client_up", labels[i],
           clients[i].State == TClientStatus::csResponding ? 1 : 0);
  // Fields are the outer loop and clients the inner one because the format wants all samples of a
  // family together under its header.
  for (const TClientField& field : ClientFields()) {
    if (field.Metric == TFieldMetric::fmNone) continue;
    const std::string name = MetricName(field).toStdString();
    const TMetricType type = field.Metric == TFieldMetric::fmCounter ? mtCounter : mtGauge;
    Header(out, name, type, field.Help.toStdString(), AFormat);
    for (size_t i = 0; i < clients.size(); ++i) {
      const TFieldValue value = field.Value(clients[i].View());
      // A state field puts its text into a label and always has the value 1; a client whose value
      // is no text gets no sample.
      if (field.Metric == TFieldMetric::fmState) {
        if (const auto* state = std::get_if<QString>(&value))
          Sample(out, name, StateLabels(labels[i], field.StateLabel, *state), 1);
      } else if (const std::optional<double> sample = SampleValue(value)) {
        Sample(out, name, labels[i], *sample);
      }
    }
  }
  Header(out, "tovrin_client_last_answer_seconds", mtGauge,
         "Seconds since the client's last accepted answer.", AFormat);
  for (size_t i = 0; i < clients.size(); ++i)
    Sample(out, "tovrin_client_last_answer_seconds", labels[i],
           LastAnswerAge(ASnapshot.Taken, clients[i]));

  // Null marks a client without recorded health. The pointers lead into AHealth, which must stay
  // unchanged while they are used.
  std::vector<const TClientHealth*> health(clients.size(), nullptr);
  if (AHealth)
    for (size_t i = 0; i < clients.size(); ++i) {
      const auto found = AHealth->constFind(clients[i].Address);
      if (found != AHealth->constEnd()) health[i] = &*found;
    }
  Header(out, "tovrin_client_answer_seconds", mtSummary,
         "Time from a request's departure to its answer over the last hour, as recorded.", AFormat);
  for (size_t i = 0; i < clients.size(); ++i) {
    const TClientHealth* h = health[i];
    // The summary is written whole or not at all: with either quantile unknown, the sum and count
    // are left out too.
    if (!h || !h->AnswerMsP50 || !h->AnswerMsP95) continue;
    // The client's labels with the quantile's added inside the braces.
    const std::string_view open = std::string_view(labels[i]).substr(0, labels[i].size() - 1);
    // Recorded times are in milliseconds and the family is in seconds, so 250 becomes 0.25.
    Sample(out, "tovrin_client_answer_seconds", std::string(open) + ",quantile=\"0.5\"}",
           *h->AnswerMsP50 / 1000.0);
    Sample(out, "tovrin_client_answer_seconds", std::string(open) + ",quantile=\"0.95\"}",
           *h->AnswerMsP95 / 1000.0);
    Sample(out, "tovrin_client_answer_seconds_sum", labels[i], double(h->AnswerMsSum) / 1000.0);
    Sample(out, "tovrin_client_answer_seconds_count", labels[i], h->AnswerCount);
  }
  Header(out, "tovrin_client_loss_ratio", mtGauge,
         "Share of the last hour's recorded ticks at which the client did not respond.", AFormat);
  for (size_t i = 0; i < clients.size(); ++i)
    if (health[i] && health[i]->LossPercent)
      Sample(out, "tovrin_client_loss_ratio", labels[i], *health[i]->LossPercent / 100.0);
  Header(out, "tovrin_client_stalled", mtGauge,
         "1 when the client's job and its position have not moved for the stall minutes.", AFormat);
  for (size_t i = 0; i < clients.size(); ++i)
    if (health[i] && health[i]->Stalled)
      Sample(out, "tovrin_client_stalled", labels[i], *health[i]->Stalled ? 1 : 0);

  const TRosterCounters& counters = ASnapshot.Counters;
  // Writes a complete family of one sample without labels; AName goes in without the
  // "tovrin_roster_" prefix, and a counter's must end in "_total" for Header.
  const auto roster = [&](const char* AName, TMetricType AType, const char* AHelp, double AValue) {
    const std::string name = std::string("tovrin_roster_") + AName;
    Header(out, name, AType, AHelp, AFormat);
    Sample(out, name, {}, AValue);
  };
  roster("ticks_total", mtCounter, "Ticks of the roster's timer.", double(counters.Ticks));
  roster("requests_sent_total", mtCounter, "Client_Info requests queued for sending.",
         double(counters.RequestsSent));
  roster("answers_total", mtCounter, "Client_Info answers accepted.", double(counters.Answers));
  roster("retries_total", mtCounter,
         "Client_Info requests sent again within their tick, unanswered till then.",
         double(counters.Retries));
  Header(out, "tovrin_roster_drops_total", mtCounter, "Clients dropped from the list, by reason.",
         AFormat);
  // Each of these reasons gets a sample even at 0, so its series exists before the first drop.
  for (const TDropReason reason : {drNoAnswer, drHostError, drShareDirSwitched})
    Sample(out, "tovrin_roster_drops_total",
           "{reason=\"" + DropReasonName(reason).toStdString() + "\"}",
           double(counters.Drops[reason]));
  roster("damaged_datagrams_total", mtCounter, "Datagrams that were empty or did not decode.",
         double(ASnapshot.DamagedDatagrams));
  roster("send_queue_length", mtGauge, "Datagrams waiting in the connection's send queue.",
         double(ASnapshot.SendQueueLength));
  roster("scan_seconds", mtGauge, "Duration of the last scan of the presence files.",
         counters.ScanSeconds);
  Header(out, "tovrin_alerts_active", mtGauge,
         "Alerts active now (silenced ones included), by rule.", AFormat);
  // Without alerts in the snapshot the header stands alone; with them, a rule whose count is 0
  // still has its sample.
  if (ASnapshot.Alerts)
    for (const auto& [rule, count] : ASnapshot.Alerts->Counts)
      Sample(out, "tovrin_alerts_active", "{rule=\"" + ExpositionLabelValue(rule) + "\"}",
             double(count));
  // The end mark must stay the last thing written: OpenMetrics allows nothing after it.
  if (AFormat == TExpositionFormat::efOpenMetrics) out += "# EOF\n";
  return out;
}

}  // namespace tovrin
