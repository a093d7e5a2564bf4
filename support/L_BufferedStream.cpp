#include "support/L_BufferedStream.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"

namespace tovrin {

namespace {

constexpr const char* kLoadSeekFailed =
    "TBufferedStream.bsReadFromStream - unable to find buffer position %1";

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

}  // namespace

TBufferedStream::TBufferedStream(std::unique_ptr<TStream> aStream)
    : TBufferedStream(aStream.get()) {
  FOwnStream = std::move(aStream);
}

TBufferedStream::TBufferedStream(TStream* aStream) : FStream(aStream) {
  if (!FStream) throw EStreamError(QStringLiteral("TBufferedStream.Create - parameter = nil"));
  bsResetBuffer();
}

TBufferedStream::~TBufferedStream() {
  // Nothing may leave a destructor; Flush is the way to see a failed write-back.
  if (FDirty) {
    try {
      bsWriteToStream();
    } catch (...) {
    }
  }
}

void TBufferedStream::bsResetBuffer() {
  FSize = FStream->GetSize();
  FBufCount = 0;
  FBufOfs = 0;
  FBufPos = 0;
  FDirty = false;
}

void TBufferedStream::SeekInner(const char* message, int64_t position) {
  if (FStream->Seek(position, TSeekOrigin::soBeginning) != position)
    throw EStreamError(QString::fromLatin1(message).arg(position));
}

void TBufferedStream::bsReadFromStream() {
  FBufCount = 0;  // a failed load leaves the block not loaded
  SeekInner(kLoadSeekFailed, FBufOfs);
  FBufCount = std::max(0, FStream->Read(FBuffer.data(), FBufSize));
}

void TBufferedStream::bsWriteToStream() {
  SeekInner("TBufferedStream.bsWriteToStream - unable to find buffer position %1", FBufOfs);
  if (FStream->Write(FBuffer.data(), FBufCount) != FBufCount)
    throw EStreamError(QStringLiteral("TBufferedStream.bsWriteToStream - writing stream failed"));
  FDirty = false;
}

void TBufferedStream::Flush() {
  if (FDirty) bsWriteToStream();
  FStream->Flush();
}

int64_t TBufferedStream::GetSize() { return FSize; }

void TBufferedStream::SetSize(int64_t newSize) {
  if (newSize == FSize) return;
  if (FDirty) bsWriteToStream();
  FStream->SetSize(newSize);
  const int64_t position = std::min(FBufOfs + FBufPos, newSize);
  bsResetBuffer();
  Seek(position, TSeekOrigin::soBeginning);
}

int32_t TBufferedStream::CopyFromBlock(uint8_t* out, int32_t count) {
  const int32_t chunk = std::min(count, FBufCount - FBufPos);
  if (chunk <= 0) return 0;
  std::memcpy(out, FBuffer.data() + FBufPos, static_cast<size_t>(chunk));
  FBufPos += chunk;
  return chunk;
}

int32_t TBufferedStream::CopyIntoBlock(const uint8_t* in, int32_t count) {
  const int32_t chunk = std::min(count, FBufSize - FBufPos);
  if (chunk <= 0) return 0;
  std::memcpy(FBuffer.data() + FBufPos, in, static_cast<size_t>(chunk));
  FDirty = true;
  FBufPos += chunk;
  if (FBufPos > FBufCount) {
    FBufCount = FBufPos;
    FSize = FBufOfs + FBufPos;
  }
  return chunk;
}

int32_t TBufferedStream::Read(void* buffer, int32_t count) {
  if (!FStream)
    throw EStreamError(QStringLiteral("TBufferedStream.Read - source stream not assigned"));
  // Most requests lie inside the loaded block; they cost one copy and no other work.
  if (count > 0 && count <= FBufCount - FBufPos && count <= FSize - (FBufOfs + FBufPos))
    return CopyFromBlock(static_cast<uint8_t*>(buffer), count);
  return ReadAcrossBlocks(static_cast<uint8_t*>(buffer), count);
}

int32_t TBufferedStream::ReadAcrossBlocks(uint8_t* out, int32_t count) {
  const int64_t remaining = FSize - (FBufOfs + FBufPos);
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, remaining));
  if (n <= 0) return n;
  if (n >= kDirectReadMin) return ReadPastBlock(out, n);
  if (FBufCount == 0) bsReadFromStream();
  int32_t done = CopyFromBlock(out, n);
  // Only a full block has a successor; a short one is the end of the inner data, even when the
  // inner stream has become shorter than the cached size.
  while (done < n && FBufPos == FBufSize) {
    if (FDirty) bsWriteToStream();
    FBufPos = 0;
    FBufOfs += FBufSize;
    bsReadFromStream();
    done += CopyFromBlock(out + done, n - done);
  }
  return done;
}

