/*
 * Turns a drop reason into its fixed text and compares two client descriptions field by field;
 * drShareDirSwitched leaves the switch, so its text also answers a value outside the enum.
 */
#include "roster/RosterEvents.h"

namespace tovrin {

QString DropReasonName(TDropReason AReason) {
  switch (AReason) {
    case drNoAnswer:
      return QStringLiteral("no_answer");
    case drHostError:
      return QStringLiteral("host_error");
    case drShareDirSwitched:
      break;
  }
  return QStringLiteral("share_dir_switched");
}

bool IdentityDiffers(const TClientInfo& A, const TClientInfo& B) {
  return A.Name() != B.Name() || A.OSVersion() != B.OSVersion() || A.CPUSpeed() != B.CPUSpeed() ||
         A.NrCores() != B.NrCores() || A.ExeLocation() != B.ExeLocation();
}

}  // namespace tovrin
