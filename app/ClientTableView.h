#pragma once
// TClientTableView: lvClients, the client table as the keyboard and a screen reader use it.
// Tab moves between the window's controls (into the table and out of it in one step), the
// arrow keys move between rows, and Space checks or unchecks the current row's client from any
// column. The selected row follows its client when the rows are carried to a changed list, as
// the check marks do; a client that leaves the table takes the selection with it.

#include <QTableView>
#include <optional>

#include "app/ClientTableModel.h"
#include "cluster/ClientAddress.h"

namespace tovrin {

class TClientTableView : public QTableView {
  Q_OBJECT

 public:
  explicit TClientTableView(QWidget* parent = nullptr);
  // The model is not owned and must outlive its use here.
  void SetClientModel(TClientTableModel* model);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void RememberClient();
  void FollowClient();
  void AnnounceCheck(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles);

  TClientTableModel* FModel = nullptr;
  std::optional<TClientAddress> FSelected;  // the client of the selected row
};

}  // namespace tovrin
