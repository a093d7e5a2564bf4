#pragma once
// The operations of the buffered-stream fuzz target, one program byte each followed by its
// arguments (shared with the seed generator).

#include <cstdint>

namespace tovrin {

enum class TBufferedOp : uint8_t {
  Read,     // 3 bytes: count
  Write,    // 3 bytes: count, 1 byte: first value of the written run (then +1 per byte)
  Seek,     // 1 byte: origin (0 beginning, 1 current, 2 end), 3 bytes: signed offset
  SetSize,  // 3 bytes: new size
  Position,
  Size,
  Flush,
  Reopen,  // destroys the buffered stream and wraps the inner stream afresh
};
inline constexpr int kBufferedOpCount = static_cast<int>(TBufferedOp::Reopen) + 1;
// Counts and sizes are taken modulo these, and writes stop at kMaxStreamSize, so that a few
// operations cross blocks and a long program stays small.
inline constexpr uint32_t kMaxTransfer = 3 * 65537 + 1;
inline constexpr uint32_t kMaxSetSize = 4 * 65537 + 1;
inline constexpr int64_t kMaxStreamSize = 8 * 65537;

}  // namespace tovrin
