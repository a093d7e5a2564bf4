#pragma once
// TClientTableModel: the rows of the client table, a view on a TClientList. Row i shows client
// i; the texts are taken from the list when the view asks for them, so a refill costs the rows
// on screen, not a widget update per cell. A check mark belongs to its client (IP text and port)
// and goes where the client goes when the rows are refilled.
//
// The list changes behind the model's back; until the next Refill the model keeps its row count
// and shows empty texts for rows the list no longer has.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <vector>

#include "cluster/ClientList.h"

class TClientTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumnCount = 6;

  // `clients` is not owned and must outlive the model. No rows until the first Refill.
  explicit TClientTableModel(const TClientList& clients, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Only the check mark of column 0 can be set.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Brings the rows to the list: rows are appended or removed at the end, every mark moves to
  // the row of its client (a client not listed before comes unchecked), and one dataChanged
  // covers all rows. Never a reset, so selection and scrolling survive.
  void Refill();
  // Removes every row together with its mark.
  void Clear();

  // False outside the rows.
  bool IsChecked(int row) const;
  // Ignored outside the rows.
  void SetChecked(int row, bool checked);
  // Unchecks every row when all are checked (also when there are none), else checks them all.
  void ToggleAll();

  // The text that cell shows; empty outside the list.
  QString CellText(int row, int column) const;

 private:
  struct TRow {
    QString IP;
    int32_t Port = -1;
    bool Checked = false;
  };

  // True when every row shows the client it showed at the last Refill.
  bool SameClients() const;
  // Rows to the list's count, each mark to the row of its client.
  void CarryMarks();
  void SyncRowCount(int count);

  const TClientList& FClients;
  std::vector<TRow> FRows;  // the client each row showed at the last Refill, with its mark
};

// A CPU speed as the table shows it: the nearest whole MHz (ties to even) in groups of three,
// then " MHz". A value beyond the 64-bit range (or not a number) is written out as such.
QString FormatCPUSpeed(double speed);
