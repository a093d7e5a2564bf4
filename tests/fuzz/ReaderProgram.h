#pragma once
// The reader calls of the document fuzz targets. Each call is one program byte followed by its
// arguments; names are program names (see TFuzzInput::Name). The seed generator writes programs
// with the same codes.

#include <cstdint>

#include "docio/ReadWriteInterfaces.h"
#include "tests/fuzz/FuzzInput.h"

namespace tovrin {

enum class TReaderOp : uint8_t {
  ReadFileHeader,
  StartSection,          // name
  StartSectionANSISafe,  // expected head, name
  EndSection,
  SkipSection,
  PeekSection,
  ReachedEndOfSection,
  ReadString,      // name
  ReadInteger,     // name
  ReadInt64,       // name
  ReadDouble,      // name
  ReadBoolean,     // name
  ReadStringList,  // name
  ReadStream,      // name
  ReadBlob,        // 2 bytes: size, name
};
inline constexpr int kReaderOpCount = static_cast<int>(TReaderOp::ReadBlob) + 1;

// Runs the program's calls on Reader until the program ends or 16 calls in a row have failed.
// The library's exceptions are caught call by call and the next call goes on with the reader as
// the failure left it.
void RunReaderProgram(IReader& Reader, TFuzzInput& Input);

}  // namespace tovrin
