#pragma once
// TClientInfo: a calculation client's description of itself, the payload of an info message
// "Client_Info". A client is identified by its IP text (compared exactly) and its UDP port.
//
// Streamed layout, no header: IPAddress, IPPort, Name, ExeLocation, CurrentJob, CurrentJobPos,
// JobQueueLength, NrJobsDone, AverageJobDuration (integers and strings), CPUSpeed (double),
// NrCores (integer), OSVersion (string), end marker.

#include <QString>
#include <cstdint>
#include <memory>

#include "cluster/ClientAddress.h"
#include "encoding/BinStreamable.h"
#include "platform/Export.h"

namespace tovrin {

class TOVRIN_API TClientInfo : public TBinStreamableObject {
 public:
  // A description of this machine: no address (port -1), the name CurrentComputerName() + ":" +
  // CurrentUserName(), no job, and LocalCPUSpeed(), LocalOSVersion(), LocalCoreCount().
  // Lets the EInvalidOp of LocalCoreCount through.
  TClientInfo();

  // An independent copy with all twelve fields equal.
  std::unique_ptr<TClientInfo> Clone() const;

  // True when every field and the end marker were read. Fields read before a failure keep the
  // values read.
  bool ReadFromStream(TStream& AStream) override;
  void WriteToStream(TStream& AStream) override;

  QString IPAddress() const { return FIP; }
  void SetIPAddress(const QString& value) { FIP = value; }
  int32_t IPPort() const { return FPort; }
  void SetIPPort(int32_t value) { FPort = value; }
  TClientAddress Address() const { return {FIP, FPort}; }
  QString Name() const { return FName; }
  void SetName(const QString& value) { FName = value; }
  QString ExeLocation() const { return FExeLocation; }
  void SetExeLocation(const QString& value) { FExeLocation = value; }
  QString CurrentJob() const { return FCurrentJob; }
  void SetCurrentJob(const QString& value) { FCurrentJob = value; }
  int32_t CurrentJobPos() const { return FJobPosition; }
  void SetCurrentJobPos(int32_t value) { FJobPosition = value; }
  int32_t JobQueueLength() const { return FJobQueueLength; }
  void SetJobQueueLength(int32_t value) { FJobQueueLength = value; }
  int32_t NrJobsDone() const { return FNrJobsDone; }
  void SetNrJobsDone(int32_t value) { FNrJobsDone = value; }
  int32_t AverageJobDuration() const { return FJobDuration; }
  void SetAverageJobDuration(int32_t value) { FJobDuration = value; }
  double CPUSpeed() const { return FCPUSpeed; }
  void SetCPUSpeed(double value) { FCPUSpeed = value; }
  QString OSVersion() const { return FOSVersion; }
  void SetOSVersion(const QString& value) { FOSVersion = value; }
  int32_t NrCores() const { return FCoreCount; }
  void SetNrCores(int32_t value) { FCoreCount = value; }

 private:
  QString FIP;
  int32_t FPort = -1;
  QString FName;
  QString FExeLocation;
  QString FCurrentJob;
  int32_t FJobPosition = 0;
  int32_t FJobQueueLength = 0;
  int32_t FNrJobsDone = 0;
  int32_t FJobDuration = 0;
  double FCPUSpeed = 0;
  QString FOSVersion;
  int32_t FCoreCount = 0;
};

}  // namespace tovrin
