#pragma once
// TClientTableView: lvClients, the client table as the mouse, the keyboard and a screen reader
// use it, through a TClientSortFilterProxy of its own over the client model.
//
// Tab moves between the window's controls (into the table and out of it in one step), the
// arrow keys move between rows, Shift+arrows and Ctrl+A extend the selection, and Space checks
// or unchecks the selected rows' clients (all as the current row turns) from any column. The
// selected rows follow their clients when the rows are carried to a changed list, as the check
// marks do; a client that leaves the table takes its selection with it.
//
// A click on a column header sorts by it, a second click reverses the order, a third returns
// to the roster's order; the header's context menu shows and hides the columns. A cell whose
// text does not fit shows the whole text as its tooltip.

#include <QList>
#include <QTableView>
#include <memory>
#include <vector>

#include "app/ClientSortFilterProxy.h"
#include "app/ClientTableModel.h"
#include "cluster/ClientAddress.h"

namespace tovrin {

class TClientTableView : public QTableView {
  Q_OBJECT

 public:
  explicit TClientTableView(QWidget* parent = nullptr);
  ~TClientTableView() override;
  // The model is not owned and must outlive its use here; the view shows it through a proxy of
  // its own. nullptr: nothing.
  void SetClientModel(TClientTableModel* model);
  // Valid while a model is set.
  TClientSortFilterProxy& Proxy() { return *FProxy; }

  // The sort as a header click leaves it; column -1 the roster's order.
  void SetSort(int column, Qt::SortOrder order);
  // The model's rows of the selected rows, in the shown order.
  std::vector<int> SelectedModelRows() const;
  // The model's row of a row of the view, -1 for none.
  int ModelRow(int viewRow) const;
  // Selects that row of the model alone and makes it current; false when it is not shown.
  bool SelectModelRow(int modelRow);

 signals:
  // The header click changed the sort.
  void SortChanged();
  // A column was shown or hidden from the header's menu.
  void ColumnsChanged();
  // Double-click or Enter on a row.
  void DetailsRequested(int modelRow);
  // The context menu asked for on a row (the row is then selected and current), at a global
  // position.
  void RowMenuRequested(int modelRow, const QPoint& globalPos);
  // Ctrl+F from within the table.
  void FindRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  // The row's menu, at the mouse or, from the keyboard, at the current row.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void HeaderClicked(int column);
  void ShowColumnMenu(const QPoint& pos);
  void ShowRowMenu(const QPoint& pos);
  void RememberClients();
  void FollowClients();
  void AnnounceCheck(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles);

  TClientTableModel* FModel = nullptr;
  std::unique_ptr<TClientSortFilterProxy> FProxy;
  std::vector<TClientAddress> FSelected;   // the clients of the selected rows
  std::optional<TClientAddress> FCurrent;  // the client of the current row
};

}  // namespace tovrin
