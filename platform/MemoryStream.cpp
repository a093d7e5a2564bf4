#include "platform/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Exceptions.h"

namespace tovrin {

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  const int64_t end = FPosition + count;
  if (end > FSize) {
    Reserve(end);
    if (FPosition > FSize)
      std::memset(FData.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FData.get() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Stream write error");
  const int64_t old = FSize;
  Reserve(newSize);
  if (newSize > old) std::memset(FData.get() + old, 0, static_cast<size_t>(newSize - old));
  FSize = newSize;
  FPosition = std::min(FPosition, FSize);
}

void TMemoryStream::Clear() {
  FData.reset();
  FCapacity = 0;
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= FCapacity) return;
  // Geometric growth keeps a stream written field by field at amortised O(1) per byte; realloc
  // neither zero-fills the new room nor, for large blocks, copies the old content.
  const int64_t grown = std::max({capacity, FCapacity * 2, int64_t{256}});
  void* block = std::realloc(FData.get(), static_cast<size_t>(grown));
  if (block == nullptr) throw std::bad_alloc();
  static_cast<void>(FData.release());
  FData.reset(static_cast<uint8_t*>(block));
  FCapacity = grown;
}

}  // namespace tovrin
