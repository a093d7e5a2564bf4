// Differential target: a program of reads, writes, seeks and size changes runs on a
// TBufferedStream over a memory stream and on a plain memory stream side by side. Every result,
// and the inner stream's bytes after each Flush and at the end, must match the plain stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/MemoryStream.h"
#include "support/L_BufferedStream.h"
#include "tests/fuzz/BufferedStreamOps.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

namespace {

// Moving bit 23 up to the sign bit and shifting back spreads the sign, so the result is
// -8388608..8388607: 0xFFFFFB becomes 0xFFFFFB00 and then -5.
int32_t SignedOffset(uint32_t bits24) { return static_cast<int32_t>(bits24 << 8) >> 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  auto inner = StreamOf(input.Data(), input.DataSize());
  auto plain = StreamOf(input.Data(), input.DataSize());
  // Works on the raw pointer of inner and is declared after it, so it is destroyed first and can
  // still reach the inner stream.
  auto buffered = std::make_unique<TBufferedStream>(inner.get());
  static std::vector<uint8_t> got(kMaxTransfer), want(kMaxTransfer);

  while (input.ProgramLeft()) {
    switch (static_cast<TBufferedOp>(input.Byte() % kBufferedOpCount)) {
      case TBufferedOp::Read: {
        // The remainder is at most kMaxTransfer - 1, so the count always fits got and want.
        const auto count = static_cast<int32_t>(input.Number(3) % kMaxTransfer);
        const int32_t n = buffered->Read(got.data(), count);
        FuzzCheck(n == plain->Read(want.data(), count), "read count");
        FuzzCheck(std::memcmp(got.data(), want.data(), static_cast<size_t>(n)) == 0, "read bytes");
        break;
      }
      case TBufferedOp::Write: {
        // Room is counted from the write position, so a write cannot carry the stream past
        // kMaxStreamSize. The lower bound of 0 covers a position already beyond that limit.
        const int64_t room = kMaxStreamSize - plain->Position();
        const auto count = static_cast<int32_t>(
            std::min<int64_t>(input.Number(3) % kMaxTransfer, std::max<int64_t>(room, 0)));
        const uint8_t first = input.Byte();
        // The pattern wraps at a byte: first 250 and count 8 give 250..255, 0, 1.
        for (int32_t i = 0; i < count; ++i) got[i] = static_cast<uint8_t>(first + i);
        FuzzCheck(buffered->Write(got.data(), count) == plain->Write(got.data(), count),
                  "write count");
        break;
      }
      case TBufferedOp::Seek: {
        const uint8_t originByte = input.Byte() % 3;
        const int64_t offset = SignedOffset(input.Number(3));
        const auto origin = static_cast<TSeekOrigin>(originByte);
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? plain->Position()
                                                                : plain->Size();
        // The buffered stream clamps to 0..Size(); the plain one would go anywhere.
        const int64_t target = std::clamp<int64_t>(base + offset, 0, plain->Size());
        // With size 100 and position 50, offset -5 from the beginning gives 0 and +10 from the end
        // gives 100. The plain stream moves only afterwards, since base and target depend on its
        // old position.
        FuzzCheck(buffered->Seek(offset, origin) == target, "seek result");
        plain->SetPosition(target);
        break;
      }
      case TBufferedOp::SetSize: {
        const int64_t newSize = input.Number(3) % kMaxSetSize;
        buffered->SetSize(newSize);
        plain->SetSize(newSize);
        FuzzCheck(buffered->Position() == plain->Position(), "position after a size change");
        break;
      }
      case TBufferedOp::Position:
        FuzzCheck(buffered->Position() == plain->Position(), "position");
        break;
      case TBufferedOp::Size:
        FuzzCheck(buffered->Size() == plain->Size(), "size");
        break;
      case TBufferedOp::Flush:
        // Written bytes may still sit in the buffer before this, so the inner stream is compared
        // only after a Flush or a destruction.
        buffered->Flush();
        FuzzCheck(SameContents(*inner, *plain), "inner bytes after Flush");
        break;
      case TBufferedOp::Reopen:
        // Destroyed before the new one is made: a direct assignment would construct the second
        // wrapper while the first could still hold unwritten bytes.
        buffered.reset();
        FuzzCheck(SameContents(*inner, *plain), "inner bytes after destruction");
        buffered = std::make_unique<TBufferedStream>(inner.get());
        // A reopened stream is expected to start at 0, wherever the old wrapper left the inner
        // one.
        plain->SetPosition(0);
        break;
    }
  }
  buffered->Flush();
  FuzzCheck(SameContents(*inner, *plain), "inner bytes at the end");
  return 0;
}
