/*
 * Answers the history command: it picks clients from a recorded history, reads one period of their
 * records and prints them as a table, CSV or JSON. RunHistory drives it, opening the reader,
 * filtering the clients by the selection, then gathering either events or samples with hourly
 * roll-ups for one formatter. The table formatters collect rows of cells for Aligned, the CSV ones
 * send each row through CsvLine. Names and event texts are made printable for tables but reach CSV
 * and the events' JSON as recorded, apart from the quoting there.
 */
#include "tools/ctl/CtlHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "support/PrintableText.h"
#include "support/StateDirectory.h"
#include "tools/ctl/CtlClient.h"
#include "tools/ctl/CtlFormat.h"
#include "tools/ctl/CtlSession.h"

namespace tovrin {

namespace {

// A negative value stands for not known, as in the answer time of a silent tick; zero is a real
// figure.
QString KnownText(int32_t AValue, const QString& AUnknown) {
  return AValue < 0 ? AUnknown : QString::number(AValue);
}

// The apostrophe goes in before the quoting test, and that test includes the apostrophe, so a
// prefixed cell is quoted as well: =1+1 becomes "'=1+1". A quote inside is doubled, so a"b becomes
// "a""b". Numbers pass through here too, hence -1 would come out as "'-1".
QString CsvCell(QString AText) {
  static const QString formulaStart = QStringLiteral("=+-@\t\r");
  if (!AText.isEmpty() && formulaStart.contains(AText.front())) AText.prepend(QLatin1Char('\''));
  if (!AText.contains(QRegularExpression(QStringLiteral("[\",\\r\\n']")))) return AText;
  return QLatin1Char('"') + AText.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
         QLatin1Char('"');
}

QString CsvLine(const QStringList& ACells) {
  QStringList cells;
  for (const QString& cell : ACells) cells << CsvCell(cell);
  return cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

// Takes two passes, since a column's width is known only once all rows are seen. Cells are padded
// to that width plus two spaces; the last cell of a row is left bare so that lines carry no
// trailing padding. With NAME and node-a in the first column, both are padded to 8.
QString Aligned(const std::vector<QStringList>& ARows) {
  std::vector<qsizetype> widths;
  for (const QStringList& row : ARows) {
    // Rows may differ in length: the vector only grows, and new columns start at width 0.
    widths.resize(std::max(widths.size(), size_t(row.size())));
    for (qsizetype i = 0; i < row.size(); ++i)
      widths[size_t(i)] = std::max(widths[size_t(i)], row[i].size());
  }
  QString out;
  for (const QStringList& row : ARows) {
    QString line;
    for (qsizetype i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? row[i].leftJustified(widths[size_t(i)] + 2) : row[i];
    out += line + QLatin1Char('\n');
  }
  return out;
}

QString AddressText(const TClientAddress& AAddress) {
  return QStringLiteral("%1:%2").arg(AAddress.IP).arg(AAddress.Port);
}

}  // namespace

QString HistoryEventName(THistoryEventKind AKind) {
  switch (AKind) {
    case heJoined:
      return QStringLiteral("joined");
    case heChanged:
      return QStringLiteral("changed");
    case heDropped:
      return QStringLiteral("dropped");
    case heKeyChanged:
      return QStringLiteral("key_changed");
    case heCommandSent:
      return QStringLiteral("command_sent");
    case heNotResponding:
      return QStringLiteral("not_responding");
    case heResponding:
      return QStringLiteral("responding");
  }
  return QStringLiteral("unknown");
}

QString FormatHistoryText(const std::vector<TClientHistory>& AClients) {
  std::vector<QStringList> rows = {
      {"NAME", "ADDRESS", "TIME", "STATE", "ANSWER_MS", "DONE", "POS", "QUEUE"}};
  for (const TClientHistory& c : AClients)
    for (const THistorySample& s : c.Samples)
      rows.push_back({PrintableText(c.Client.Name), AddressText(c.Client.Address),
                      HistoryTimeText(s.Time), HistoryStateText(s.State),
                      KnownText(s.AnswerMs, "-"), QString::number(s.JobsDone),
                      QString::number(s.CurrentJobPos), QString::number(s.JobQueueLength)});
  return Aligned(rows);
}

// An unknown answer time is an empty cell rather than the table's "-", which CsvCell would take
// for the start of a formula.
QString FormatHistoryCsv(const std::vector<TClientHistory>& AClients) {
  QString out = CsvLine({"name", "ip", "port", "time", "state", "answer_ms", "jobs_done",
                         "current_job_pos", "job_queue_length"});
  for (const TClientHistory& c : AClients)
    for (const THistorySample& s : c.Samples)
      out += CsvLine({c.Client.Name, c.Client.Address.IP, QString::number(c.Client.Address.Port),
                      HistoryTimeText(s.Time), HistoryStateText(s.State),
                      KnownText(s.AnswerMs, QString()), QString::number(s.JobsDone),
                      QString::number(s.CurrentJobPos), QString::number(s.JobQueueLength)});
  return out;
}

QByteArray FormatHistoryEventsJson(const std::vector<TCtlHistoryEvent>& AEvents) {
  QJsonArray events;
  for (const TCtlHistoryEvent& e : AEvents)
    events.append(QJsonObject{{"time", HistoryTimeText(e.Event.Time)},
                              {"ip", e.Event.Client.IP},
                              {"port", e.Event.Client.Port},
                              {"name", e.Name},
                              {"event", HistoryEventName(e.Event.Kind)},
                              {"text", e.Event.Text}});
  return QJsonDocument(events).toJson(QJsonDocument::Indented);
}

QString FormatHistoryEventsText(const std::vector<TCtlHistoryEvent>& AEvents) {
  std::vector<QStringList> rows = {{"TIME", "EVENT", "ADDRESS", "NAME", "TEXT"}};
  for (const TCtlHistoryEvent& e : AEvents)
    rows.push_back({HistoryTimeText(e.Event.Time), HistoryEventName(e.Event.Kind),
                    AddressText(e.Event.Client), PrintableText(e.Name),
                    PrintableText(e.Event.Text)});
  return Aligned(rows);
}

QString FormatHistoryEventsCsv(const std::vector<TCtlHistoryEvent>& AEvents) {
  QString out = CsvLine({"time", "event", "ip", "port", "name", "text"});
  for (const TCtlHistoryEvent& e : AEvents)
    out += CsvLine({HistoryTimeText(e.Event.Time), HistoryEventName(e.Event.Kind),
                    e.Event.Client.IP, QString::number(e.Event.Client.Port), e.Name, e.Event.Text});
  return out;
}

int RunHistory(const TCtlOptions& AOptions, TCtlContext& AContext, int64_t ANow) {
  const QString file = StateFileName(QStringLiteral("history"), CtlShareDir(AOptions.ShareDir),
                                     QStringLiteral("sqlite"));
  std::unique_ptr<THistoryReader> reader;
  try {
    // Only EHistoryUnavailable becomes the setup exit code; another exception passes on to the
    // caller.
    reader = std::make_unique<THistoryReader>(file);
  } catch (const EHistoryUnavailable& e) {
    AContext.Err << QStringLiteral("tovrin-ctl: no history can be read: %1\n").arg(e.Message());
    return kCtlSetup;
  }
  const TCtlSelection& selection = AOptions.Selection;
  std::vector<THistoryClient> chosen;
  for (const THistoryClient& c : reader->Clients()) {
    const bool byAddress = std::find(selection.Addresses.begin(), selection.Addresses.end(),
                                     c.Address) != selection.Addresses.end();
    // Addresses and name patterns widen the choice rather than narrow it: one match is enough, and
    // an empty selection takes every client.
    if (selection.Empty() || byAddress || NameMatches(selection.NamePatterns, c.Name))
      chosen.push_back(c);
  }
  const int64_t from = ANow - AOptions.SinceMs;
  // One millisecond past ANow, so that a record stamped exactly ANow still lies before the end of
  // the period.
  const int64_t to = ANow + 1;
  if (AOptions.Events) {
    std::vector<TCtlHistoryEvent> events;
    for (const THistoryClient& c : chosen)
      for (THistoryEvent& e : reader->Events(c.Id, from, to))
        events.push_back(TCtlHistoryEvent{std::move(e), c.Name});
    // The events were gathered client by client, so they are sorted into one timeline; the stable
    // sort keeps events of the same millisecond in the order gathered.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.Event.Time < b.Event.Time; });
    if (AOptions.Format == TCtlFormat::Json)
      AContext.Out << QString::fromUtf8(FormatHistoryEventsJson(events));
    else if (AOptions.Format == TCtlFormat::Csv)
      AContext.Out << FormatHistoryEventsCsv(events);
    else
      AContext.Out << FormatHistoryEventsText(events);
  } else {
    std::vector<TClientHistory> clients;
    for (const THistoryClient& c : chosen) {
      TClientHistory h{c, reader->Samples(c.Id, from, to), reader->Rollups(c.Id, from, to)};
      // A period may hold roll-ups without samples, so either one keeps the client; a client with
      // neither is left out of the output.
      if (!h.Samples.empty() || !h.Hours.empty()) clients.push_back(std::move(h));
    }
    if (AOptions.Format == TCtlFormat::Json)
      AContext.Out << QString::fromUtf8(FormatHistoryJson(clients));
    else if (AOptions.Format == TCtlFormat::Csv)
      AContext.Out << FormatHistoryCsv(clients);
    else
      AContext.Out << FormatHistoryText(clients);
  }
  // Only a selection that matched no client gives kCtlNothing. Chosen clients without records in
  // the period, or an empty history without a selection, still give kCtlOk. The output has been
  // written by then in each case, if only as a header line or an empty array.
  return !selection.Empty() && chosen.empty() ? kCtlNothing : kCtlOk;
}

}  // namespace tovrin
