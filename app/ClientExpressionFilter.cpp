#include "app/ClientExpressionFilter.h"

#include <QCoreApplication>

#include "roster/ClientWhere.h"

namespace tovrin {

TExpressionCompiler ClientExpressionCompiler(const TClientTableModel& model) {
  return [&model](const QString& expression,
                  QString& error) -> std::optional<std::function<bool(int)>> {
    try {
      auto where = std::make_shared<const TWhereExpression>(ParseClientWhere(expression));
      // The owner costs a look-up in the roster's presence files per row: taken only when the
      // text names the field at all.
      const bool owner = expression.contains(QLatin1String("owner"));
      return [&model, where, owner](int row) {
        return row < model.Clients().Count() && ClientMatches(*where, model.ViewAt(row, owner));
      };
    } catch (const EWhereSyntax& e) {
      // The parser's own words follow its "at position N: ".
      const QString marker = QStringLiteral("position %1: ").arg(e.Position());
      const qsizetype at = e.Message().indexOf(marker);
      const QString what = at < 0 ? e.Message() : e.Message().mid(at + marker.size());
      error = QCoreApplication::translate("ClientExpressionFilter", "表达式第 %1 个字符处有误: %2")
                  .arg(e.Position() + 1)
                  .arg(what);
      return std::nullopt;
    }
  };
}

}  // namespace tovrin
