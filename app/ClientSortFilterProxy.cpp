#include "app/ClientSortFilterProxy.h"

#include <algorithm>
#include <utility>

namespace tovrin {

namespace {

const char* const kStateFilterNames[] = {"all", "not_responding", "verified", "unverified",
                                         "checked"};

}  // namespace

QString StateFilterName(TStateFilter state) {
  return QString::fromLatin1(kStateFilterNames[static_cast<int>(state)]);
}

TStateFilter StateFilterOfName(const QString& name) {
  for (int i = 0; i < int(std::size(kStateFilterNames)); ++i)
    if (name == QLatin1String(kStateFilterNames[i])) return static_cast<TStateFilter>(i);
  return TStateFilter::All;
}

TClientSortFilterProxy::TClientSortFilterProxy(TClientTableModel& model, QObject* parent)
    : QSortFilterProxyModel(parent), FModel(model) {
  setSourceModel(&model);
}

void TClientSortFilterProxy::SetSort(int column, Qt::SortOrder order) {
  FSortColumn = column >= 0 && column < ccCount ? column : -1;
  FOrder = order;
  Resort();
}

void TClientSortFilterProxy::SetNotRespondingFirst(bool first) {
  if (FNotRespondingFirst == first) return;
  FNotRespondingFirst = first;
  Resort();
}

void TClientSortFilterProxy::Resort() {
  // Without a column the proxy still sorts when the not-responding rows go first; lessThan then
  // keeps the roster's order among the rest.
  const int column = FSortColumn >= 0 ? FSortColumn : (FNotRespondingFirst ? 0 : -1);
  const Qt::SortOrder order = FSortColumn >= 0 ? FOrder : Qt::AscendingOrder;
  // A sort by the column and order it has already re-sorts nothing by itself.
  if (column == sortColumn() && order == sortOrder())
    invalidate();
  else
    sort(column, order);
}

void TClientSortFilterProxy::SetFilterText(const QString& text) {
  if (FFilterText == text) return;
  FFilterText = text;
  invalidateRowsFilter();
}

void TClientSortFilterProxy::SetStateFilter(TStateFilter state) {
  if (FStateFilter == state) return;
  FStateFilter = state;
  invalidateRowsFilter();
}

void TClientSortFilterProxy::SetExpressionFilter(std::function<bool(int modelRow)> accepts) {
  if (!accepts && !FExpression) return;
  FExpression = std::move(accepts);
  invalidateRowsFilter();
}

bool TClientSortFilterProxy::Filtering() const {
  return !FFilterText.isEmpty() || FStateFilter != TStateFilter::All || FExpression;
}

std::vector<int> TClientSortFilterProxy::ShownModelRows() const {
  std::vector<int> rows;
  rows.reserve(rowCount());
  for (int row = 0; row < rowCount(); ++row) rows.push_back(mapToSource(index(row, 0)).row());
  return rows;
}

bool TClientSortFilterProxy::TextMatches(int row) const {
  if (FFilterText.isEmpty()) return true;
  for (int column : {ccName, ccOSVersion, ccCurrentJob, ccExeLocation, ccAddress})
    if (FModel.CellText(row, column).contains(FFilterText, Qt::CaseInsensitive)) return true;
  return false;
}

bool TClientSortFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  switch (FStateFilter) {
    case TStateFilter::All:
      break;
    case TStateFilter::NotResponding:
      if (FModel.IsResponding(sourceRow)) return false;
      break;
    case TStateFilter::Verified:
      if (!FModel.IsVerified(sourceRow)) return false;
      break;
    case TStateFilter::Unverified:
      if (FModel.IsVerified(sourceRow)) return false;
      break;
    case TStateFilter::Checked:
      if (!FModel.IsChecked(sourceRow)) return false;
      break;
  }
  return TextMatches(sourceRow) && (!FExpression || FExpression(sourceRow));
}

bool TClientSortFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int l = left.row();
  const int r = right.row();
  // The proxy compares (right, left) for a descending order; what must come first in both
  // directions is turned round for it.
  const bool descending = sortOrder() == Qt::DescendingOrder;
  if (FNotRespondingFirst) {
    const bool lQuiet = !FModel.IsResponding(l);
    const bool rQuiet = !FModel.IsResponding(r);
    if (lQuiet != rQuiet) return descending ? rQuiet : lQuiet;
  }
  if (FSortColumn < 0) return l < r;
  if (kClientColumns[FSortColumn].Numeric) {
    const auto a = FModel.NumberAt(l, FSortColumn);
    const auto b = FModel.NumberAt(r, FSortColumn);
    if (a.has_value() != b.has_value()) return descending ? !a.has_value() : a.has_value();
    if (a && *a != *b) return *a < *b;
  } else {
    const QString a = FModel.CellText(l, FSortColumn);
    const QString b = FModel.CellText(r, FSortColumn);
    if (a.isEmpty() != b.isEmpty()) return descending ? a.isEmpty() : !a.isEmpty();
    if (const int order = a.compare(b, Qt::CaseInsensitive); order != 0) return order < 0;
  }
  // Ties keep the roster's order in either direction.
  return descending ? l > r : l < r;
}

}  // namespace tovrin
