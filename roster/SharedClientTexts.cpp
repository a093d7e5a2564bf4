#include "roster/SharedClientTexts.h"

namespace tovrin {

namespace {

// The description's text becomes AKept when the two are equal; otherwise AKept becomes the
// description's, for the next one.
void ShareText(QString& AKept, TClientInfo& AInfo, QString (TClientInfo::*AGet)() const,
               void (TClientInfo::*ASet)(const QString&)) {
  const QString text = (AInfo.*AGet)();
  if (text == AKept)
    (AInfo.*ASet)(AKept);
  else
    AKept = text;
}

}  // namespace

void TSharedClientTexts::Share(TClientInfo& AInfo) {
  ShareText(FIP, AInfo, &TClientInfo::IPAddress, &TClientInfo::SetIPAddress);
  ShareText(FExeLocation, AInfo, &TClientInfo::ExeLocation, &TClientInfo::SetExeLocation);
  ShareText(FOSVersion, AInfo, &TClientInfo::OSVersion, &TClientInfo::SetOSVersion);
  ShareText(FCurrentJob, AInfo, &TClientInfo::CurrentJob, &TClientInfo::SetCurrentJob);
}

const QString& TSharedClientTexts::ShareIP(const QString& AIP) {
  if (AIP != FIP) FIP = AIP;
  return FIP;
}

}  // namespace tovrin
