/*
 * Renders clients and watch events as text by running over field descriptors. For each column the
 * descriptor's Value is called with the client's view, and TableCell, TsvCell, FieldJson or
 * SampleValue turns the resulting variant into that format's notation. Table, TSV and exposition
 * are built as one string, while JSON goes to a stream one object at a time through
 * TJsonArrayWriter, which needs a closing call after the last object. The column lists hold
 * pointers into the field table and are built once, on first use.
 */
#include "tools/ctl/CtlFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

#include "support/L_NumberFormat.h"
#include "support/PrintableText.h"

namespace tovrin {

namespace {

// AName must be a name in the field table. The assertion reports a misspelt one only in builds
// that have assertions on, and the pointer is dereferenced either way.
const TClientField& Field(const char* AName) {
  const TClientField* field = FindClientField(QString::fromLatin1(AName));
  Q_ASSERT(field);
  return *field;
}

QString Rfc3339(const QDateTime& ATime, Qt::DateFormat AFormat) {
  return ATime.toUTC().toString(AFormat);
}

// The dot is passed in because TSV and the exposition are read by programs, which expect it as the
// decimal point.
QString PlainNumber(double AValue) { return FloatToStrShortest(QLatin1Char('.'), AValue); }

// The closing brace must stay the last character: FormatPrometheus cuts it off to append a state
// label. A client without a description gets an empty name, and the address still tells it apart.
QString Labels(const TCtlClient& AClient) {
  return QStringLiteral("{name=\"%1\",ip=\"%2\",port=\"%3\"}")
      .arg(PrometheusLabelValue(AClient.Info ? AClient.Info->Name() : QString()),
           PrometheusLabelValue(AClient.Address.IP), QString::number(AClient.Address.Port));
}

// Call it once per metric, before the samples, since the exposition format allows one HELP and one
// TYPE line for a name.
void Family(QString& AOut, const QString& AName, const QString& AType, const QString& AHelp) {
  AOut += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(AName, AHelp, AType);
}

// A known value as a sample's number; nothing for text.
std::optional<QString> SampleValue(const TFieldValue& AValue) {
  if (const auto* b = std::get_if<bool>(&AValue)) return QString(*b ? '1' : '0');
  if (const auto* i = std::get_if<int64_t>(&AValue)) return QString::number(*i);
  if (const auto* d = std::get_if<double>(&AValue)) return PlainNumber(*d);
  // Text, a time and an unknown value end here, and FormatPrometheus then writes no sample.
  // TsvCell handles text and times itself, so from there only an unknown value arrives.
  return std::nullopt;
}

// The fields whose change watch reports, under the words it uses for them.
struct TWatchedField {
  const char* Word;
  const char* Field;
};
// The order here is the order in which changes are printed. The first word is what the line shows
// and the second the field's name in the table, so a new speed reads "cpu 2,000 MHz -> 3,000 MHz".
constexpr TWatchedField kIdentity[] = {{"name", "name"},
                                       {"os", "os_version"},
                                       {"cpu", "cpu_mhz"},
                                       {"cores", "cores"},
                                       {"location", "exe_location"}};

// The identity fields in which two clients differ, "field old -> new".
QStringList IdentityChanges(const TCtlClient& AFrom, const TCtlClient& ATo) {
  QStringList changes;
  for (const TWatchedField& watched : kIdentity) {
    const TClientField& field = Field(watched.Field);
    // The cells are compared as they would be printed, not the raw values. A speed going from
    // 2596.1 to 2596.3 is 2,596 MHz both times and is not reported.
    const QString from = TableCell(field, field.Value(AFrom.View()));
    const QString to = TableCell(field, field.Value(ATo.View()));
    if (from != to)
      changes << QStringLiteral("%1 %2 -> %3").arg(QLatin1String(watched.Word), from, to);
  }
  return changes;
}

}  // namespace

const TCtlColumns& DefaultColumns() {
  static const TCtlColumns columns = [] {
    TCtlColumns fields;
    for (const char* name : {"name", "cpu_mhz", "os_version", "current_job", "jobs_done",
                             "exe_location", "address", "state", "verified"})
      fields.push_back(&Field(name));
    return fields;
  }();
  return columns;
}

const TCtlColumns& AllColumns() {
  static const TCtlColumns columns = [] {
    TCtlColumns fields;
    // Must loop by reference: the address of the table's own element is kept, and that of a loop
    // copy would dangle.
    for (const TClientField& field : ClientFields()) fields.push_back(&field);
    return fields;
  }();
  return columns;
}

QString TableCell(const TClientField& AField, const TFieldValue& AValue) {
  // Carries its own leading space, so a field without a unit adds nothing. Only the two number
  // branches use it.
  const QString unit = AField.Unit.isEmpty() ? QString() : QLatin1Char(' ') + AField.Unit;
  if (const auto* text = std::get_if<QString>(&AValue))
    return text->isEmpty() ? QStringLiteral("-") : PrintableText(*text);
  // Integers are printed without grouping, 1234567 as it stands; only a double goes through
  // FormatWhole, which makes 2596.122 into 2,596.
  if (const auto* i = std::get_if<int64_t>(&AValue)) return QString::number(*i) + unit;
  if (const auto* d = std::get_if<double>(&AValue)) return FormatWhole(*d) + unit;
  if (const auto* b = std::get_if<bool>(&AValue))
    return *b ? QStringLiteral("yes") : QStringLiteral("no");
  if (const auto* t = std::get_if<QDateTime>(&AValue)) return Rfc3339(*t, Qt::ISODate);
  return QStringLiteral("-");
}

QString TsvCell(const TFieldValue& AValue) {
  if (const auto* text = std::get_if<QString>(&AValue)) return PrintableText(*text);
  if (const auto* t = std::get_if<QDateTime>(&AValue)) return Rfc3339(*t, Qt::ISODateWithMs);
  // Tested before the call to SampleValue, which would write a boolean as 1 or 0.
  if (const auto* b = std::get_if<bool>(&AValue))
    return *b ? QStringLiteral("true") : QStringLiteral("false");
  return SampleValue(AValue).value_or(QString());
}

QString FormatTable(const std::vector<TCtlClient>& AClients, const TCtlColumns& AColumns,
                    bool AHeaders) {
  std::vector<QStringList> rows;
  if (AHeaders) {
    QStringList captions;
    for (const TClientField* field : AColumns) captions << field->Caption;
    rows.push_back(captions);
  }
  for (const TCtlClient& client : AClients) {
    const TClientView view = client.View();
    QStringList cells;
    for (const TClientField* field : AColumns) cells << TableCell(*field, field->Value(view));
    rows.push_back(cells);
  }
  // Widths are known only after each cell has been formatted, which is why the rows are collected
  // first. The captions count as a row, so a column is at least as wide as its heading. With 21000
  // under PORT the width is 5, and the cell is padded to 7 with the gap; the last column gets no
  // padding.
  std::vector<qsizetype> widths(AColumns.size(), 0);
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

QString FormatTsv(const std::vector<TCtlClient>& AClients, const TCtlColumns& AColumns,
                  bool AHeaders) {
  QString out;
  if (AHeaders) {
    QStringList names;
    for (const TClientField* field : AColumns) names << field->Name;
    out += names.join(QLatin1Char('\t')) + QLatin1Char('\n');
  }
  for (const TCtlClient& client : AClients) {
    const TClientView view = client.View();
    QStringList cells;
    for (const TClientField* field : AColumns) cells << TsvCell(field->Value(view));
    out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
  }
  return out;
}

// QJsonObject sorts its keys, so AColumns decides which keys appear but not their order, and a
// column given twice yields one key.
QJsonObject ClientJson(const TCtlClient& AClient, const TCtlColumns& AColumns) {
  const TClientView view = AClient.View();
  QJsonObject object;
  for (const TClientField* field : AColumns)
    object.insert(field->Name, FieldJson(field->Value(view)));
  return object;
}

void TJsonArrayWriter::Append(const QJsonObject& AObject) {
  // An element of an indented array is its own indented text, each line four spaces further in
  // (a string's line breaks are escaped, so every line break is the layout's).
  const QByteArray text = QJsonDocument(AObject).toJson(QJsonDocument::Indented);
  // The separator is written before an element, not after it, as Append cannot know whether
  // another will follow.
  QByteArray element(FEmpty ? "[\n    " : ",\n    ");
  element.reserve(text.size() + text.count('\n') * 4 + 8);
  // Stops one short of the end, because the indented text closes with a line feed that would
  // otherwise stand between the brace and the next comma.
  for (qsizetype i = 0, end = text.size() - 1; i < end; ++i) {
    element += text[i];
    if (text[i] == '\n') element += "    ";
  }
  FOut << QString::fromUtf8(element);
  FEmpty = false;
}

// Call it once, after the last Append. With no element the opening bracket has not been written
// yet, so it is written here.
void TJsonArrayWriter::Close() { FOut << (FEmpty ? "[\n]\n" : "\n]\n"); }

void WriteJson(QTextStream& AOut, const std::vector<TCtlClient>& AClients,
               const TCtlColumns& AColumns,
               const std::function<void(size_t, QJsonObject&)>& AExtend) {
  TJsonArrayWriter writer(AOut);
  for (size_t i = 0; i < AClients.size(); ++i) {
    QJsonObject object = ClientJson(AClients[i], AColumns);
    // Runs before the object is written, so keys it adds take their sorted place among the others,
    // and one that already exists is replaced.
    if (AExtend) AExtend(i, object);
    writer.Append(object);
  }
  writer.Close();
}

QString PrometheusLabelValue(const QString& AText) {
  QString out;
  // Has to come before the escaping below. A line feed first becomes a backslash and an n, and
  // that backslash is then doubled, so a scraper that undoes the label escapes gets the printable
  // text back.
  const QString printable = PrintableText(AText);
  out.reserve(printable.size());
  for (const QChar c : printable) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('"'))
      out += QStringLiteral("\\\"");
    else
      out += c;
  }
  return out;
}

