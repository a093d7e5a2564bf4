#pragma once
// The calls of the streamer fuzz target, one program byte each (shared with the seed generator).

#include <cstdint>

namespace tovrin {

enum class TStreamerOp : uint8_t {
  String,
  Integer,
  Int64,
  Single,
  Double,
  DateTime,
  Boolean,
  ANSIString,
  Header,  // followed by a name: the identifier
  EndMarker,
  Strings,
  Blob,
  StorePos,
  RestorePos,
  SetANSI,  // followed by a byte: bit 0 selects the 8-bit form
  ErrorMessage,
  Rebind,
};
inline constexpr int kStreamerOpCount = static_cast<int>(TStreamerOp::Rebind) + 1;

}  // namespace tovrin
