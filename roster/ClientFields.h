#pragma once
// The one table of a client's fields: every output that shows clients field by field (tovrin-ctl's
// table, TSV, JSON and exposition, its -o columns and --where, the window's columns and filter,
// the HTTP service's API) is one loop over ClientFields(), so that a new field is one entry here.
//
// Each field has
// - Name: also its JSON key and the name that -o and --where take; snake_case, never renamed
//   (scripts depend on it; new fields are added, at the end of their group);
// - Kind: what its value holds (below);
// - Caption: the column header of tovrin-ctl's table (upper case, no spaces); the window keeps
//   its own captions, keyed by Name;
// - Unit: of a number ("MHz", "s"), empty for none; values are always in that unit, plain;
// - Metric: whether and how the exposition format exports it;
// - Help: one sentence, for --help, the exposition's # HELP and the API's description;
// - Value: its typed value for one client.
//
// Values are typed: text as QString, integers as int64_t, numbers as double, booleans as bool,
// a state as its name (one of Values), a time as a QDateTime in UTC. A value that is not known
// (the client never answered, is not listed, or a number is not finite) is null (monostate), never
// a made-up zero or "-"; how null and each type are written is the output's business.
//
// The table is built once and never changes; it and its entries live to the end of the process
// and may be read from any thread. Value only reads the view it is given.

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <variant>
#include <vector>

#include "roster/ClientRecord.h"

namespace tovrin {

enum class TFieldKind {
  fkText,
  fkInteger,
  fkNumber,  // a double
  fkBoolean,
  fkState,  // one name of the field's Values
  fkTime    // a point in time, UTC
};

enum class TFieldMetric {
  fmNone,
  fmGauge,    // a value that goes up and down (booleans as 0 and 1)
  fmCounter,  // only grows while the client runs; restarts from 0 with it
  // fkState: a gauge of 1 whose label StateLabel holds the value; no sample while it is null
  fmState
};

// Null first, so that a default-made value is null.
using TFieldValue = std::variant<std::monostate, QString, int64_t, double, bool, QDateTime>;

struct TClientField {
  QString Name;
  TFieldKind Kind;
  QString Caption;
  QString Unit;
  TFieldMetric Metric;
  QString Help;
  TFieldValue (*Value)(const TClientView&);
  QStringList Values = {};  // fkState: every name it can take; else empty
  QString StateLabel = {};  // fmState: the name of the label that holds the value
};

// Every field, in the order JSON objects and the API list them.
const std::vector<TClientField>& ClientFields();
// The field of that name; null when there is none.
const TClientField* FindClientField(QStringView AName);
// The names of every field, in table order (for help texts, completion and error messages).
QStringList ClientFieldNames();
// "text", "integer", "number", "boolean", "state", "time".
QString FieldKindName(TFieldKind AKind);

// The value in JSON: text as a string, integers and numbers as numbers, a boolean as itself, a
// time as RFC 3339 text with milliseconds in UTC ("2027-01-02T10:00:00.250Z"), null as null.
QJsonValue FieldJson(const TFieldValue& AValue);
// The exposition format's name of the field's metric: tovrin_client_<Name>, then "_seconds" for
// a field in seconds and "_total" for a counter (tovrin_client_jobs_done_total).
QString MetricName(const TClientField& AField);

// Whether the value is null.
inline bool IsNull(const TFieldValue& AValue) {
  return std::holds_alternative<std::monostate>(AValue);
}

}  // namespace tovrin
