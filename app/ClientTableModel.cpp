/*
 * Shows the client roster as a table in which row i is client i. Texts, states and numbers are
 * read from the roster and its sources at each request; the model itself keeps only the rows'
 * check marks, their number and the roster generation they belong to. Follow takes roster changes
 * in before/after pairs and moves the rows along with them, and whatever can't be followed that
 * way ends in Refill, which matches marks to clients again by address. Marks of clients that leave
 * are remembered for a while and given back if the client returns.
 */
#include "app/ClientTableModel.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QStyle>
#include <array>
#include <cmath>
#include <utility>

#include "app/PendingColumn.h"
#include "platform/Environment.h"
#include "support/L_NumberFormat.h"

namespace tovrin {

namespace {

// The window's captions, keyed by field.
struct TFieldCaption {
  const char* Field;
  const char16_t* Caption;
};
// A field without an entry here gets an empty caption.
constexpr TFieldCaption kFieldCaptions[] = {{"name", u"客户端名称"},
                                            {"cpu_mhz", u"CPU 速度"},
                                            {"os_version", u"OS 版本"},
                                            {"current_job", u"激活的工作"},
                                            {"jobs_done", u"工作完成"},
                                            {"exe_location", u"位置"},
                                            {"address", u"地址"},
                                            {"cores", u"核心"},
                                            {"job_queue_length", u"工作队列"},
                                            {"state", u"状态"},
                                            {"verified", u"已验证"},
                                            {"last_answer", u"上次应答"},
                                            {"pending_command", u"待执行"}};

// The field of each column, looked up once.
const TClientField& ColumnField(int column) {
  // Filled on the first call and kept. The result is used without a null check, so each key in
  // kClientColumns has to name a known field.
  static const auto fields = [] {
    std::array<const TClientField*, ccCount> found{};
    for (int i = 0; i < ccCount; ++i)
      found[i] = FindClientField(QString::fromLatin1(kClientColumns[i].Key));
    return found;
  }();
  return *fields[column];
}

// An IPv4 text and a port as one number that orders addresses numerically; none for a text
// that is not dotted IPv4.
std::optional<double> AddressNumber(const TClientAddress& address) {
  const QStringList parts = address.IP.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  double number = 0;
  for (const QString& part : parts) {
    bool ok = false;
    const uint value = part.toUInt(&ok);
    // An empty part fails the conversion, so "10..0.1" has no number, and neither has a part above
    // 255.
    if (!ok || value > 255) return std::nullopt;
    number = number * 256 + value;
  }
  return number * 65536.0 + address.Port;
}

}  // namespace

QString DateTimeText(double dateTime) {
  // The value counts days, with 25569 falling on the epoch: 25570.5 is 1.5 days later, 129600000
  // ms, shown as 1970-01-02 12:00:00. Rounding keeps a fraction just below a whole second from
  // showing the second before. Formatting in UTC leaves the time of day unshifted.
  const auto ms = static_cast<qint64>(std::llround((dateTime - 25569.0) * 86400000.0));
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString FieldCaption(QStringView field) {
  for (const TFieldCaption& caption : kFieldCaptions)
    if (field == QLatin1String(caption.Field)) return QString::fromUtf16(caption.Caption);
  return QString();
}

QString FormatCPUSpeed(double speed) { return FormatWhole(speed) + QStringLiteral(" MHz"); }

// Only numbers get the unit; a text stands as it is, and a value of another kind gives an empty
// text.
QString CellValueText(const TClientField& field, const TFieldValue& value) {
  const QString unit = field.Unit.isEmpty() ? QString() : QLatin1Char(' ') + field.Unit;
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  if (const auto* i = std::get_if<int64_t>(&value)) return QString::number(*i) + unit;
  if (const auto* d = std::get_if<double>(&value)) return FormatWhole(*d) + unit;
  return QString();
}

TClientTableModel::TClientTableModel(const TClientList& clients, QObject* parent)
    : QAbstractTableModel(parent), FClients(clients), FClock(Now) {}

// Counts the model's own rows, not the roster's: a view may see the number change only between the
// begin and end signals, and the roster can already be ahead.
int TClientTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TClientTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ccCount;
}

QString TClientTableModel::CellText(int row, int column) const {
  // Checked against the roster, since that is where the text is read; it may be shorter than the
  // model's rows until the model catches up.
  if (row < 0 || row >= FClients.Count() || column < 0 || column >= ccCount) return QString();
  // The window words these in its own language; the rest are the fields' values.
  switch (column) {
    case ccState:
      return IsResponding(row) ? QStringLiteral("响应") : QStringLiteral("无响应");
    case ccVerified:
      return IsVerified(row) ? QStringLiteral("已验证") : QString();
    case ccLastAnswer: {
      const TClientState* state = StateAt(row);
      if (!state || state->LastAnswer <= 0) return QString();
      // Times are in days, so a difference of 0.0005 gives 43.2 and shows as 43 seconds. An answer
      // stamped later than the clock shows as 0, not as a negative age.
      const auto seconds = std::llround((FClock() - state->LastAnswer) * 86400.0);
      return QStringLiteral("%1 秒前").arg(std::max<long long>(seconds, 0));
    }
    case ccPendingCommand:
      return PendingCommandText(ViewAt(row).Pending);
    default:
      break;
  }
  const TClientField& field = ColumnField(column);
  return CellValueText(field, field.Value(ViewAt(row)));
}

// The row must be in the roster; the callers check that. The result points into the roster and the
// state source, so it is meant for immediate use and not to be kept.
TClientView TClientTableModel::ViewAt(int row) const {
  const TClientInfo& client = FClients.GetClientInfo(row);
  const TClientState* state = StateAt(row);
  const bool responding = !state || state->Responding;
  return {client.Address(),
          responding ? TClientStatus::csResponding : TClientStatus::csNotResponding,
          &client,
          state,
          nullptr,
          IsVerified(row),
          FPendingSource ? FPendingSource(client.Address()) : nullptr};
}

std::optional<double> TClientTableModel::NumberAt(int row, int column) const {
  if (row < 0 || row >= FClients.Count() || column < 0 || column >= ccCount ||
      !kClientColumns[column].Numeric)
    return std::nullopt;
  // The address field is a text for display; its number is built separately so that addresses sort
  // by their parts.
  if (column == ccAddress) return AddressNumber(FClients.GetClientInfo(row).Address());
  const TFieldValue value = ColumnField(column).Value(ViewAt(row));
  if (const auto* i = std::get_if<int64_t>(&value)) return double(*i);
  // Passed on as it is, NaN included, so whoever compares these numbers has to deal with NaN.
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* time = std::get_if<QDateTime>(&value)) return double(time->toMSecsSinceEpoch());
  return std::nullopt;
}

