#include "cluster/ClientInfo.h"

#include "cluster/MachineValues.h"
#include "cluster/ServerIdentity.h"
#include "encoding/L_BinStreamer.h"

namespace tovrin {

TClientInfo::TClientInfo()
    : FName(CurrentComputerName() + QLatin1Char(':') + CurrentUserName()),
      FCPUSpeed(LocalCPUSpeed()),
      FOSVersion(LocalOSVersion()),
      FCoreCount(LocalCoreCount()) {}

std::unique_ptr<TClientInfo> TClientInfo::Clone() const {
  return std::make_unique<TClientInfo>(*this);
}

// The reads keep the order of the writes below, since no field carries a tag: NrCores comes before
// OSVersion, although it is declared after it. No field is checked by itself; the result of the
// end marker at the bottom stands for the whole record.
bool TClientInfo::ReadFromStream(TStream& AStream) {
  TBinStreamableObject::ReadFromStream(AStream);
  TBinaryStreamer& s = Streamer();
  FIP = s.StreamString();
  FPort = s.StreamInteger();
  FName = s.StreamString();
  FExeLocation = s.StreamString();
  FCurrentJob = s.StreamString();
  FJobPosition = s.StreamInteger();
  FJobQueueLength = s.StreamInteger();
  FNrJobsDone = s.StreamInteger();
  FJobDuration = s.StreamInteger();
  FCPUSpeed = s.StreamDouble();
  FCoreCount = s.StreamInteger();
  FOSVersion = s.StreamString();
  return s.ReadEndMarker();
}

void TClientInfo::WriteToStream(TStream& AStream) {
  TBinStreamableObject::WriteToStream(AStream);
  TBinaryStreamer& s = Streamer();
  s.SetStreamString(FIP);
  s.SetStreamInteger(FPort);
  s.SetStreamString(FName);
  s.SetStreamString(FExeLocation);
  s.SetStreamString(FCurrentJob);
  s.SetStreamInteger(FJobPosition);
  s.SetStreamInteger(FJobQueueLength);
  s.SetStreamInteger(FNrJobsDone);
  s.SetStreamInteger(FJobDuration);
  s.SetStreamDouble(FCPUSpeed);
  s.SetStreamInteger(FCoreCount);
  s.SetStreamString(FOSVersion);
  s.WriteEndMarker();
}

}  // namespace tovrin
