#pragma once
// TClientSortFilterProxy: the client table as the operator orders and narrows it, over a
// TClientTableModel whose rows stay in the roster's order (by computing power). Without a sort
// column and a filter it shows the model's rows as they are.
//
// Sorting: numeric columns by number, the others by text (case-insensitive); an empty or NaN
// value comes last in either direction, ties keep the roster's order. "Not responding first"
// puts the clients that stopped answering above the others, in the chosen order among
// themselves.
//
// Filter: a row is shown when its state fits the state choice, its name, OS, job, location or
// address holds the filter text (case-insensitive), and the expression filter, when set,
// accepts it. The view follows every change of the model in place: ticks, answers, joins and
// drops keep the order, the selection and the current row.

#include <QSortFilterProxyModel>
#include <QString>
#include <functional>

#include "app/ClientTableModel.h"

namespace tovrin {

enum class TStateFilter { All, NotResponding, Verified, Unverified, Checked };

class TClientSortFilterProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  // The model is not owned and must outlive the proxy.
  explicit TClientSortFilterProxy(TClientTableModel& model, QObject* parent = nullptr);

  // Column -1: the roster's order.
  void SetSort(int column, Qt::SortOrder order);
  int SortColumn() const { return FSortColumn; }
  Qt::SortOrder Order() const { return FOrder; }
  void SetNotRespondingFirst(bool first);
  bool NotRespondingFirst() const { return FNotRespondingFirst; }

  void SetFilterText(const QString& text);
  const QString& FilterText() const { return FFilterText; }
  void SetStateFilter(TStateFilter state);
  TStateFilter StateFilter() const { return FStateFilter; }
  // Accepts or refuses a row of the model besides the text and the state; empty: every row.
  // Taken at once; call InvalidateExpression when what it decides changed.
  void SetExpressionFilter(std::function<bool(int modelRow)> accepts);
  // True while a row may be hidden.
  bool Filtering() const;

  // The model's rows in the shown order.
  std::vector<int> ShownModelRows() const;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  void Resort();
  bool TextMatches(int row) const;

  TClientTableModel& FModel;
  int FSortColumn = -1;
  Qt::SortOrder FOrder = Qt::AscendingOrder;
  bool FNotRespondingFirst = false;
  QString FFilterText;
  TStateFilter FStateFilter = TStateFilter::All;
  std::function<bool(int)> FExpression;
};

// The state choices' layout names ("all", "not_responding", ...) and back; an unknown name is
// All.
QString StateFilterName(TStateFilter state);
TStateFilter StateFilterOfName(const QString& name);

}  // namespace tovrin
