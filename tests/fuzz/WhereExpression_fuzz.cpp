// Selection expressions (--where, the window's "=" filter) from arbitrary text: a parse either
// fails with its position inside the text or gives an expression that evaluates for a client of
// any values without failing.

#include <cstddef>
#include <cstdint>

#include "roster/WhereExpression.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  static const std::vector<TWhereField> fields = {
      {"name", TWhereType::Text}, {"cores", TWhereType::Number}, {"verified", TWhereType::Boolean}};
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const TWhereExpression expression = TWhereExpression::Parse(text, fields);
    for (int kind = 0; kind < 2; ++kind)
      expression.Matches([&](int32_t field) -> TWhereValue {
        if (kind == 0) return {};
        if (field == 0) return QString::fromLatin1("vm:gpu-1");
        if (field == 1) return 8.0;
        return true;
      });
  } catch (const EWhereSyntax& e) {
    FuzzCheck(e.Position() >= 1 && e.Position() <= text.size() + 1,
              "an error's position lies inside the text or just after it");
  }
  return 0;
}
