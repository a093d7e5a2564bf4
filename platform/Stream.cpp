#include "platform/Stream.h"

#include <algorithm>
#include <vector>

#include "platform/Exceptions.h"

namespace tovrin {

int64_t TStream::GetSize() {
  // Finding the end moves the position, so the old one is noted first and restored afterwards.
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int64_t kMaxChunk = 64 * 1024;
  // The buffer is no larger than the copy needs: 100,000 bytes move as 65,536 and then 34,464.
  std::vector<char> chunk(static_cast<size_t>(std::clamp<int64_t>(count, 1, kMaxChunk)));
  for (int64_t left = count; left > 0;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(left, kMaxChunk));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

}  // namespace tovrin
