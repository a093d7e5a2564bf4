#pragma once
// TReadSource: reads a stream for a decoder, calling a plain TMemoryStream's reads inline (no
// virtual dispatch) and any other stream's through its virtual operations. The results, the
// errors and the stream's position are the same either way; the stream keeps the only state, so
// others may use it between two calls.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"
#include "platform/Stream.h"

namespace tovrin {

class TReadSource {
 public:
  TReadSource() = default;
  // `stream` must outlive every call.
  explicit TReadSource(TStream& stream) : FStream(&stream), FMemory(PlainMemoryStream(stream)) {}

  // As TStream::Read, Position and Size.
  int32_t Read(void* buffer, int32_t count) {
    if (FMemory == nullptr) return FStream->Read(buffer, count);
    // A read that the stream holds in full is one copy of a count that, for a fixed-width
    // field, the compiler knows; the rest takes the stream's own rules.
    if (const uint8_t* bytes = Take(count)) {
      std::memcpy(buffer, bytes, static_cast<size_t>(count));
      return count;
    }
    return FMemory->TMemoryStream::Read(buffer, count);
  }
  int64_t Position() {
    return FMemory != nullptr ? FMemory->TMemoryStream::Seek(0, TSeekOrigin::soCurrent)
                              : FStream->Position();
  }
  int64_t Size() {
    return FMemory != nullptr ? FMemory->TMemoryStream::GetSize() : FStream->Size();
  }

  // When the stream is a plain memory stream that holds the next `count` (> 0) bytes, and at
  // least `span` bytes from its position: moves past the `count` bytes and returns where they
  // lie; `span` bytes may be read there. The bytes stay valid until the stream is next written
  // or resized. Otherwise null, with nothing read.
  const uint8_t* Take(int64_t count, int64_t span = 0) {
    const uint8_t* bytes = Peek(std::max(count, span));
    if (bytes == nullptr || count <= 0) return nullptr;
    Skip(count);
    return bytes;
  }

  // As Take, without moving: where the next `count` (> 0) bytes lie, or null.
  const uint8_t* Peek(int64_t count) {
    if (FMemory == nullptr || count <= 0) return nullptr;
    const int64_t position = FMemory->TMemoryStream::Seek(0, TSeekOrigin::soCurrent);
    if (position < 0 || FMemory->TMemoryStream::GetSize() - position < count) return nullptr;
    return FMemory->Memory() + position;
  }
  // Moves past `count` bytes that Peek has shown.
  void Skip(int64_t count) { FMemory->TMemoryStream::Seek(count, TSeekOrigin::soCurrent); }

  // Exactly `count` bytes, in pieces that TStream's 32-bit counts can carry; EReadError "Stream
  // read error" (as TStream::ReadBuffer) when fewer arrive.
  void ReadAll(void* buffer, int64_t count) {
    if (const uint8_t* bytes = Take(count))
      std::memcpy(buffer, bytes, static_cast<size_t>(count));
    else
      ReadAllInPieces(buffer, count);
  }

  // When the stream is a plain memory stream whose next `count` bytes equal those at `bytes`:
  // moves past them and returns true. Otherwise false, with nothing read.
  bool SkipIfSame(const void* bytes, int64_t count) {
    const uint8_t* held = Peek(count);
    if (held == nullptr || std::memcmp(held, bytes, static_cast<size_t>(count)) != 0) return false;
    Skip(count);
    return true;
  }

 private:
  // ReadAll for what the fast path does not take.
  void ReadAllInPieces(void* buffer, int64_t count);

  TStream* FStream = nullptr;
  TMemoryStream* FMemory = nullptr;  // FStream when it is exactly a TMemoryStream
};

}  // namespace tovrin