int32_t TBufferedStream::ReadPastBlock(uint8_t* out, int32_t n) {
  int32_t done = 0;
  if (FBufCount > 0) {
    done = CopyFromBlock(out, n);
    // A short block is the end of the inner data, as for a read through the block.
    if (done == n || FBufPos < FBufSize) return done;
    if (FDirty) bsWriteToStream();
    FBufOfs += FBufSize;
    FBufPos = 0;
    FBufCount = 0;
  }
  // The block at FBufOfs stays unloaded. The bytes go from the inner stream to the caller in one
  // read from where they start, however many blocks they span: the caller sees no difference
  // and nothing the block holds is passed over (a dirty block was written back above).
  SeekInner(kLoadSeekFailed, FBufOfs + FBufPos);
  const int32_t got = std::max(0, FStream->Read(out + done, n - done));
  // Where a seek to the new position would leave the block: a read that ends on a block end
  // stands at the start of the next one.
  const int64_t position = FBufOfs + FBufPos + got;
  FBufOfs = position / FBufSize * FBufSize;
  FBufPos = static_cast<int32_t>(position - FBufOfs);
  // Fewer bytes than asked: the inner stream has become shorter than the cached size.
  return done + got;
}

int32_t TBufferedStream::Write(const void* buffer, int32_t count) {
  if (!FStream)
    throw EStreamError(QStringLiteral("TBufferedStream.Write - target stream not assigned"));
  if (count > 0 && FBufCount > 0 && count <= FBufSize - FBufPos)
    return CopyIntoBlock(static_cast<const uint8_t*>(buffer), count);
  return WriteAcrossBlocks(static_cast<const uint8_t*>(buffer), count);
}

int32_t TBufferedStream::WriteAcrossBlocks(const uint8_t* in, int32_t count) {
  if (count <= 0) return count;
  // Load first, so that the bytes around the written range survive the whole-block write-back.
  if (FBufCount == 0) bsReadFromStream();
  int32_t done = CopyIntoBlock(in, count);
  while (done < count) {
    if (FDirty) bsWriteToStream();
    FBufPos = 0;
    FBufOfs += FBufSize;
    if (FBufOfs < FSize)
      bsReadFromStream();
    else
      FBufCount = 0;  // past the end: nothing to load
    done += CopyIntoBlock(in + done, count - done);
  }
  return count;
}

int64_t TBufferedStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!FStream)
    throw EStreamError(QStringLiteral("TBufferedStream.Seek - source stream not assigned"));
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return FBufOfs + FBufPos;
  int64_t position = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position = offset;
      break;
    case TSeekOrigin::soCurrent:
      position = SaturatingAdd(FBufOfs + FBufPos, offset);
      break;
    case TSeekOrigin::soEnd:
      position = SaturatingAdd(FSize, offset);
      break;
    default:
      throw EStreamError(QStringLiteral("TBufferedStream.Seek - origin not supported"));
  }
  if (position < 0)
    position = 0;
  else if (position > FSize)
    position = FSize;

  const int64_t block = position / FBufSize * FBufSize;
  if (block != FBufOfs) {
    if (FDirty) bsWriteToStream();
    FBufOfs = block;
    FBufCount = 0;  // loaded by the next read or write
  }
  FBufPos = static_cast<int32_t>(position - FBufOfs);
  return position;
}

}  // namespace tovrin
