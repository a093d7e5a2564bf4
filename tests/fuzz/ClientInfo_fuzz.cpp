// Contents of an info message into TClientInfo::ReadFromStream; a description that reads must
// read back the same after it has been written.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cluster/ClientInfo.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

namespace {

// Built once: a new description asks for this machine's values, the core count through the
// INI files of the sandbox.
const TClientInfo& Prototype() {
  static const TClientInfo prototype;
  return prototype;
}

bool SameInfo(const TClientInfo& a, const TClientInfo& b) {
  return a.IPAddress() == b.IPAddress() && a.IPPort() == b.IPPort() && a.Name() == b.Name() &&
         a.ExeLocation() == b.ExeLocation() && a.CurrentJob() == b.CurrentJob() &&
         a.CurrentJobPos() == b.CurrentJobPos() && a.JobQueueLength() == b.JobQueueLength() &&
         a.NrJobsDone() == b.NrJobsDone() && a.AverageJobDuration() == b.AverageJobDuration() &&
         SameBits(a.CPUSpeed(), b.CPUSpeed()) && a.NrCores() == b.NrCores() &&
         a.OSVersion() == b.OSVersion();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSandboxRoot();
  Prototype();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  auto stream = StreamOf(data, size);
  auto info = Prototype().Clone();
  if (!info->ReadFromStream(*stream)) return 0;
  TMemoryStream written;
  info->WriteToStream(written);
  written.SetPosition(0);
  auto again = Prototype().Clone();
  FuzzCheck(again->ReadFromStream(written), "a written description reads back");
  FuzzCheck(written.Position() == written.Size(), "the read-back consumes the whole record");
  FuzzCheck(SameInfo(*info, *again), "a description reads back equal");
  return 0;
}
