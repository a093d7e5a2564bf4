#pragma once
// TClientTableModel: the rows of the client table, a view on a TClientList. Row i shows client
// i; the texts are taken from the list when the view asks for them, so a refill costs the rows
// on screen, not a widget update per cell. A check mark belongs to its client (IP text and port)
// and goes where the client goes when the rows are refilled.
//
// The model follows the list through the roster's changes (Follow): rows are inserted and removed
// where the list's clients are, marks with them. A list changed behind the model's back is taken
// again by the next Refill; until then the model keeps its row count and shows empty texts for
// rows the list no longer has. A refill walks the rows only when the list's addresses changed
// (TClientList::Generation) and marks are set.
//
// A row whose client is not responding (the state source, the roster's ClientState) is shown in
// the palette's disabled text colour, with a tooltip saying since when. The mark of a client
// that leaves the list is kept for kMarkMemoryMs (by the model's clock, the roster's): a client
// that is listed again within that time comes back checked. At most kMarksRemembered such marks
// are kept, the oldest going first.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/ClientColumns.h"
#include "cluster/ClientAddress.h"
#include "cluster/ClientList.h"
#include "net/LruTable.h"
#include "roster/ClientFields.h"
#include "roster/ClientRecord.h"
#include "roster/ClientState.h"
#include "roster/RosterEvents.h"

namespace tovrin {

class TClientTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int64_t kMarkMemoryMs = 5 * 60 * 1000;
  static constexpr int32_t kMarksRemembered = 4096;
  // The state of the client at a row of the list (asked only for rows the list has); null:
  // responding.
  using TStateSource = std::function<const TClientState*(int row)>;

  // `clients` is not owned and must outlive the model. No rows until the first Refill. Every
  // row responds until a state source is set; the clock is the system's date-time (Now).
  explicit TClientTableModel(const TClientList& clients, QObject* parent = nullptr);
  void SetStateSource(TStateSource source) { FStateSource = std::move(source); }
  // Whether the client at a row of the list is verified (its answers carry its pinned key): such
  // a row shows a mark beside its name and says so in its tooltip. Unset: none is.
  void SetVerifiedSource(std::function<bool(int row)> source) {
    FVerifiedSource = std::move(source);
  }
  // The command waiting for a client to be idle; unset: none does.
  void SetPendingSource(std::function<const TPendingCommand*(const TClientAddress&)> source) {
    FPendingSource = std::move(source);
  }
  // The current date-time in days.
  void SetClock(std::function<double()> clock) { FClock = std::move(clock); }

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
  // Refill after the client at `row` alone was refreshed under its own address: one dataChanged
  // covers that row. A full Refill when the addresses changed since the last one.
  void RefillRow(int row);
  // Applies one stage of a change of the list: rows inserted (unchecked) or removed at their
  // place, one row or all rows refreshed. An insertion or removal that does not fit the rows
  // (the list changed behind the model's back) becomes a Refill at its rsAfter stage.
  void Follow(const TRosterChange& change);

  // False outside the rows.
  bool IsChecked(int row) const;
  // Ignored outside the rows. The mark goes to the client the list has at that row now; a row
  // the list no longer has is checked for no client, and loses the mark at the next Refill.
  void SetChecked(int row, bool checked);
  // SetChecked for each of the rows given, in any order, with one dataChanged from the first to
  // the last of them.
  void SetCheckedRows(const std::vector<int>& rows, bool checked);
  int CheckedCount() const { return FCheckedRows; }
  // Unchecks every row when all are checked (also when there are none), else checks them all.
  void ToggleAll();
  // Forgets the marks of clients that left the list (they are not given back).
  void ForgetDroppedMarks();

  // False only for a row of the list whose client is not responding.
  bool IsResponding(int row) const;
  bool IsVerified(int row) const;

  // The text that cell shows; empty outside the list and for a value not known.
  QString CellText(int row, int column) const;
  // The client the list has at `row` now, as the fields of roster/ClientFields.h read it (no
  // owner: the list knows none); valid until the list or the state source changes. Only for
  // rows of the list.
  TClientView ViewAt(int row) const;
  // The number a numeric column (kClientColumns' Numeric) sorts by; nothing for an empty or
  // NaN value, outside the list, and for a text column.
  std::optional<double> NumberAt(int row, int column) const;
  const TClientList& Clients() const { return FClients; }
  // What the state source says of the client at `row`; null outside the list or without one.
  const TClientState* StateAt(int row) const;
  // The client the list has at `row` now; nothing outside the list.
  std::optional<TClientAddress> ClientAt(int row) const;
  // The row of that client, -1 when it is not listed.
  int RowOf(const TClientAddress& client) const;

 signals:
  // A Refill carried the rows to other clients: what follows a client must look it up again.
  void RowsCarried();

 private:
  struct TRow {
    bool Checked = false;
    std::optional<TClientAddress> Client;  // whose mark it is, while checked
  };

  // True when the rows still stand for the list's addresses.
  bool InStep() const;
  // Rows to the list's count, each mark to the row of its client.
  void CarryMarks();
  void SyncRowCount(int count);
  void Mark(int row, bool checked);
  // Keeps the mark of a row whose client leaves the list.
  void RememberMark(const TRow& row);
  // True, once, when the client's mark was kept and is young enough to come back.
  bool TakeDroppedMark(const TClientAddress& client);

  const TClientList& FClients;
  TStateSource FStateSource;
  std::function<bool(int row)> FVerifiedSource;
  std::function<const TPendingCommand*(const TClientAddress&)> FPendingSource;
  std::function<double()> FClock;
  TLruTable<TClientAddress, double> FDroppedMarks{kMarksRemembered};  // when each went
  std::vector<TRow> FRows;
  int FCheckedRows = 0;
  uint64_t FGeneration = 0;  // the list's at the last Refill
  bool FChanging = false;    // between the two stages of an insertion or removal it began
};

// A date-time in days (the roster's clock, local time) as the window shows it.
QString DateTimeText(double dateTime);

// A CPU speed as the table shows it: the nearest whole MHz (ties to even) in groups of three,
// then " MHz". A value beyond the 64-bit range (or not a number) is written out as such.
QString FormatCPUSpeed(double speed);
// A field's value as a cell shows it: text as it is, an integer in digits, a number whole in
// groups of three, a unit after a space; empty for a value not known.
QString CellValueText(const TClientField& field, const TFieldValue& value);

}  // namespace tovrin
