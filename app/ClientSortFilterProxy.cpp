#include "app/ClientSortFilterProxy.h"

#include <algorithm>
#include <utility>

#include "roster/ClientFields.h"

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
  // A dynamic proxy moves a row at each answer, and each move relays out the whole view: at
  // 50,000 clients a tick's answers then take most of the window thread. The rows are instead
  // placed again in one pass a moment after the changes, while a sort or a filter is active.
  setDynamicSortFilter(false);
  setSourceModel(&model);
  FReapplyTimer.setSingleShot(true);
  FReapplyTimer.setInterval(kReapplyDelayMs);
  connect(&FReapplyTimer, &QTimer::timeout, this, &TClientSortFilterProxy::Reapply);
  connect(&model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
            // A mark changes what only the checked-state filter looks at.
            if (roles == QList<int>{Qt::CheckStateRole} && FStateFilter != TStateFilter::Checked)
              return;
            ScheduleReapply();
          });
  connect(&model, &QAbstractItemModel::rowsInserted, this,
          &TClientSortFilterProxy::ScheduleReapply);
  connect(&model, &QAbstractItemModel::rowsRemoved, this, &TClientSortFilterProxy::ScheduleReapply);
}

void TClientSortFilterProxy::ScheduleReapply() {
  if ((sortColumn() >= 0 || Filtering()) && !FReapplyTimer.isActive()) FReapplyTimer.start();
}

void TClientSortFilterProxy::Reapply() {
  FReapplyTimer.stop();
  // Rebuilt in one pass: cheaper than the proxy's own row-by-row updates of a wide change.
  TakeKeys();
  invalidate();
  FKeys.clear();
  FKeys.shrink_to_fit();
}

void TClientSortFilterProxy::sort(int column, Qt::SortOrder order) {
  TakeKeys();
  QSortFilterProxyModel::sort(column, order);
  FKeys.clear();
  FKeys.shrink_to_fit();
}

void TClientSortFilterProxy::TakeKeys() {
  // Every comparison would otherwise look the row's state and description up again.
  FKeys.clear();
  const int rows = std::min(FModel.rowCount(), FModel.Clients().Count());
  if (FSortColumn < 0 && !FNotRespondingFirst) return;
  FKeys.resize(rows);
  const bool numeric = FSortColumn >= 0 && kClientColumns[FSortColumn].Numeric;
  for (int row = 0; row < rows; ++row) {
    TKey& key = FKeys[row];
    key.Quiet = FNotRespondingFirst && !FModel.IsResponding(row);
    if (FSortColumn < 0) continue;
    if (numeric) {
      const auto number = FModel.NumberAt(row, FSortColumn);
      key.Missing = !number;
      key.Number = number.value_or(0);
    } else {
      key.Text = FModel.CellText(row, FSortColumn);
      key.Missing = key.Text.isEmpty();
    }
  }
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
    Reapply();
  else
    sort(column, order);
}

void TClientSortFilterProxy::SetFilterText(const QString& text) {
  if (FFilterText == text) return;
  FFilterText = text;
  Reapply();
}

void TClientSortFilterProxy::SetStateFilter(TStateFilter state) {
  if (FStateFilter == state) return;
  FStateFilter = state;
  Reapply();
}

void TClientSortFilterProxy::SetExpressionFilter(std::function<bool(int modelRow)> accepts) {
  if (!accepts && !FExpression) return;
  FExpression = std::move(accepts);
  Reapply();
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
  // The fields the filter text is looked for in, from the one table of fields.
  static const std::vector<const TClientField*> fields = [] {
    std::vector<const TClientField*> found;
    for (const char* name : {"name", "os_version", "current_job", "exe_location", "address"})
      if (const TClientField* field = FindClientField(QString::fromLatin1(name)))
        found.push_back(field);
    return found;
  }();
  // These fields read only the description and the address: the view goes without the state and
  // the verification, whose look-ups would cost more than the matching.
  const TClientInfo& client = FModel.Clients().GetClientInfo(row);
  const TClientView view{client.Address(), TClientStatus::csResponding, &client};
  for (const TClientField* field : fields) {
    const TFieldValue value = field->Value(view);
    if (const auto* text = std::get_if<QString>(&value);
        text && text->contains(FFilterText, Qt::CaseInsensitive))
      return true;
  }
  return false;
}

bool TClientSortFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (sourceRow >= FModel.Clients().Count()) return true;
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
  const int rows = static_cast<int>(FKeys.size());
  if (l < rows && r < rows) return KeyLess(FKeys[l], FKeys[r], l, r);
  return KeyLess(KeyOf(l), KeyOf(r), l, r);
}

TClientSortFilterProxy::TKey TClientSortFilterProxy::KeyOf(int row) const {
  TKey key;
  key.Quiet = FNotRespondingFirst && !FModel.IsResponding(row);
  if (FSortColumn < 0) return key;
  if (kClientColumns[FSortColumn].Numeric) {
    const auto number = FModel.NumberAt(row, FSortColumn);
    key.Missing = !number;
    key.Number = number.value_or(0);
  } else {
    key.Text = FModel.CellText(row, FSortColumn);
    key.Missing = key.Text.isEmpty();
  }
  return key;
}

bool TClientSortFilterProxy::KeyLess(const TKey& a, const TKey& b, int l, int r) const {
  // The proxy compares (right, left) for a descending order; what must come first in both
  // directions is turned round for it.
  const bool descending = sortOrder() == Qt::DescendingOrder;
  if (a.Quiet != b.Quiet) return descending ? b.Quiet : a.Quiet;
  if (FSortColumn >= 0) {
    if (a.Missing != b.Missing) return descending ? a.Missing : b.Missing;
    if (kClientColumns[FSortColumn].Numeric) {
      if (a.Number != b.Number) return a.Number < b.Number;
    } else if (const int order = a.Text.compare(b.Text, Qt::CaseInsensitive); order != 0) {
      return order < 0;
    }
  }
  // Ties keep the roster's order in either direction.
  return descending ? l > r : l < r;
}

}  // namespace tovrin
