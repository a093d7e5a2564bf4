#pragma once
// --where over the one table of fields (roster/ClientFields.h): the expression's field names are
// the table's, texts and states compare as texts, integers and numbers as numbers, times as their
// RFC 3339 text in UTC.

#include <QString>

#include "roster/ClientRecord.h"
#include "roster/WhereExpression.h"

namespace tovrin {

// Throws EWhereSyntax.
TWhereExpression ParseClientWhere(const QString& AText);
bool ClientMatches(const TWhereExpression& AExpression, const TClientView& AClient);

}  // namespace tovrin
