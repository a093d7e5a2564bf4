// A presence file into TClientFile::ReadFromStream; a record that reads must read back the same
// after it has been written.

#include <cstddef>
#include <cstdint>

#include "cluster/ServerFile.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

// Makes the sandbox before the first input, so the program file already points into it when a
// TClientFile is built.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSandboxRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  auto stream = StreamOf(data, size);
  TClientFile file(QString(), 0);
  // A refused record ends the run without a finding; only one that reads is held to the round
  // trip.
  if (!file.ReadFromStream(*stream)) return 0;
  TMemoryStream written;
  file.WriteToStream(written);
  // The read-back starts at the current position, which writing has moved to the end.
  written.SetPosition(0);
  TClientFile again(QString(), 0);
  FuzzCheck(again.ReadFromStream(written), "a written presence file reads back");
  // Catches a writer that emits more than the reader takes, which comparing the fields would miss.
  FuzzCheck(written.Position() == written.Size(), "the read-back consumes the whole file");
  FuzzCheck(file.OwnerName() == again.OwnerName() && file.OwnerIP() == again.OwnerIP() &&
                file.OwnerPort() == again.OwnerPort() && file.FileID() == again.FileID(),
            "a presence file reads back equal");
  return 0;
}
