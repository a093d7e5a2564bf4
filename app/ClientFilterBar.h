#pragma once
// TClientFilterBar: the row above the client table that narrows and orders it: the filter text
// ("筛选"; Esc clears it), the state choice (all / not responding / verified / unverified /
// checked) and "not responding first". Every change goes to the proxy at once.
//
// A text that begins with "=" is an expression over the clients' fields, handed to the
// expression compiler; without one, or when it refuses the text, no row is hidden by it and a
// label beside the field says why (also the field's tooltip and accessible description).

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ClientSortFilterProxy.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tovrin {

// Compiles "=EXPR" (the text after "="): the test of a model row, or nothing with `error` set.
using TExpressionCompiler = std::function<std::optional<std::function<bool(int modelRow)>>(
    const QString& expression, QString& error)>;

class TClientFilterBar : public QWidget {
  Q_OBJECT

 public:
  // The proxy is not owned and must outlive the bar.
  explicit TClientFilterBar(TClientSortFilterProxy& proxy, QWidget* parent = nullptr);

  void SetExpressionCompiler(TExpressionCompiler compiler) { FCompiler = std::move(compiler); }
  // Puts the focus into the text, all of it selected.
  void FocusText();

  // What the layout keeps, and setting it as a start does.
  QString Text() const;
  void SetText(const QString& text);
  TStateFilter State() const;
  void SetState(TStateFilter state);
  bool NotRespondingFirst() const;
  void SetNotRespondingFirst(bool first);

  QLineEdit& TextField() { return *edFilter; }
  // Why the expression is refused; empty while it is not.
  QString Problem() const;

 signals:
  // The filter or the order changed.
  void Changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TextChanged(const QString& text);

  TClientSortFilterProxy& FProxy;
  TExpressionCompiler FCompiler;
  QLineEdit* edFilter = nullptr;
  QLabel* lbProblem = nullptr;
  QComboBox* cbState = nullptr;
  QToolButton* btnQuietFirst = nullptr;
};

}  // namespace tovrin