std::optional<TClientAddress> TClientTableModel::ClientAt(int row) const {
  if (row < 0 || row >= FClients.Count()) return std::nullopt;
  return FClients.GetClientInfo(row).Address();
}

int TClientTableModel::RowOf(const TClientAddress& client) const {
  const int row = FClients.ClientIndex(client.IP, client.Port);
  // The roster may already hold a client whose row the model hasn't announced yet; such a row is
  // reported as -1.
  return row < static_cast<int>(FRows.size()) ? row : -1;
}

const TClientState* TClientTableModel::StateAt(int row) const {
  if (!FStateSource || row < 0 || row >= FClients.Count()) return nullptr;
  return FStateSource(row);
}

bool TClientTableModel::IsVerified(int row) const {
  return FVerifiedSource && row >= 0 && row < FClients.Count() && FVerifiedSource(row);
}

bool TClientTableModel::IsResponding(int row) const {
  const TClientState* state = StateAt(row);
  // A client with no known state counts as responding, the same rule that ViewAt and the dimmed
  // text follow.
  return !state || state->Responding;
}

QVariant TClientTableModel::data(const QModelIndex& index, int role) const {
  // Refuses an index of another model or one beyond the present rows, so the cases below can use
  // its row and column directly.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(index.row(), index.column());
    case Qt::CheckStateRole:
      if (index.column() != ccName) return QVariant();
      return IsChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
      if (index.column() != ccName || !IsVerified(index.row())) return QVariant();
      return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    case Qt::ForegroundRole: {
      const TClientState* state = StateAt(index.row());
      if (!state || state->Responding) return QVariant();
      return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
    }
    case Qt::ToolTipRole: {
      QStringList lines;
      if (IsVerified(index.row())) lines << QStringLiteral("已验证: 应答带有该客户端的签名");
      const TClientState* state = StateAt(index.row());
      if (state && !state->Responding)
        lines << QStringLiteral("自 %1 起无响应").arg(DateTimeText(state->NotRespondingSince));
      // No value at all rather than an empty text, so no tooltip is offered.
      if (lines.isEmpty()) return QVariant();
      return lines.join(QLatin1Char('\n'));
    }
    default:
      return QVariant();
  }
}

QVariant TClientTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ccCount)
    return QVariant();
  return FieldCaption(ColumnKey(section));
}

Qt::ItemFlags TClientTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // The accessible cells look at this flag too, to decide whether they offer their toggle action.
  if (index.column() == ccName) result |= Qt::ItemIsUserCheckable;
  return result;
}

