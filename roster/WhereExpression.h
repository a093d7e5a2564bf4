#pragma once
// TWhereExpression: a selection of clients by their fields, as `--where` and the window's filter
// (after a leading "=") take it:
//   cores>=8 && os_version~"Debian*" && state=="responding"
//   !verified || (job_queue_length > 0 && name ~ "gpu-*")
//
//   expression := or
//   or         := and { "||" and }
//   and        := unary { "&&" unary }
//   unary      := "!" unary | "(" or ")" | comparison
//   comparison := FIELD [ OP literal ]       a bare FIELD must be a boolean one
//   OP         := "==" | "!=" | "<" | "<=" | ">" | ">=" | "~" (glob) | "!~"
//   literal    := number | "text" (\" and \\ escaped) | true | false | null
//
// Fields are named as in the JSON of a listing; numbers compare as numbers, texts exactly and
// case-sensitively ("~" with the shell's * ? [...] over the whole text), booleans with == and !=.
// A field whose value is unknown (null, NaN) satisfies only "== null" and every "!=" to a value.
// Everything is checked when parsing: an unknown field, a comparison its type does not have, a
// literal of another type, unbalanced parentheses, more than kMaxDepth nested levels or a text
// longer than kMaxLength give EWhereSyntax naming the position (from 1) of the fault.

#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "platform/Exceptions.h"

namespace tovrin {

class EWhereSyntax : public Exception {
 public:
  EWhereSyntax(int32_t APosition, const QString& AWhat);
  int32_t Position() const { return FPosition; }

 private:
  int32_t FPosition;
};

enum class TWhereType { Text, Number, Boolean };
// A field's value for one client: none (unknown), a boolean, a number or a text.
using TWhereValue = std::variant<std::monostate, bool, double, QString>;

struct TWhereField {
  QString Name;
  TWhereType Type;
};

class TWhereExpression {
 public:
  static constexpr int32_t kMaxLength = 4096;
  static constexpr int32_t kMaxDepth = 64;

  // Parses AText over the fields AFields; throws EWhereSyntax.
  static TWhereExpression Parse(const QString& AText, const std::vector<TWhereField>& AFields);

  // Whether a client matches, AValue(i) giving its value of field AFields[i].
  bool Matches(const std::function<TWhereValue(int32_t)>& AValue) const;

  struct TNode;

 private:
  explicit TWhereExpression(std::shared_ptr<const TNode> ARoot) : FRoot(std::move(ARoot)) {}
  std::shared_ptr<const TNode> FRoot;
};

}  // namespace tovrin
