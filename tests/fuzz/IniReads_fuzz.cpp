// An INI file read through TRegIniFiles: the program picks the reads and their names, the data
// is the file, written to one file of the process's sandbox for every input.

#include <QFile>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/IniFile.h"
#include "support/L_INI.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "tests/fuzz/FuzzStreams.h"
#include "tests/fuzz/IniOps.h"

using namespace tovrin;

namespace {

// Both roles on the one input file.
class TFuzzIniFiles : public TRegIniFiles {
 public:
  explicit TFuzzIniFiles(const QString& Path) {
    SetFiles(std::make_unique<TIniFile>(Path), nullptr);
  }
};

// The static path makes every input reuse one file, and asking for it creates the sandbox.
const QString& IniPath() {
  static const QString path = FuzzSandboxRoot() + QStringLiteral("/input.INI");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IniPath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  TFuzzInput input(data, size);
  QFile file(IniPath());
  // Truncating drops the previous input, whose tail would otherwise remain behind a shorter one.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) FuzzCheckFailed("input file");
  const auto length = static_cast<qint64>(input.DataSize());
  // A short write stops the process, since the reads would then run on something other than the
  // input.
  if (file.write(reinterpret_cast<const char*>(input.Data()), length) != length)
    FuzzCheckFailed("input file");
  // Closing flushes what QFile still buffers, before the file is opened again by its path.
  file.close();

  TFuzzIniFiles ini(IniPath());
  // Each pass takes at least one byte, so the loop ends. A call cut off by the program's end still
  // runs, with zeros and empty names for what is left.
  while (input.ProgramLeft()) {
    const auto op = static_cast<TIniOp>(input.Byte() % kIniOpCount);
    const auto welke = static_cast<TWelkeIniFile>(input.Byte() % 3);
    const QString sectie = input.Name();
    switch (op) {
      case TIniOp::SectionExists:
        ini.SectionExists(sectie, welke);
        break;
      case TIniOp::ReadSection: {
        auto keys = ini.ReadSection(sectie, welke);
        FuzzCheck(keys != nullptr, "ReadSection hands out a list");
        // Checked in one direction only: an empty list says nothing about whether the section
        // exists.
        FuzzCheck(keys->isEmpty() || ini.SectionExists(sectie, welke),
                  "a section with keys exists");
        break;
      }
      case TIniOp::ReadString:
        ini.ReadString(sectie, input.Name(), QString(), welke);
        break;
      case TIniOp::ReadInteger: {
        // Taken in its own statement because C++ does not fix the order in which arguments are
        // evaluated, and the name precedes the default in the program.
        const QString ident = input.Name();
        const auto fallback = static_cast<int32_t>(input.Number(4));
        ini.ReadInteger(sectie, ident, fallback, welke);
        break;
      }
      case TIniOp::ReadBool: {
        // Named first for the same reason: the default's byte follows the key name.
        const QString ident = input.Name();
        ini.ReadBool(sectie, ident, input.Byte() & 1, welke);
        break;
      }
    }
  }
  return 0;
}
