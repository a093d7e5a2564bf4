#pragma once
// TMemoryStream: a stream over a growable block of memory owned by the stream.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "platform/Export.h"
#include "platform/Stream.h"

namespace tovrin {

class TOVRIN_API TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  // Read and Seek are defined here so that a reader that knows it has a plain memory stream
  // (PlainMemoryStream) can call them without dispatch and have them inlined.
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, FSize - FPosition));
    std::memcpy(buffer, FData.get() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    switch (origin) {
      case TSeekOrigin::soBeginning:
        FPosition = offset;
        break;
      case TSeekOrigin::soCurrent:
        FPosition += offset;
        break;
      case TSeekOrigin::soEnd:
        FPosition = FSize + offset;
        break;
    }
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }
  // Bytes that a larger size exposes read as 0. std::bad_alloc when memory runs out.
  void SetSize(int64_t newSize) override;

  // Empties the stream and gives its memory back: size and position 0.
  void Clear();
  // The bytes of the stream (null while nothing was ever stored); valid until the next write or
  // size change.
  const uint8_t* Memory() const { return FData.get(); }
  uint8_t* Memory() { return FData.get(); }

 private:
  struct TFree {
    void operator()(uint8_t* block) const { std::free(block); }
  };
  void Reserve(int64_t capacity);

  // Only the first FSize bytes are ever read; the spare capacity beyond them is left
  // uninitialised and zeroed when a size change or a write past the end exposes it.
  std::unique_ptr<uint8_t, TFree> FData;
  int64_t FCapacity = 0;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// `stream` as a TMemoryStream when it is exactly one, else null: a derived class may override
// its reads, so only the plain class may be read through qualified, inlined calls.
inline TMemoryStream* PlainMemoryStream(TStream& stream) {
  return typeid(stream) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(&stream) : nullptr;
}

}  // namespace tovrin
