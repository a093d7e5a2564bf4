/*
 * Shows the client table, sorted and filtered, and turns what the user does into signals for the
 * window. A proxy stands between view and model, so there are two kinds of row: the indexes Qt
 * hands over are view rows, while the signals that name a row carry model rows, and ModelRow
 * translates. Selection and current row are also kept as client addresses, because a refill may
 * put other clients under the same row numbers; when the model reports that, the selection is
 * rebuilt from those addresses. Until SetClientModel is given a model there is no proxy.
 */
#include "app/ClientTableView.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QToolTip>
#include <algorithm>

#include "app/ClientTableAccessible.h"

namespace tovrin {

namespace {

// Room a cell's text leaves for the margins, the check box and the icon.
int TextRoom(const QTableView& view, const QModelIndex& index) {
  // A cell 120 pixels wide with a 16-pixel check box and no icon leaves 120 - 8 - 20 = 92 for the
  // text.
  int room = view.visualRect(index).width() - 8;
  if (index.data(Qt::CheckStateRole).isValid())
    room -= view.style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
  if (index.data(Qt::DecorationRole).isValid()) room -= view.iconSize().width() + 4;
  return room;
}

}  // namespace

TClientTableView::TClientTableView(QWidget* parent) : QTableView(parent) {
  InstallClientTableAccessible();
  // Tab belongs to the window's controls; the arrows walk the table.
  setTabKeyNavigation(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QHeaderView::sectionClicked, this, &TClientTableView::HeaderClicked);
  connect(header, &QHeaderView::customContextMenuRequested, this,
          &TClientTableView::ShowColumnMenu);
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (const int row = ModelRow(index.row()); row >= 0) emit DetailsRequested(row);
  });
}

// Members are destroyed before the QTableView base, so the view is detached while its proxy still
// exists.
TClientTableView::~TClientTableView() { setModel(nullptr); }

void TClientTableView::SetClientModel(TClientTableModel* model) {
  // The view must let go of the old proxy before the reset below deletes it.
  setModel(nullptr);
  FModel = model;
  FSelected.clear();
  FCurrent.reset();
  FProxy.reset();
  if (!model) return;
  FProxy = std::make_unique<TClientSortFilterProxy>(*model);
  setModel(FProxy.get());
  for (int column = kDesignedColumns; column < ccCount; ++column) setColumnHidden(column, true);
  // setModel gives the view a new selection model, so these connections are made after it, once
  // for each model set.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { RememberClients(); });
  // An invalid current index leaves FCurrent alone, so the client is still known when its row is
  // looked up again.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) FCurrent = FModel->ClientAt(ModelRow(current.row()));
          });
  connect(model, &TClientTableModel::RowsCarried, this, &TClientTableView::FollowClients);
  connect(FProxy.get(), &QAbstractItemModel::dataChanged, this, &TClientTableView::AnnounceCheck);
}

void TClientTableView::SetSort(int column, Qt::SortOrder order) {
  if (!FProxy) return;
  FProxy->SetSort(column, order);
  QHeaderView* header = horizontalHeader();
  header->setSortIndicatorShown(FProxy->SortColumn() >= 0);
  header->setSortIndicator(FProxy->SortColumn(), order);
}

void TClientTableView::HeaderClicked(int column) {
  if (!FProxy) return;
  // Ascending, descending, then the roster's order again.
  if (FProxy->SortColumn() != column)
    SetSort(column, Qt::AscendingOrder);
  else if (FProxy->Order() == Qt::AscendingOrder)
    SetSort(column, Qt::DescendingOrder);
  else
    SetSort(-1, Qt::AscendingOrder);
  emit SortChanged();
}

void TClientTableView::ShowColumnMenu(const QPoint& pos) {
  if (!FModel) return;
  QMenu menu(this);
  menu.setAccessibleName(tr("列"));
  for (int column = 0; column < ccCount; ++column) {
    QAction* action = menu.addAction(FModel->headerData(column, Qt::Horizontal).toString());
    action->setCheckable(true);
    action->setChecked(!isColumnHidden(column));
    // The name column carries the check marks: it always stays.
    action->setEnabled(column != ccName);
    // Connected after setChecked, so filling the menu does not itself report a change of columns.
    connect(action, &QAction::toggled, this, [this, column](bool shown) {
      setColumnHidden(column, !shown);
      emit ColumnsChanged();
    });
  }
  menu.exec(horizontalHeader()->viewport()->mapToGlobal(pos));
}

void TClientTableView::contextMenuEvent(QContextMenuEvent* event) {
  // From the keyboard the menu is the current row's, below its first cell.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    if (currentIndex().isValid()) ShowRowMenu(visualRect(currentIndex()).center());
  } else {
    ShowRowMenu(event->pos());
  }
  event->accept();
}

void TClientTableView::ShowRowMenu(const QPoint& pos) {
  const QModelIndex index = indexAt(pos);
  const int row = index.isValid() ? ModelRow(index.row()) : -1;
  if (row < 0) return;
  // A click inside a selection of several rows keeps it, so the menu can serve them all; a click
  // on an unselected row selects that row alone first.
  if (!selectionModel()->isRowSelected(index.row(), QModelIndex()))
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  emit RowMenuRequested(row, viewport()->mapToGlobal(pos));
}

