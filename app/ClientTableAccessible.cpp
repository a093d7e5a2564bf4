/*
 * Presents the client table to assistive tools as one table object with a child for the corner,
 * each header and each cell. The installed factory makes the table object for a view; the table
 * makes a child the first time it is asked for, registers it and keeps its id under its child
 * index. Lookups by position, by point and by focus end in child(), whose arithmetic must stay the
 * inverse of ClientTableChildIndex. A child stores just its row and column and reads the view's
 * model at each question, so changed data needs no update here. When the table shrinks,
 * modelChange deletes the children beyond its new end.
 */
#include "app/ClientTableAccessible.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <QWindow>

#include "app/ClientTableView.h"

namespace tovrin {

namespace {

class TTableAccessible;

// A cell of the table, a column header (row -1), a row header (column -1) or the corner
// (both -1). It names a place, not a client: it shows what the model has there now.
class TCellAccessible : public QAccessibleInterface,
                        public QAccessibleTableCellInterface,
                        public QAccessibleActionInterface {
 public:
  TCellAccessible(QTableView* view, int row, int column)
      : FView(view), FRow(row), FColumn(column) {}

  // Only the upper bounds are tested, since -1 stands for a header and is valid. With 5 rows, row
  // 4 is valid and row 5 is not, so a child whose row went away reports itself invalid instead of
  // reading past the model.
  bool isValid() const override {
    return FView && FView->model() && FRow < FView->model()->rowCount() &&
           FColumn < FView->model()->columnCount();
  }
  // A cell has no QObject behind it, so the toolkit can't find it by object; it is known only by
  // the id that the table registers for it.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FView ? FView->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  // Asked of the toolkit each time instead of being stored, so a cell holds no pointer to a table
  // interface that might be gone.
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(FView.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QString text(QAccessible::Text t) const override {
    // Must come first: the branches below use the view and its model without a check of their own.
    if (!isValid()) return QString();
    if (t == QAccessible::Description && IsCell()) return Description();
    if (t != QAccessible::Name) return QString();
    if (IsCell()) return Index().data(Qt::DisplayRole).toString();
    if (FRow < 0 && FColumn >= 0)
      return FView->model()->headerData(FColumn, Qt::Horizontal).toString();
    // A row header is named after the row's client.
    if (FColumn < 0 && FRow >= 0) return FView->model()->index(FRow, 0).data().toString();
    return QString();
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return QRect();
    if (IsCell()) {
      // visualRect answers in viewport coordinates, so the viewport does the mapping; mapping
      // through the view would be off by the size of the headers.
      const QRect cell = FView->visualRect(Index());
      return QRect(FView->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    const QHeaderView* header = FView->horizontalHeader();
    if (FRow < 0 && FColumn >= 0 && header->isVisible()) {
      const QRect section(header->sectionViewportPosition(FColumn), 0, header->sectionSize(FColumn),
                          header->height());
      return QRect(header->viewport()->mapToGlobal(section.topLeft()), section.size());
    }
    // Row headers, the corner and hidden column headers have no rectangle, which state() turns
    // into "invisible".
    return QRect();
  }

  QAccessible::Role role() const override {
    if (IsCell()) return QAccessible::Cell;
    if (FRow < 0 && FColumn >= 0) return QAccessible::ColumnHeader;
    if (FColumn < 0 && FRow >= 0) return QAccessible::RowHeader;
    return QAccessible::Pane;
  }

  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    const QRect shown = rect();
    const QRect viewport(FView->viewport()->mapToGlobal(QPoint(0, 0)), FView->viewport()->size());
    // A cell that is scrolled away still has a rectangle and counts as offscreen, while one in a
    // hidden column has an empty rectangle and counts as invisible.
    state.invisible = shown.isEmpty() || !FView->isVisible();
    // The states below need a model index, which a header's row or column of -1 can't give.
    if (!IsCell()) return state;
    state.offscreen = !viewport.intersects(shown);
    state.selectable = true;
    state.selected = isSelected();
    state.focusable = true;
    // The current cell counts as focused only while the view itself has the keyboard focus.
    state.focused = FView->hasFocus() && FView->currentIndex() == Index();
    if (Index().flags() & Qt::ItemIsUserCheckable) {
      state.checkable = true;
      state.checked = Index().data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    return state;
  }

  // The caller gets a bare void pointer, so the cast to the asked interface has to happen here:
  // each base class lies at its own address within the object, and a plain "this" could point to
  // the wrong one.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface && IsCell())
      return static_cast<QAccessibleTableCellInterface*>(this);
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // The table cell.
  bool isSelected() const override {
    return isValid() && FView->selectionModel() && FView->selectionModel()->isSelected(Index());
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return FColumn; }
  int rowIndex() const override { return FRow; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

  // The actions.
  QStringList actionNames() const override {
    // Only a valid, checkable cell offers the action. doAction and keyBindingsForAction both ask
    // this list, so the rule stands in one place.
    if (!isValid() || !IsCell() || !(Index().flags() & Qt::ItemIsUserCheckable)) return {};
    return {toggleAction()};
  }
  void doAction(const QString& actionName) override {
    if (actionName != toggleAction() || !actionNames().contains(actionName)) return;
    const bool checked = Index().data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // Written to the view's model, the same one the cell reads from, so a sorted or filtered view
    // marks the client shown in this row.
    FView->model()->setData(Index(), checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }
  QStringList keyBindingsForAction(const QString& actionName) const override {
    if (!actionNames().contains(actionName)) return {};
    return {QStringLiteral("Space")};
  }

  int Row() const { return FRow; }
  int Column() const { return FColumn; }

 private:
  bool IsCell() const { return FRow >= 0 && FColumn >= 0; }
  // Said besides the text: the mark, in words, since some bridges drop the checkable state, and
  // that the row's client is not responding.
  QString Description() const {
    QStringList parts;
    if (Index().flags() & Qt::ItemIsUserCheckable)
      parts << (Index().data(Qt::CheckStateRole).toInt() == Qt::Checked
                    ? QCoreApplication::translate("ClientTableAccessible", "已选")
                    : QCoreApplication::translate("ClientTableAccessible", "未选"));
    const QString note = Index().data(Qt::ToolTipRole).toString();
    if (!note.isEmpty()) parts << note;
    return parts.join(QStringLiteral("; "));
  }
  // Callers make sure of isValid first; the view and its model are used unchecked here.
  QModelIndex Index() const { return FView->model()->index(FRow, FColumn); }

  // Becomes null when the view is destroyed, which makes isValid false for a child that is still
  // held somewhere.
  QPointer<QTableView> FView;
  const int FRow;
  const int FColumn;
};

// The table object and the keeper of its children: it registers each one and deletes it again,
// either when its place disappears or in the destructor.
class TTableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit TTableAccessible(QTableView* view) : QAccessibleWidget(view, QAccessible::Table) {}
  ~TTableAccessible() override {
    // Registered interfaces stay in the toolkit's cache until they are deleted by id, so dropping
    // the hash alone would leave them there.
    for (const QAccessible::Id id : std::as_const(FChildren))
      QAccessible::deleteAccessibleInterface(id);
  }

  // The cast holds because the constructor takes nothing but a QTableView.
  QTableView* View() const { return static_cast<QTableView*>(widget()); }
  QAbstractItemModel* Model() const { return View()->model(); }

  int childCount() const override {
    // One row and one column more than the model has, for the headers: 5 rows and 3 columns give 6
    // * 4 = 24 children.
    return Model() ? (Model()->rowCount() + 1) * (Model()->columnCount() + 1) : 0;
  }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // The same index gives the same object as long as its place exists, so a client of the layer
    // can hold on to it.
    if (const auto known = FChildren.constFind(index); known != FChildren.constEnd())
      return QAccessible::accessibleInterface(*known);
    const int width = Model()->columnCount() + 1;
    // With 3 columns the width is 4: index 0 is the corner (-1, -1), and index 6 gives row 6 / 4 -
    // 1 = 0 and column 6 % 4 - 1 = 1.
    auto* cell = new TCellAccessible(View(), index / width - 1, index % width - 1);
    FChildren.insert(index, QAccessible::registerAccessibleInterface(cell));
    return cell;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* cell = dynamic_cast<const TCellAccessible*>(child);
    // The comparison with the parent refuses a cell that belongs to another table, whose row and
    // column would otherwise pass for a place in this one.
    if (!cell || !Model() || cell->parent() != this) return -1;
    return ClientTableChildIndex(cell->Row(), cell->Column(), Model()->columnCount());
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = View()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = View()->indexAt(local);
    return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const QModelIndex current = View()->currentIndex();
    if (!View()->hasFocus() || !current.isValid()) return nullptr;
    return cellAt(current.row(), current.column());
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // The table.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    // The bounds matter for the arithmetic too: with 3 columns, row 0 and column 3 would give
    // index 8, which is the header of row 1.
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
    return child(ClientTableChildIndex(row, column, columnCount()));
  }
  int selectedCellCount() const override { return static_cast<int>(Selected().size()); }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (const QModelIndex& index : Selected()) cells.append(cellAt(index.row(), index.column()));
    return cells;
  }
  QString columnDescription(int column) const override {
    return Model() ? Model()->headerData(column, Qt::Horizontal).toString() : QString();
  }
  QString rowDescription(int) const override { return QString(); }
  // Selection is offered by rows alone, so the column queries answer "none" and requests to select
  // a column are refused.
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
  int columnCount() const override { return Model() ? Model()->columnCount() : 0; }
  int rowCount() const override { return Model() ? Model()->rowCount() : 0; }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override {
    QList<int> rows;
    if (View()->selectionModel())
      for (const QModelIndex& index : View()->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override {
    return View()->selectionModel() && View()->selectionModel()->isRowSelected(row);
  }
  bool selectRow(int row) override { return SelectRow(row, QItemSelectionModel::ClearAndSelect); }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int row) override { return SelectRow(row, QItemSelectionModel::Deselect); }
  bool unselectColumn(int) override { return false; }

  void modelChange(QAccessibleTableModelChangeEvent* event) override {
    // The places are the same after a data change and each child reads the model anew, so nothing
    // has to go.
    if (event->modelChangeType() == QAccessibleTableModelChangeEvent::DataChanged) return;
    // Places beyond the table are gone; the others still name their place.
    const int count = childCount();
    for (auto it = FChildren.begin(); it != FChildren.end();) {
      // Indexes run row by row, so lost rows are always the highest ones: with 3 columns, going
      // from 5 rows to 4 lowers the count from 24 to 20, and 20 to 23 are the header and cells of
      // row 4.
      if (it.key() < count) {
        ++it;
        continue;
      }
      QAccessible::deleteAccessibleInterface(*it);
      it = FChildren.erase(it);
    }
  }

 private:
  QModelIndexList Selected() const {
    return View()->selectionModel() ? View()->selectionModel()->selectedIndexes()
                                    : QModelIndexList();
  }
  bool SelectRow(int row, QItemSelectionModel::SelectionFlag how) {
    if (!View()->selectionModel() || row < 0 || row >= rowCount()) return false;
    // The index names only the first column; the Rows flag widens the selection to the whole row.
    View()->selectionModel()->select(Model()->index(row, 0), how | QItemSelectionModel::Rows);
    return true;
  }

  // Child index to registered id. Mutable because the toolkit asks for children through const
  // methods and they are made on that first request.
  mutable QHash<int, QAccessible::Id> FChildren;
};

// Defined after the table class because it calls it. Column headers are the children right after
// the corner, so the header of column 2 is child 3.
QList<QAccessibleInterface*> TCellAccessible::columnHeaderCells() const {
  const auto* table = dynamic_cast<const TTableAccessible*>(parent());
  if (!table || FColumn < 0) return {};
  return {table->child(FColumn + 1)};
}

// The toolkit offers each class name to its factories; null for other names lets it go on looking.
// The cast relies on the match by name.
QAccessibleInterface* CreateAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(TClientTableView::staticMetaObject.className()) && object &&
      object->isWidgetType())
    return new TTableAccessible(static_cast<QTableView*>(object));
  return nullptr;
}

}  // namespace

void InstallClientTableAccessible() {
  // A static local is initialised once, so repeated calls don't add the factory a second time.
  static const bool installed = [] {
    QAccessible::installFactory(CreateAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace tovrin
