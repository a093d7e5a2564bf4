#include "encoding/L_ReadSource.h"

namespace tovrin {

void TReadSource::ReadAllInPieces(void* buffer, int64_t count) {
  // TStream's counts are 32-bit.
  constexpr int64_t kPiece = int64_t{1} << 30;
  auto* out = static_cast<char*>(buffer);
  for (int64_t done = 0; done < count;) {
    const auto n = static_cast<int32_t>(std::min(count - done, kPiece));
    // Pieces read before the short one stay in the buffer and consumed from the stream.
    if (Read(out + done, n) != n) throw EReadError("Stream read error");
    done += n;
  }
}

}  // namespace tovrin
