#include "roster/RosterEvents.h"

namespace tovrin {

bool IdentityDiffers(const TClientInfo& A, const TClientInfo& B) {
  return A.Name() != B.Name() || A.OSVersion() != B.OSVersion() || A.CPUSpeed() != B.CPUSpeed() ||
         A.NrCores() != B.NrCores() || A.ExeLocation() != B.ExeLocation();
}

}  // namespace tovrin