QString FormatPrometheus(const std::vector<TCtlClient>& AClients) {
  const QString gauge = QStringLiteral("gauge");
  QString out;
  Family(out, QStringLiteral("tovrin_clients"), gauge,
         QStringLiteral("Clients listed by the roster or named by a presence file."));
  out += QStringLiteral("tovrin_clients %1\n").arg(AClients.size());
  Family(out, QStringLiteral("tovrin_client_up"), gauge,
         QStringLiteral("1 when the client answered, else 0."));
  for (const TCtlClient& client : AClients)
    out += QStringLiteral("tovrin_client_up%1 %2\n")
               .arg(Labels(client), client.State == TCtlState::csResponding ? "1" : "0");
  // The fields form the outer loop because a metric's samples must stand together under its
  // header. The header is written even if no client has a value for it.
  for (const TClientField& field : ClientFields()) {
    if (field.Metric == TFieldMetric::fmNone) continue;
    const QString name = MetricName(field);
    Family(out, name, field.Metric == TFieldMetric::fmCounter ? QStringLiteral("counter") : gauge,
           field.Help);
    for (const TCtlClient& client : AClients) {
      const TFieldValue value = field.Value(client.View());
      // Here chopped(1) takes the closing brace off the labels so that the state label can follow
      // port before the brace is put back. An unknown state writes no sample.
      if (field.Metric == TFieldMetric::fmState) {
        // A state is a sample of 1 with its value as one more label.
        if (const auto* state = std::get_if<QString>(&value))
          out += QStringLiteral("%1%2,%3=\"%4\"} 1\n")
                     .arg(name, Labels(client).chopped(1), field.StateLabel,
                          PrometheusLabelValue(*state));
      } else if (const std::optional<QString> sample = SampleValue(value)) {
        out += QStringLiteral("%1%2 %3\n").arg(name, Labels(client), *sample);
      }
    }
  }
  return out;
}

