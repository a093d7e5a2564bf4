/*
 * Maps the open word to open(2) flags and an flock request, then passes reads, writes, seeks and
 * size changes straight to the descriptor. The constructor opens, locks and, for a create mode,
 * empties the file, in that order; it ends with an open descriptor or throws with none left
 * behind. Nothing is buffered here, so the kernel's file offset is the position that Read, Write
 * and Seek share.
 */
#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"

namespace tovrin {

namespace {

QString SystemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int OpenFlags(uint16_t mode) {
  // Emptied only once the lock is held, so that a file another opener holds is never cut.
  if (IsCreateMode(mode)) return O_RDWR | O_CREAT | O_CLOEXEC;
  // Access and sharing are separate bit fields: 0x0012 gives 2 here, so O_RDWR, and 0x10 in
  // LockFor, so LOCK_EX. An access of 3 opens for reading.
  switch (mode & 0x3) {
    case fmOpenWrite: return O_WRONLY | O_CLOEXEC;
    case fmOpenReadWrite: return O_RDWR | O_CLOEXEC;
    default: return O_RDONLY | O_CLOEXEC;
  }
}

int LockFor(uint16_t mode) {
  // A plain fmCreate has none of these bits set and so takes no lock.
  switch (mode & 0x70) {
    case fmShareExclusive:
    case fmShareDenyRead: return LOCK_EX;
    case fmShareDenyWrite: return LOCK_SH;
    default: return 0;
  }
}

}  // namespace

TFileStream::TFileStream(const QString& fileName, uint16_t mode) : FFileName(fileName) {
  // A constructor that throws runs no destructor, so the descriptor is closed here. The error
  // number comes in by value, before close can change errno.
  const auto fail = [&](int error) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    if (IsCreateMode(mode))
      throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, SystemErrorText(error)));
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, SystemErrorText(error)));
  };
  const QByteArray path = fileName.toLocal8Bit();
  do {
    FHandle = ::open(path.constData(), OpenFlags(mode), 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) fail(errno);
  // LOCK_NB turns a conflicting lock into an immediate error instead of a wait.
  if (const int lock = LockFor(mode); lock != 0 && ::flock(FHandle, lock | LOCK_NB) != 0) fail(errno);
  if (IsCreateMode(mode) && ::ftruncate(FHandle, 0) != 0) fail(errno);
}

TFileStream::~TFileStream() { CloseHandle(); }

void TFileStream::CloseHandle() {
  if (FHandle >= 0) ::close(FHandle);  // closing also drops the flock lock
  FHandle = -1;
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  // A short read is continued, so a result below count means end of file or an error after that
  // many bytes.
  while (done < count) {
    const ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  return ::lseek(FHandle, offset, whence);
}

int64_t TFileStream::GetSize() {
  struct stat info {};
  return ::fstat(FHandle, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void TFileStream::SetSize(int64_t newSize) {
  // ftruncate leaves the offset where it was, so a position beyond the new end is pulled back to
  // it.
  if (::ftruncate(FHandle, newSize) != 0) throw EStreamError("Stream write error");
  if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

}  // namespace tovrin
