/*
 * Carries clients between a roster row, a borrowed view and an owning record. A row becomes a view
 * that points into the roster, and ListedRecord copies what that view points at; View() leads back
 * from a record to the same shape. Status texts come from StatusName alone.
 */
#include "roster/ClientRecord.h"

#include "roster/Roster.h"

namespace tovrin {

QString StatusName(TClientStatus AStatus) {
  switch (AStatus) {
    case TClientStatus::csResponding:
      return QStringLiteral("responding");
    case TClientStatus::csNotResponding:
      return QStringLiteral("not_responding");
    case TClientStatus::csNoAnswer:
      break;
  }
  return QStringLiteral("no_answer");
}

QStringList StatusNames() {
  return {StatusName(TClientStatus::csResponding), StatusName(TClientStatus::csNotResponding),
          StatusName(TClientStatus::csNoAnswer)};
}

// The pointers lead into this record, so the view must not outlive it or a later change of these
// members.
TClientView TClientRecord::View() const {
  return {Address,
          State,
          Info.get(),
          Answers ? &*Answers : nullptr,
          Owner ? &*Owner : nullptr,
          Verified,
          Pending ? &*Pending : nullptr};
}

TClientStatus ListedStatus(const TRoster& ARoster, int32_t ARow) {
  return ARoster.ClientState(ARow).Responding ? TClientStatus::csResponding
                                              : TClientStatus::csNotResponding;
}

TClientView ListedView(const TRoster& ARoster, int32_t ARow) {
  const TClientInfo& info = ARoster.ClientList().GetClientInfo(ARow);
  const TClientState& state = ARoster.ClientState(ARow);
  return {info.Address(),
          state.Responding ? TClientStatus::csResponding : TClientStatus::csNotResponding,
          &info,
          &state,
          nullptr,
          ARoster.Verified(ARow)};
}

TClientRecord ListedRecord(const TRoster& ARoster, int32_t ARow) {
  const TClientView view = ListedView(ARoster, ARow);
  // Clone() detaches the description from the roster; the owner and the pending command stay
  // empty.
  return {view.Address, view.Status, view.Info->Clone(), std::nullopt, view.Verified, *view.State};
}

}  // namespace tovrin
