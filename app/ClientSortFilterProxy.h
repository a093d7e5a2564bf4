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
// accepts it.
//
// Changes of the model (answers, joins, drops, marks) are shown at once where the rows stand;
// while a sort or a filter is active the rows are sorted and filtered again in one pass
// kReapplyDelayMs after the first change, so a tick's answers cost one pass, not one relayout of
// the view each. The selection and the current row stay with their rows, the scroll position
// where it is.

#include <QSortFilterProxyModel>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/ClientColumns.h"
#include "app/ClientTableModel.h"

namespace tovrin {

enum class TStateFilter { All, NotResponding, Verified, Unverified, Checked };

class TClientSortFilterProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  static constexpr int kReapplyDelayMs = 500;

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

  // Sorts and filters the rows again now, as the delay after a change would.
  void Reapply();
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // The model's rows in the shown order.
  std::vector<int> ShownModelRows() const;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  // What a row sorts by: not responding (when those go first), no value, the value.
  struct TKey {
    bool Quiet = false;
    bool Missing = false;
    double Number = 0;
    QString Text;
  };

  void Resort();
  void ScheduleReapply();
  // The keys of all rows, for one pass of sorting; held only during it.
  void TakeKeys();
  TKey KeyOf(int row) const;
  bool KeyLess(const TKey& a, const TKey& b, int l, int r) const;
  bool TextMatches(int row) const;

  TClientTableModel& FModel;
  int FSortColumn = -1;
  Qt::SortOrder FOrder = Qt::AscendingOrder;
  bool FNotRespondingFirst = false;
  QString FFilterText;
  TStateFilter FStateFilter = TStateFilter::All;
  std::function<bool(int)> FExpression;
  QTimer FReapplyTimer;
  std::vector<TKey> FKeys;
};

// The state choices' layout names ("all", "not_responding", ...) and back; an unknown name is
// All.
QString StateFilterName(TStateFilter state);
TStateFilter StateFilterOfName(const QString& name);

}  // namespace tovrin