bool TClientTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || index.column() != 0 ||
      !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return false;
  // SetChecked sends the change signal itself. A value other than Checked clears the mark, and
  // setting what already stands still counts as success.
  SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

void TClientTableModel::Refill() {
  // Taken before the generation is updated, because afterwards it could no longer be told that the
  // rows had fallen behind.
  const bool carried = !InStep();
  if (carried) {
    FGeneration = FClients.Generation();
    // Without a mark, present or remembered, there is nothing to match by address, and adjusting
    // the number of rows is enough.
    if (FCheckedRows > 0 || FDroppedMarks.Count() > 0)
      CarryMarks();
    else
      SyncRowCount(FClients.Count());
  }
  const int count = FClients.Count();
  // Rows are matched by position, so any of them may now show another client and all are announced
  // as changed.
  if (count > 0) emit dataChanged(index(0, 0), index(count - 1, ccCount - 1));
  // Sent last, when rows, marks and announced data agree again, so that a listener looking up rows
  // by address finds the new ones.
  if (carried) emit RowsCarried();
}

void TClientTableModel::RefillRow(int row) {
  if (!InStep() || row < 0 || row >= FClients.Count()) {
    Refill();
    return;
  }
  emit dataChanged(index(row, 0), index(row, ccCount - 1));
}

// A row number means the same client in the roster and in the model only while both conditions
// hold.
bool TClientTableModel::InStep() const {
  return FClients.Generation() == FGeneration && static_cast<int>(FRows.size()) == FClients.Count();
}

void TClientTableModel::CarryMarks() {
  const int count = FClients.Count();
  // Checked rows per client; a multiset, since one address may be listed twice.
  QHash<TClientAddress, int> marks;
  for (const TRow& row : FRows)
    if (row.Checked && row.Client) ++marks[*row.Client];

  std::vector<TRow> rows(count);
  int checked = 0;
  const bool restoring = FDroppedMarks.Count() > 0;
  // Used marks are erased, so the loop stops once all are placed, unless a remembered mark could
  // still fit a later client.
  for (int i = 0; i < count && (restoring || !marks.isEmpty()); ++i) {
    TClientAddress client = FClients.GetClientInfo(i).Address();
    const auto mark = marks.find(client);
    if (mark != marks.end()) {
      // With an address listed twice and marked once, the count drops to 0 at the first listing
      // and the second stays unmarked.
      if (--*mark == 0) marks.erase(mark);
    } else if (!TakeDroppedMark(client)) {
      continue;
    }
    rows[i] = {true, std::move(client)};
    ++checked;
  }
  // What is left belongs to clients that left the list.
  for (auto mark = marks.cbegin(); mark != marks.cend(); ++mark)
    RememberMark(TRow{true, mark.key()});
  // Must run before the new rows are put in: it changes FRows between the begin and end signals.
  // The rows assigned next have the same count, and the checked count it adjusted is replaced as
  // well.
  SyncRowCount(count);
  FRows = std::move(rows);
  FCheckedRows = checked;
}

// Adds or cuts rows at the end only: going from 5 to 3 removes rows 3 and 4, whichever clients
// left. Refill repaints the rest afterwards.
void TClientTableModel::SyncRowCount(int count) {
  const int rows = static_cast<int>(FRows.size());
  if (rows > count) {
    beginRemoveRows(QModelIndex(), count, rows - 1);
    // Has to happen before the resize, which destroys the marks being counted.
    for (int row = count; row < rows; ++row) FCheckedRows -= FRows[row].Checked ? 1 : 0;
    FRows.resize(count);
    endRemoveRows();
  } else if (rows < count) {
    beginInsertRows(QModelIndex(), rows, count - 1);
    FRows.resize(count);
    endInsertRows();
  }
}

