#include "app/ClientTableView.h"

#include <QAccessible>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "app/ClientTableAccessible.h"

namespace tovrin {

TClientTableView::TClientTableView(QWidget* parent) : QTableView(parent) {
  InstallClientTableAccessible();
  // Tab belongs to the window's controls; the arrows walk the table.
  setTabKeyNavigation(false);
}

void TClientTableView::SetClientModel(TClientTableModel* model) {
  FModel = model;
  setModel(model);
  FSelected.reset();
  if (!model) return;
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { RememberClient(); });
  connect(model, &TClientTableModel::RowsCarried, this, &TClientTableView::FollowClient);
  connect(model, &QAbstractItemModel::dataChanged, this, &TClientTableView::AnnounceCheck);
}

void TClientTableView::keyPressEvent(QKeyEvent* event) {
  const bool toggle = (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
                      event->modifiers() == Qt::NoModifier;
  const QModelIndex current = currentIndex();
  if (!toggle || !FModel || !current.isValid()) {
    QTableView::keyPressEvent(event);
    return;
  }
  FModel->SetChecked(current.row(), !FModel->IsChecked(current.row()));
  event->accept();
}

void TClientTableView::RememberClient() {
  // Rows taken away under the selection deselect it; the client is found again after the
  // refill, so only a new selection changes whose row it is.
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (!rows.isEmpty()) FSelected = FModel->ClientAt(rows.first().row());
}

void TClientTableView::FollowClient() {
  if (!FSelected) return;
  const int row = FModel->RowOf(*FSelected);
  if (row < 0) {
    FSelected.reset();
    selectionModel()->clearSelection();
    return;
  }
  const int column = std::max(currentIndex().column(), 0);
  selectionModel()->setCurrentIndex(FModel->index(row, column),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TClientTableView::AnnounceCheck(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles) {
  // One mark set by a click, a key or an assistive technology is told as the cell's new state;
  // a refill of many rows is told by the view's own table change.
  if (!QAccessible::isActive() || topLeft != bottomRight || !roles.contains(Qt::CheckStateRole))
    return;
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(this, changed);
  event.setChild(ClientTableChildIndex(topLeft.row(), topLeft.column(), FModel->columnCount()));
  QAccessible::updateAccessibility(&event);
}

}  // namespace tovrin
