#pragma once
// Small helpers the fuzz targets share.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/MemoryStream.h"

namespace tovrin {

// A memory stream holding `size` bytes, positioned at 0.
std::unique_ptr<TMemoryStream> StreamOf(const uint8_t* data, size_t size);

// Stops the process as a finding: a round trip or a comparison that must hold did not.
[[noreturn]] void FuzzCheckFailed(const char* what);
inline void FuzzCheck(bool condition, const char* what) {
  if (!condition) FuzzCheckFailed(what);
}

// The same bytes in both streams.
inline bool SameContents(TMemoryStream& a, TMemoryStream& b) {
  return a.Size() == b.Size() &&
         (a.Size() == 0 || std::memcmp(a.Memory(), b.Memory(), static_cast<size_t>(a.Size())) == 0);
}

// Equality of doubles by their bits, so that a NaN read back equals itself.
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace tovrin