QString FormatWatchText(const TWatchEvent& AEvent) {
  // The time is printed as it is, without a conversion, so it must already be UTC to end in Z.
  // Address and name go through TableCell, which shows a missing name as "-".
  QString line = QStringLiteral("%1 %2 %3 %4")
                     .arg(AEvent.Time.toString(Qt::ISODateWithMs), AEvent.Event,
                          TableCell(Field("address"), Field("address").Value(AEvent.Client.View())),
                          TableCell(Field("name"), Field("name").Value(AEvent.Client.View())));
  if (!AEvent.Reason.isEmpty()) line += QStringLiteral(" (%1)").arg(AEvent.Reason);
  // Both descriptions are needed for a comparison: a client that had or has none gets no list of
  // changes.
  if (AEvent.Previous && AEvent.Previous->Info && AEvent.Client.Info)
    line += QStringLiteral(": ") +
            IdentityChanges(*AEvent.Previous, AEvent.Client).join(QStringLiteral(", "));
  return line;
}

// The compact form has no line break, inside or at the end, so one event fits on one line. Keys
// inserted after ClientJson would replace a client field of the same name.
QByteArray FormatWatchJson(const TWatchEvent& AEvent) {
  QJsonObject object = ClientJson(AEvent.Client);
  object.insert("time", AEvent.Time.toString(Qt::ISODateWithMs));
  object.insert("event", AEvent.Event);
  if (!AEvent.Reason.isEmpty()) object.insert("reason", AEvent.Reason);
  if (AEvent.Previous) object.insert("previous", ClientJson(*AEvent.Previous));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace tovrin
