#pragma once
// TFileStream: a stream over an open file, opened with the 16-bit open word.
//
// The open word: the low two bits give the access (fmOpenRead, fmOpenWrite, fmOpenReadWrite),
// bits 4 to 6 the sharing (fmShareExclusive ... fmShareDenyNone), and fmCreate (high byte 0xFF)
// makes the file or empties an existing one, opened for reading and writing. Sharing is kept
// with advisory flock locks: exclusive and deny-read take an exclusive lock, deny-write a shared
// one, deny-none and the compatibility mode none; a lock held elsewhere makes the open fail.

#include <QString>
#include <cstdint>

#include "platform/Stream.h"

namespace tovrin {

constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

// True when the open word is a create mode (the word masked with 0xFF00 equals 0xFF00).
constexpr bool IsCreateMode(uint16_t mode) { return (mode & 0xFF00) == 0xFF00; }

class TFileStream : public TStream {
 public:
  // Throws EFCreateError (create mode) or EFOpenError when the file cannot be opened.
  TFileStream(const QString& fileName, uint16_t mode);
  ~TFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

  const QString& FileName() const { return FFileName; }

 protected:
  // Closes the file early; later operations fail. Used by streams that must act on the file
  // after it is closed.
  void CloseHandle();

 private:
  QString FFileName;
  int FHandle = -1;
};

}  // namespace tovrin
