// A settings file into ReadSettingsFile; what it reads must be written and read back unchanged,
// the lines it could not read included.

#include <QBuffer>
#include <cstddef>
#include <cstdint>

#include "platform/SettingsFormat.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzStreams.h"

namespace {

QSettings::SettingsMap Read(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QSettings::SettingsMap map;
  FuzzCheck(ReadSettingsFile(buffer, map), "reading never fails");
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  const QSettings::SettingsMap map =
      Read(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  QBuffer written;
  written.open(QIODevice::WriteOnly);
  FuzzCheck(WriteSettingsFile(written, map), "writing to memory succeeds");
  FuzzCheck(Read(written.data()) == map, "a written settings file reads back equal");
  return 0;
}
