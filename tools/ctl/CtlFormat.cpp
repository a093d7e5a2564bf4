#include "tools/ctl/CtlFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimeZone>
#include <cmath>
#include <functional>

#include "support/L_NumberFormat.h"

namespace tovrin {

namespace {

QString Dash(const QString& AText) { return AText.isEmpty() ? QStringLiteral("-") : AText; }

QString Address(const TClientAddress& AAddress) {
  return QStringLiteral("%1:%2").arg(AAddress.IP).arg(AAddress.Port);
}

QString Megahertz(double AMHz) {
  if (!std::isfinite(AMHz)) return QString::number(AMHz);
  // As the console shows it: whole megahertz, ties to the even neighbour.
  return FormatThousands(int64_t(std::nearbyint(AMHz))) + QStringLiteral(" MHz");
}

// A numeric field of a description, for JSON and the exposition format.
struct TNumericField {
  const char* Key;
  const char* Help;
  std::function<double(const TClientInfo&)> Value;
};

const std::vector<TNumericField>& NumericFields() {
  static const std::vector<TNumericField> fields = {
      {"cpu_mhz", "Processor clock the client reports, in MHz.",
       [](const TClientInfo& c) { return c.CPUSpeed(); }},
      {"cores", "Cores the client offers to the cluster.",
       [](const TClientInfo& c) { return double(c.NrCores()); }},
      {"current_job_pos", "Position of the current job, as the client reports it.",
       [](const TClientInfo& c) { return double(c.CurrentJobPos()); }},
      {"job_queue_length", "Jobs queued at the client.",
       [](const TClientInfo& c) { return double(c.JobQueueLength()); }},
      {"jobs_done", "Jobs the client has finished.",
       [](const TClientInfo& c) { return double(c.NrJobsDone()); }},
      {"average_job_duration", "Average duration of a job, as the client reports it.",
       [](const TClientInfo& c) { return double(c.AverageJobDuration()); }},
  };
  return fields;
}

QString PrometheusNumber(double AValue) {
  if (std::isnan(AValue)) return QStringLiteral("NaN");
  if (std::isinf(AValue)) return AValue > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
  return QString::number(AValue, 'g', 17);
}

QString Labels(const TCtlClient& AClient) {
  return QStringLiteral("{name=\"%1\",ip=\"%2\",port=\"%3\"}")
      .arg(PrometheusLabelValue(AClient.Info ? AClient.Info->Name() : QString()),
           PrometheusLabelValue(AClient.Address.IP), QString::number(AClient.Address.Port));
}

void Family(QString& AOut, const QString& AName, const char* AHelp) {
  AOut += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(AName, QLatin1String(AHelp));
}

// The identity fields in which two descriptions differ, "field old -> new".
QStringList IdentityChanges(const TClientInfo& AFrom, const TClientInfo& ATo) {
  QStringList changes;
  const auto note = [&](const char* field, const QString& from, const QString& to) {
    if (from != to)
      changes << QStringLiteral("%1 %2 -> %3")
                     .arg(QLatin1String(field), EscapeText(Dash(from)), EscapeText(Dash(to)));
  };
  note("name", AFrom.Name(), ATo.Name());
  note("os", AFrom.OSVersion(), ATo.OSVersion());
  note("cpu", Megahertz(AFrom.CPUSpeed()), Megahertz(ATo.CPUSpeed()));
  note("cores", QString::number(AFrom.NrCores()), QString::number(ATo.NrCores()));
  note("location", AFrom.ExeLocation(), ATo.ExeLocation());
  return changes;
}

}  // namespace

QString EscapeText(const QString& AText) {
  QString out;
  out.reserve(AText.size());
  for (const QChar c : AText) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'\\':
        out += QStringLiteral("\\\\");
        continue;
      case u'\n':
        out += QStringLiteral("\\n");
        continue;
      case u'\r':
        out += QStringLiteral("\\r");
        continue;
      case u'\t':
        out += QStringLiteral("\\t");
        continue;
      default:
        break;
    }
    const QChar::Category category = c.category();
    if (category == QChar::Other_Control || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph) {
      out += u < 0x100 ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                       : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
      continue;
    }
    out += c;
  }
  return out;
}