// Row on screen to row of the model: if sorting shows model row 5 on top, ModelRow(0) is 5. Gives
// -1 without a proxy or outside the shown rows.
int TClientTableView::ModelRow(int viewRow) const {
  if (!FProxy || viewRow < 0 || viewRow >= FProxy->rowCount()) return -1;
  return FProxy->mapToSource(FProxy->index(viewRow, 0)).row();
}

std::vector<int> TClientTableView::SelectedModelRows() const {
  std::vector<int> rows;
  if (!FProxy) return rows;
  QList<int> shown;
  for (const QModelIndex& index : selectionModel()->selectedRows()) shown.append(index.row());
  // selectedRows promises no order. Sorting before translating gives the rows as seen from top to
  // bottom, so the model rows returned need not ascend.
  std::sort(shown.begin(), shown.end());
  rows.reserve(shown.size());
  for (int row : shown) rows.push_back(ModelRow(row));
  return rows;
}

bool TClientTableView::SelectModelRow(int modelRow) {
  if (!FProxy) return false;
  const QModelIndex index = FProxy->mapFromSource(FModel->index(modelRow, 0));
  if (!index.isValid()) return false;
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
  return true;
}

void TClientTableView::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  const bool plain = event->modifiers() == Qt::NoModifier;
  if (FModel && current.isValid() && plain &&
      (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select)) {
    // Every selected row turns as the current one does, so that a mixed selection ends alike.
    const bool checked = !FModel->IsChecked(ModelRow(current.row()));
    std::vector<int> rows = SelectedModelRows();
    // The current row can lie outside the selection, for instance after Ctrl with an arrow key,
    // and is to turn with the others.
    if (std::find(rows.begin(), rows.end(), ModelRow(current.row())) == rows.end())
      rows.push_back(ModelRow(current.row()));
    FModel->SetCheckedRows(rows, checked);
    event->accept();
    return;
  }
  if (FModel && current.isValid() && plain &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    emit DetailsRequested(ModelRow(current.row()));
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Find)) {
    emit FindRequested();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

bool TClientTableView::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip || !FModel) return QTableView::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  if (!index.isValid()) return QTableView::viewportEvent(event);
  // A text cut short is told in full, above what the row itself says.
  QStringList lines;
  const QString text = index.data(Qt::DisplayRole).toString();
  if (fontMetrics().horizontalAdvance(text) > TextRoom(*this, index)) lines << text;
  const QString own = index.data(Qt::ToolTipRole).toString();
  if (!own.isEmpty()) lines << own;
  // With nothing to say here, a tooltip left from the neighbouring cell must go.
  if (lines.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), lines.join(QLatin1Char('\n')), viewport(),
                       visualRect(index));
  return true;
}

// Turns the selected view rows into client addresses, the form that outlives a refill; a row the
// list no longer has adds nothing.
void TClientTableView::RememberClients() {
  // Rows taken away under the selection deselect it; the clients are found again after the
  // refill, so only a new selection changes whose rows they are.
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  FSelected.clear();
  FSelected.reserve(rows.size());
  for (const QModelIndex& index : rows)
    if (auto client = FModel->ClientAt(ModelRow(index.row()))) FSelected.push_back(*client);
}

// Say B is selected at row 1 and A above it goes. The refill drops the last row, so the selection
// stays on row 1, now C's. Here B is looked up, found at row 0 and selected instead. Clients no
// longer listed, or hidden by the filter, leave FSelected and are not selected again when they
// return.
void TClientTableView::FollowClients() {
  if (FSelected.empty()) return;
  QItemSelection selection;
  std::vector<TClientAddress> kept;
  for (const TClientAddress& client : FSelected) {
    const int row = FModel->RowOf(client);
    const QModelIndex index =
        row < 0 ? QModelIndex() : FProxy->mapFromSource(FModel->index(row, 0));
    if (!index.isValid()) continue;
    selection.select(index, index);
    kept.push_back(client);
  }
  FSelected = std::move(kept);
  if (FSelected.empty()) {
    FCurrent.reset();
    selectionModel()->clearSelection();
    return;
  }
  const int column = std::max(currentIndex().column(), 0);
  int currentRow = FCurrent ? FModel->RowOf(*FCurrent) : -1;
  if (currentRow < 0) currentRow = FModel->RowOf(FSelected.front());
  const QModelIndex current = FProxy->mapFromSource(FModel->index(currentRow, column));
  // NoUpdate moves the current cell without touching the selection; the next call then replaces
  // the selection in one step.
  selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
  selectionModel()->select(selection,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// An empty roles list, Qt's way of saying that anything may have changed, holds no check state
// role and is passed over too.
void TClientTableView::AnnounceCheck(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles) {
  // One mark set by a click, a key or an assistive technology is told as the cell's new state;
  // a refill of many rows is told by the view's own table change.
  if (!QAccessible::isActive() || topLeft != bottomRight || !roles.contains(Qt::CheckStateRole))
    return;
  // The flag names which state changed, not its new value: it is set on unchecking as well, and
  // the value is to be read from the cell.
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(this, changed);
  event.setChild(ClientTableChildIndex(topLeft.row(), topLeft.column(), FProxy->columnCount()));
  QAccessible::updateAccessibility(&event);
}

}  // namespace tovrin
