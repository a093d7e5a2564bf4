// A settings file into ReadSettingsFile; what it reads must be written and read back unchanged,
// the lines it could not read included.

#include <cstddef>
#include <cstdint>

#include "tests/common/SettingsBytes.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  const std::optional<QSettings::SettingsMap> map = ReadSettingsBytes(
      QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  FuzzCheck(map.has_value(), "reading never fails");
  const std::optional<QByteArray> written = WriteSettingsBytes(*map);
  FuzzCheck(written.has_value(), "writing to memory succeeds");
  FuzzCheck(ReadSettingsBytes(*written) == map, "a written settings file reads back equal");
  return 0;
}
