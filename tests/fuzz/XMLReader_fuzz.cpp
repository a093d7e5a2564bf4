// An XML document driven through TXMLReader by a call sequence from the program. The reader
// loads a file, so every input is written to one file of the process's sandbox first.

#include <QFile>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "docio/L_ReadWriteFactory.h"
#include "platform/Exceptions.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "tests/fuzz/FuzzStreams.h"
#include "tests/fuzz/ReaderProgram.h"

using namespace tovrin;

namespace {

const QString& DocumentFile() {
  static const QString path = FuzzSandboxRoot() + QStringLiteral("/input.xml");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DocumentFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  TFuzzInput input(data, size);
  QFile file(DocumentFile());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) FuzzCheckFailed("input file");
  const auto length = static_cast<qint64>(input.DataSize());
  if (file.write(reinterpret_cast<const char*>(input.Data()), length) != length)
    FuzzCheckFailed("input file");
  file.close();
  std::shared_ptr<IReader> reader;
  try {
    reader = TReaderFactory::CreateFromXMLFile(DocumentFile());
  } catch (const Exception&) {
    return 0;  // not well-formed
  }
  RunReaderProgram(*reader, input);
  return 0;
}
