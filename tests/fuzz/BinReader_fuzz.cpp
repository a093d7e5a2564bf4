// A binary document driven through TBinReader by a call sequence from the program.

#include <cstddef>
#include <cstdint>

#include "docio/L_ReadWriteFactory.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzStreams.h"
#include "tests/fuzz/ReaderProgram.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  TFuzzInput input(data, size);
  auto stream = StreamOf(input.Data(), input.DataSize());
  auto reader = TReaderFactory::CreateFromBinStream(stream.get(), false);
  RunReaderProgram(*reader, input);
  return 0;
}