QString FormatTable(const std::vector<TCtlClient>& AClients) {
  std::vector<QStringList> rows = {{"NAME", "CPU", "OS", "JOB", "DONE", "LOCATION", "ADDRESS",
                                    "STATE", "VERIFIED"}};
  for (const TCtlClient& client : AClients) {
    const TClientInfo* info = client.Info.get();
    const auto text = [&](QString (TClientInfo::*field)() const) {
      return info ? EscapeText(Dash((info->*field)())) : QStringLiteral("-");
    };
    rows.push_back({text(&TClientInfo::Name),
                    info ? Megahertz(info->CPUSpeed()) : QStringLiteral("-"),
                    text(&TClientInfo::OSVersion), text(&TClientInfo::CurrentJob),
                    info ? QString::number(info->NrJobsDone()) : QStringLiteral("-"),
                    text(&TClientInfo::ExeLocation), EscapeText(Address(client.Address)),
                    StateName(client.State),
                    client.Info ? (client.Verified ? QStringLiteral("yes") : QStringLiteral("no"))
                                : QStringLiteral("-")});
  }
  std::vector<qsizetype> widths(rows.front().size(), 0);
  for (const QStringList& row : rows)
    for (size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  QString out;
  for (const QStringList& row : rows) {
    QString line;
    for (size_t i = 0; i < widths.size(); ++i)
      line += i + 1 < widths.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
    out += line + QLatin1Char('\n');
  }
  return out;
}

QJsonObject ClientJson(const TCtlClient& AClient) {
  const TClientInfo* info = AClient.Info.get();
  const auto text = [&](QString (TClientInfo::*field)() const) {
    return info ? QJsonValue((info->*field)()) : QJsonValue(QJsonValue::Null);
  };
  QJsonObject object{
      {"name", text(&TClientInfo::Name)},
      {"ip", AClient.Address.IP},
      {"port", AClient.Address.Port},
      {"state", StateName(AClient.State)},
      {"os_version", text(&TClientInfo::OSVersion)},
      {"current_job", text(&TClientInfo::CurrentJob)},
      {"exe_location", text(&TClientInfo::ExeLocation)},
      {"owner", AClient.Owner ? QJsonValue(*AClient.Owner) : QJsonValue(QJsonValue::Null)},
      {"verified", info ? QJsonValue(AClient.Verified) : QJsonValue(QJsonValue::Null)},
  };
  for (const TNumericField& field : NumericFields()) {
    QJsonValue value(QJsonValue::Null);
    if (info) {
      const double number = field.Value(*info);
      // JSON has no infinities and no not-a-number.
      if (std::isfinite(number)) value = number;
    }
    object.insert(QLatin1String(field.Key), value);
  }
  return object;
}

QByteArray FormatJson(const std::vector<TCtlClient>& AClients) {
  QJsonArray array;
  for (const TCtlClient& client : AClients) array.append(ClientJson(client));
  return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QString PrometheusLabelValue(const QString& AText) {
  QString out;
  out.reserve(AText.size());
  for (const QChar c : AText) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('"'))
      out += QStringLiteral("\\\"");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else
      out += c;
  }
  return out;
}

QString FormatPrometheus(const std::vector<TCtlClient>& AClients) {
  QString out;
  Family(out, QStringLiteral("tovrin_clients"),
         "Clients listed by the roster or named by a presence file.");
  out += QStringLiteral("tovrin_clients %1\n").arg(AClients.size());
  Family(out, QStringLiteral("tovrin_client_up"), "1 when the client answered, else 0.");
  for (const TCtlClient& client : AClients)
    out += QStringLiteral("tovrin_client_up%1 %2\n")
               .arg(Labels(client), client.State == TCtlState::csResponding ? "1" : "0");
  Family(out, QStringLiteral("tovrin_client_verified"),
         "1 when the client's last answer carried its pinned key, else 0.");
  for (const TCtlClient& client : AClients)
    if (client.Info)
      out += QStringLiteral("tovrin_client_verified%1 %2\n")
                 .arg(Labels(client), client.Verified ? "1" : "0");
  for (const TNumericField& field : NumericFields()) {
    const QString name = QStringLiteral("tovrin_client_") + QLatin1String(field.Key);
    Family(out, name, field.Help);
    for (const TCtlClient& client : AClients)
      if (client.Info)
        out += QStringLiteral("%1%2 %3\n")
                   .arg(name, Labels(client), PrometheusNumber(field.Value(*client.Info)));
  }
  return out;
}

QString FormatWatchText(const TWatchEvent& AEvent) {
  QString line = QStringLiteral("%1 %2 %3 %4")
                     .arg(AEvent.Time.toString(Qt::ISODateWithMs), AEvent.Event,
                          EscapeText(Address(AEvent.Client.Address)),
                          AEvent.Client.Info ? EscapeText(Dash(AEvent.Client.Info->Name()))
                                             : QStringLiteral("-"));
  if (!AEvent.Reason.isEmpty()) line += QStringLiteral(" (%1)").arg(AEvent.Reason);
  if (AEvent.Previous && AEvent.Previous->Info && AEvent.Client.Info)
    line += QStringLiteral(": ") +
            IdentityChanges(*AEvent.Previous->Info, *AEvent.Client.Info).join(QStringLiteral(", "));
  return line;
}

QByteArray FormatWatchJson(const TWatchEvent& AEvent) {
  QJsonObject object = ClientJson(AEvent.Client);
  object.insert("time", AEvent.Time.toString(Qt::ISODateWithMs));
  object.insert("event", AEvent.Event);
  if (!AEvent.Reason.isEmpty()) object.insert("reason", AEvent.Reason);
  if (AEvent.Previous) object.insert("previous", ClientJson(*AEvent.Previous));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace tovrin
