#pragma once
// TMemoryStream: a stream over a growable block of memory owned by the stream.

#include <cstdint>
#include <vector>

#include "platform/Stream.h"

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  // Empties the stream: size and position 0.
  void Clear();
  // The bytes of the stream; valid until the next write or size change.
  const uint8_t* Memory() const { return FData.data(); }
  uint8_t* Memory() { return FData.data(); }

 private:
  void Reserve(int64_t capacity);

  std::vector<uint8_t> FData;  // capacity; the first FSize bytes are the content
  int64_t FSize = 0;
  int64_t FPosition = 0;
};
