#pragma once
// TBufferedStream: reads, writes and seeks another stream (the inner stream) through one cached
// block of 65,537 bytes. The inner stream is touched only to load a block or to write a changed
// block back whole, each time after a seek to the block start. A read of at least
// kDirectReadMin bytes that runs past the loaded block (or finds none loaded) takes the bytes
// outside it straight from the inner stream into the caller's buffer, in one read after a seek
// to where they start, and leaves the block unloaded, as a seek would: large reads are not
// copied twice and cost the inner stream what an unbuffered read would. Writes always go through
// the block. Nobody else may use the inner stream while it is wrapped: its size is cached and its
// position is moved freely.
//
// Failures raise EStreamError with fixed texts. A failed write-back leaves the block dirty, so a
// later Flush, seek or destruction tries again. Nothing is allocated after construction.

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Stream.h"

namespace tovrin {

class TBufferedStream : public TStream {
 public:
  static constexpr int32_t kBlockSize = 65537;
  // Reads this large gain nothing from the block: at most two fit in it.
  static constexpr int32_t kDirectReadMin = kBlockSize / 2;

  // Owns `aStream` and destroys it with this stream. Throws EStreamError
  // "TBufferedStream.Create - parameter = nil" when it is null.
  explicit TBufferedStream(std::unique_ptr<TStream> aStream);
  // Borrows `aStream`, which must outlive this stream and is left open by it. Same null check.
  explicit TBufferedStream(TStream* aStream);
  // Writes a dirty block back best-effort and silently (call Flush first to see a failure), then
  // destroys an owned inner stream.
  ~TBufferedStream() override;

  int64_t GetSize() override;
  // Writes a dirty block back, resizes the inner stream and keeps the position, clamped to the
  // new end.
  void SetSize(int64_t newSize) override;
  // Delivers fewer bytes than asked only at the end of the data (or when the inner stream has
  // become shorter than the cached size).
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Clamps the new position to 0..Size(); the block that holds it is loaded on the next access.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Writes a dirty block back, then flushes the inner stream; throws EStreamError when the
  // inner stream does not take the block.
  void Flush() override;
  // The inner stream, still owned as given to the constructor.
  TStream* Stream() const { return FStream; }

 protected:
  // Forgets the block and takes the inner stream's size again.
  virtual void bsResetBuffer();

 private:
  void bsReadFromStream();
  void bsWriteToStream();
  // Seeks the inner stream to `position`; EStreamError from `message` (with %1) when it misses.
  void SeekInner(const char* message, int64_t position);
  // Copy what fits between the block and the caller; they return the bytes moved.
  int32_t CopyFromBlock(uint8_t* out, int32_t count);
  int32_t CopyIntoBlock(const uint8_t* in, int32_t count);
  int32_t ReadAcrossBlocks(uint8_t* out, int32_t count);
  // Delivers n (> 0, at most what remains) bytes, past the block (see the top of this file).
  int32_t ReadPastBlock(uint8_t* out, int32_t n);
  int32_t WriteAcrossBlocks(const uint8_t* in, int32_t count);

  std::array<uint8_t, kBlockSize> FBuffer{};
  int32_t FBufCount = 0;  // valid bytes in FBuffer; 0: not loaded
  int64_t FBufOfs = 0;    // inner position of FBuffer[0], a multiple of FBufSize
  int32_t FBufPos = 0;
  int32_t FBufSize = kBlockSize;
  bool FDirty = false;
  int64_t FSize = 0;
  TStream* FStream = nullptr;
  std::unique_ptr<TStream> FOwnStream;  // set when the inner stream is owned
};

}  // namespace tovrin