// Inserts and removals arrive twice, before and after the roster changes. FChanging remembers
// whether the first call opened a begin signal, so that the second either closes it or, if none
// was opened, refills everything.
void TClientTableModel::Follow(const TRosterChange& change) {
  const int rows = static_cast<int>(FRows.size());
  const int first = change.First;
  const int last = change.First + change.Count - 1;
  const bool before = change.Stage == TRosterChange::rsBefore;
  switch (change.Kind) {
    case TRosterChange::rcRowChanged:
      RefillRow(first);
      return;
    case TRosterChange::rcReset:
      Refill();
      return;
    case TRosterChange::rcRowsInserted:
      if (before) {
        // Rows that are out of step or a range that doesn't fit open nothing; the call after the
        // change then takes the Refill path.
        FChanging = InStep() && change.Count > 0 && first >= 0 && first <= rows;
        if (FChanging) beginInsertRows(QModelIndex(), first, last);
      } else if (std::exchange(FChanging, false)) {
        FRows.insert(FRows.begin() + first, static_cast<size_t>(change.Count), TRow{});
        FGeneration = FClients.Generation();
        // Marks of returning clients are put back before endInsertRows, so a view reads the new
        // rows with their marks and needs no further signal.
        for (int row = first; row <= last && FDroppedMarks.Count() > 0; ++row)
          if (TakeDroppedMark(FClients.GetClientInfo(row).Address())) Mark(row, true);
        endInsertRows();
      } else {
        Refill();
      }
      return;
    case TRosterChange::rcRowsRemoved:
      if (before) {
        FChanging = InStep() && change.Count > 0 && first >= 0 && last < rows;
        if (FChanging) beginRemoveRows(QModelIndex(), first, last);
      } else if (std::exchange(FChanging, false)) {
        for (int row = first; row <= last; ++row) {
          // Uses the address stored with the mark, since the roster no longer has this client at
          // this row.
          RememberMark(FRows[row]);
          FCheckedRows -= FRows[row].Checked ? 1 : 0;
        }
        // The end of the range is exclusive: First 2 and Count 2 make last 3, and rows 2 and 3 go.
        FRows.erase(FRows.begin() + first, FRows.begin() + last + 1);
        FGeneration = FClients.Generation();
        endRemoveRows();
      } else {
        Refill();
      }
      return;
  }
}

bool TClientTableModel::IsChecked(int row) const {
  return row >= 0 && row < static_cast<int>(FRows.size()) && FRows[row].Checked;
}

void TClientTableModel::SetChecked(int row, bool checked) {
  if (row < 0 || row >= static_cast<int>(FRows.size()) || FRows[row].Checked == checked) return;
  Mark(row, checked);
  const QModelIndex cell = index(row, 0);
  // Names the one role that changed, so a listener can tell a mark from new client data.
  emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void TClientTableModel::SetCheckedRows(const std::vector<int>& rows, bool checked) {
  int first = -1;
  int last = -1;
  for (int row : rows) {
    if (row < 0 || row >= static_cast<int>(FRows.size()) || FRows[row].Checked == checked) continue;
    Mark(row, checked);
    first = first < 0 ? row : std::min(first, row);
    last = std::max(last, row);
  }
  // One signal for the whole batch, from the lowest to the highest changed row: rows 7, 2 and 4
  // give 2 to 7, including rows between that didn't change. If nothing changed, first is still -1
  // and no signal goes out.
  if (first >= 0) emit dataChanged(index(first, 0), index(last, 0), {Qt::CheckStateRole});
}

// Changes the mark and the count together without a signal; the callers announce it. The row must
// exist in FRows.
void TClientTableModel::Mark(int row, bool checked) {
  TRow& mark = FRows[row];
  if (mark.Checked == checked) return;
  mark.Checked = checked;
  FCheckedRows += checked ? 1 : -1;
  mark.Client.reset();
  // The address is kept with the mark because row numbers lose their meaning when the roster
  // changes; a mark without one can't be carried over.
  if (checked && row < FClients.Count()) mark.Client = FClients.GetClientInfo(row).Address();
}

void TClientTableModel::RememberMark(const TRow& row) {
  if (row.Checked && row.Client) FDroppedMarks.Touch(*row.Client) = FClock();
}

bool TClientTableModel::TakeDroppedMark(const TClientAddress& client) {
  const double* went = FDroppedMarks.Find(client);
  if (!went) return false;
  // The difference in days is turned into milliseconds; a mark exactly kMarkMemoryMs old still
  // counts.
  const bool young = std::llround((FClock() - *went) * 86400000.0) <= kMarkMemoryMs;
  // Removed even when too old, so a remembered mark is used up by the first return of its client.
  FDroppedMarks.Remove(client);
  return young;
}

void TClientTableModel::ForgetDroppedMarks() {
  FDroppedMarks = TLruTable<TClientAddress, double>(kMarksRemembered);
}

void TClientTableModel::ToggleAll() {
  if (FRows.empty()) return;
  // A partly marked table becomes fully marked: with 3 of 5 rows checked all 5 are checked, and
  // only the next call clears them. The answer is taken before the loop because Mark changes the
  // count.
  const bool allChecked = FCheckedRows == static_cast<int>(FRows.size());
  for (int row = 0; row < static_cast<int>(FRows.size()); ++row) Mark(row, !allChecked);
  emit dataChanged(index(0, 0), index(static_cast<int>(FRows.size()) - 1, 0), {Qt::CheckStateRole});
}

}  // namespace tovrin
