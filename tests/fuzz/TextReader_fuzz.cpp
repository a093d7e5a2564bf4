// A text document driven through TTextReader by a call sequence from the program.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "docio/L_ReadWriteFactory.h"
#include "platform/Exceptions.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzStreams.h"
#include "tests/fuzz/ReaderProgram.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  TFuzzInput input(data, size);
  std::shared_ptr<IReader> reader;
  try {
    reader = TReaderFactory::CreateFromTextStream(StreamOf(input.Data(), input.DataSize()));
  } catch (const Exception&) {
    return 0;
  }
  RunReaderProgram(*reader, input);
  return 0;
}
