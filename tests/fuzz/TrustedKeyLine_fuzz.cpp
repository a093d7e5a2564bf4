// A line of a trusted-key file, options and all: it parses or names its fault, and what it grants
// can be asked without failing.

#include <cstddef>
#include <cstdint>

#include "net/KeyRights.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  QString error;
  const auto line = ParseTrustedKeyLine(
      QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), error);
  FuzzCheck(line.has_value() == error.isEmpty(), "a refused line says why, a taken one does not");
  if (line)
    line->Rights.Allows(QStringLiteral("Restart"), QStringLiteral("lab-1"),
                        QStringLiteral("10.0.0.1"));
  return 0;
}
