#pragma once
// The filter's "=EXPR" form: the same expressions over the field table as tovrin-ctl's --where
// (roster/ClientWhere.h), tested against the model's rows as the table shows them.

#include "app/ClientFilterBar.h"
#include "app/ClientTableModel.h"

namespace tovrin {

// A compiler for TClientFilterBar. A refused expression gives its error with the position in the
// filter field's own text, counting the leading "=" (from 1). The model must outlive the tests it
// makes.
TExpressionCompiler ClientExpressionCompiler(const TClientTableModel& model);

}  // namespace tovrin
