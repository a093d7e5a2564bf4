#pragma once
// TStream: the abstract byte stream every record reads from and writes to.
//
// Read and Write move up to `count` bytes and report how many moved (fewer at the end of the
// data). ReadBuffer and WriteBuffer move exactly `count` bytes or throw EReadError /
// EWriteError. Positions and sizes are 64-bit; setting the size truncates or extends.

#include <cstdint>

namespace tovrin {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize) = 0;
  // Hands whatever the stream holds back for its target over to it, and throws the platform's
  // stream error when the target does not take it. Streams that hold nothing back do nothing.
  virtual void Flush() {}

  int64_t Size() { return GetSize(); }
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Throws EReadError "Stream read error" when fewer than `count` bytes are delivered.
  void ReadBuffer(void* buffer, int32_t count);
  // Throws EWriteError "Stream write error" when fewer than `count` bytes are taken.
  void WriteBuffer(const void* buffer, int32_t count);

  // Copies `count` bytes from `source`'s current position to this stream's position and returns
  // the count. A count of 0 copies the whole source from its first byte. A source with too few
  // bytes throws EReadError.
  int64_t CopyFrom(TStream& source, int64_t count);
};

}  // namespace tovrin
