/*
 * Runs a filter expression against a client: the table of fields supplies names and types for
 * parsing, then values for matching. The parsed expression refers to fields by index, so both
 * steps must see the table in the same order.
 */
#include "roster/ClientWhere.h"

#include "roster/ClientFields.h"

namespace tovrin {

namespace {

TWhereType WhereType(TFieldKind AKind) {
  switch (AKind) {
    case TFieldKind::fkInteger:
    case TFieldKind::fkNumber:
      return TWhereType::Number;
    case TFieldKind::fkBoolean:
      return TWhereType::Boolean;
    case TFieldKind::fkText:
    case TFieldKind::fkState:
    case TFieldKind::fkTime:
      break;
  }
  return TWhereType::Text;
}

// Entry k here describes ClientFields()[k]; ClientMatches depends on that when it looks up a value
// by index. Built once, on first use.
const std::vector<TWhereField>& WhereFields() {
  static const std::vector<TWhereField> fields = [] {
    std::vector<TWhereField> list;
    for (const TClientField& field : ClientFields())
      list.push_back({field.Name, WhereType(field.Kind)});
    return list;
  }();
  return fields;
}

TWhereValue WhereValue(const TFieldValue& AValue) {
  if (const QString* text = std::get_if<QString>(&AValue)) return *text;
  // Integers beyond 2^53 in size may be rounded here.
  if (const int64_t* integer = std::get_if<int64_t>(&AValue)) return double(*integer);
  if (const double* number = std::get_if<double>(&AValue)) return *number;
  if (const bool* flag = std::get_if<bool>(&AValue)) return *flag;
  // UTC and one fixed layout let text order agree with time order.
  if (const QDateTime* time = std::get_if<QDateTime>(&AValue))
    return time->toUTC().toString(Qt::ISODateWithMs);
  return {};
}

}  // namespace

TWhereExpression ParseClientWhere(const QString& AText) {
  return TWhereExpression::Parse(AText, WhereFields());
}

bool ClientMatches(const TWhereExpression& AExpression, const TClientView& AClient) {
  const std::vector<TClientField>& fields = ClientFields();
  return AExpression.Matches(
      [&](int32_t AField) { return WhereValue(fields[size_t(AField)].Value(AClient)); });
}

}  // namespace tovrin
