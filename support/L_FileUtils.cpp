#include "support/L_FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/PathUtils.h"
#include "support/L_DirReader.h"
#include "support/L_TempDirStream.h"
#include "support/ProgramDirectories.h"

namespace tovrin {

namespace {

// The temporary files of this run: the only files the clean-up at program end may delete.
std::set<QString>& TempFiles() {
  static std::set<QString> files;
  return files;
}

QString SystemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Closes the descriptor when it goes.
class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closes now and tells whether the close succeeded; a write error may show only here.
  bool Close() { return ::close(std::exchange(FFd, -1)) == 0; }

 private:
  int FFd;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies from the current position of `from` to its end into `to`.
bool CopyContent(int from, int to) {
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(from, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!WriteAll(to, chunk.data(), static_cast<size_t>(n))) return false;
  }
}

void SyncDirectory(const QString& dir) {
  const QByteArray path = QFile::encodeName(dir.isEmpty() ? QStringLiteral(".") : dir);
  const TFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() >= 0) ::fsync(fd.Get());
}

// A regular file opened for reading, or -1 with errno set. Never blocks on a FIFO.
int OpenRegularFile(const QByteArray& path, int extraFlags) {
  const int fd =
      ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

bool FileIsReadOnly(const QString& FileName) {
  struct stat info {};
  return ::stat(QFile::encodeName(FileName).constData(), &info) == 0 &&
         (info.st_mode & S_IWUSR) == 0;
}

bool ModeAsksForWriting(uint16_t Mode) { return IsCreateMode(Mode) || (Mode & 0x3) != 0; }

bool CopyFileOver(const QString& Source, const QString& Dest) {
  struct stat info {};
  if (::stat(QFile::encodeName(Source).constData(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  // A read-only target needs no change first: renaming over it depends on the directory only.
  // Like the system's file copy, it does not wait for the disk.
  try {
    ReplaceFileWithCopy(Source, Dest, info.st_mode & 07777, false);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool CopyFileInto(const QString& Source, const QString& Dest) {
  TFd source(OpenRegularFile(QFile::encodeName(Source), 0));
  if (source.Get() < 0) return false;
  TFd target(::open(QFile::encodeName(Dest).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (target.Get() < 0) return false;
  const bool copied = CopyContent(source.Get(), target.Get());
  return target.Close() && copied;
}

void ReplaceFileWithCopy(const QString& Source, const QString& Dest, mode_t Mode, bool Durable) {
  TFd source(OpenRegularFile(QFile::encodeName(Source), 0));
  if (source.Get() < 0) {
    const int error = errno;
    throw EFOpenError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(Source, SystemErrorText(error)));
  }
  // The leading dot keeps the half-made file out of directory listings.
  const QString dir = ExtractFilePath(Dest);
  QByteArray beside = QFile::encodeName(dir) + ".~XXXXXX";
  TFd target(::mkostemp(beside.data(), O_CLOEXEC));
  if (target.Get() < 0) {
    const int error = errno;
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QFile::decodeName(beside), SystemErrorText(error)));
  }
  bool ok = CopyContent(source.Get(), target.Get());
  ok = ok && ::fchmod(target.Get(), Mode) == 0 && (!Durable || ::fsync(target.Get()) == 0);
  ok = target.Close() && ok;
  if (!ok) {
    ::unlink(beside.constData());
    throw EWriteError(QStringLiteral("Stream write error"));
  }
  if (::rename(beside.constData(), QFile::encodeName(Dest).constData()) != 0) {
    const int error = errno;
    ::unlink(beside.constData());
    throw EFCreateError(
        QStringLiteral("Cannot create file \"%1\". %2").arg(Dest, SystemErrorText(error)));
  }
  if (Durable) SyncDirectory(dir);
}

std::optional<QByteArray> ReadSmallRegularFile(const QString& FileName, int64_t MaxBytes) {
  const QByteArray path = QFile::encodeName(FileName);
  // The first look keeps devices and FIFOs from being opened at all.
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MaxBytes)
    return std::nullopt;
  // The entry may have been swapped since: the descriptor is what counts.
  const TFd fd(OpenRegularFile(path, O_NOFOLLOW));
  if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 || info.st_size > MaxBytes) return std::nullopt;
  // Read to the end, which may lie beyond the size seen if the file is being rewritten; one byte
  // more than allowed is enough to refuse it.
  const qsizetype limit = static_cast<qsizetype>(MaxBytes) + 1;
  QByteArray content(std::min<qsizetype>(info.st_size + 1, limit), Qt::Uninitialized);
  qsizetype filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled == limit) return std::nullopt;
      content.resize(std::min(2 * filled, limit));
    }
    const ssize_t n = ::read(fd.Get(), content.data() + filled, size_t(content.size() - filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += n;
  }
  content.truncate(filled);
  return content;
}

QString CreateTempFileName(const QString& Prefix) {
  QByteArray pattern = QFile::encodeName(GetTempDirectory() + Prefix) + "XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return QString();
  ::close(fd);
  const QString name = QFile::decodeName(pattern);
  TempFiles().insert(name);
  return name;
}

void DeleteTempFile(const QString& FileName) {
  ::unlink(QFile::encodeName(FileName).constData());
  TempFiles().erase(FileName);
}

void ClearDirectory(const QString& Dir, bool Recursive) {
  TDirectoryReader reader;
  reader.SetDirectory(Dir);
  for (const TDirFileEntry& file : reader.Files())
    ::unlink(QFile::encodeName(file.Path).constData());
  if (!Recursive) return;
  for (const QString& sub : reader.SubDirectories()) {
    const QByteArray path = QFile::encodeName(ExcludeTrailingPathDelimiter(sub));
    struct stat info {};
    // Following a link would empty a directory outside the tree.
    if (::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
      ::unlink(path.constData());
      continue;
    }
    ClearDirectory(sub, true);
    ::rmdir(path.constData());
  }
}

void RemoveTempDirectory() {
  for (const QString& file : TempFiles()) ::unlink(QFile::encodeName(file).constData());
  TempFiles().clear();
  const QString dir = CachedTempDirectory();
  if (dir.isEmpty()) return;
  // The directory is shared with other instances and may hold a share directory: it goes only
  // when this process made it and nothing is left in it.
  if (TempDirectoryCreatedHere())
    ::rmdir(QFile::encodeName(ExcludeTrailingPathDelimiter(dir)).constData());
  ResetTempDirectoryCache();
}

std::unique_ptr<TBufferedStream> OpenBufferedFile(const QString& FileName, uint16_t Mode,
                                                  bool UseTempCopy) {
  const bool exists = FileExists(FileName);
  if (!exists && !IsCreateMode(Mode))
    throw EFOpenError(QStringLiteral("无法找到需要打开的档案 %1。").arg(FileName));
  if (exists && FileIsReadOnly(FileName) && ModeAsksForWriting(Mode))
    throw EFOpenError(QStringLiteral("不能写入档案. 档案 %1 是只读的。").arg(FileName));
  // The buffer reads the blocks around what it writes: write-only access would let a write-back
  // put stale bytes over the file's own.
  const uint16_t mode =
      !IsCreateMode(Mode) && (Mode & 0x3) == fmOpenWrite ? (Mode & ~0x3) | fmOpenReadWrite : Mode;
  std::unique_ptr<TStream> file;
  if (UseTempCopy)
    file = std::make_unique<TTempDirStream>(FileName, mode);
  else
    file = std::make_unique<TFileStream>(FileName, mode);
  return std::make_unique<TBufferedStream>(std::move(file));
}

}  // namespace tovrin
