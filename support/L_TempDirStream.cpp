#include "support/L_TempDirStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/PathUtils.h"
#include "support/L_FileUtils.h"

// The temporary copy until the stream owns it: deleted if the stream cannot be opened on it.
class TTempCopy {
 public:
  TTempCopy(const QString& AFilename, uint16_t Mode) {
    const bool create = IsCreateMode(Mode);
    if (!create && !FileExists(AFilename))
      throw EFOpenError(QStringLiteral("无法找到需要打开的档案 %1。").arg(AFilename));
    const QString name = CreateTempFileName(QString());
    if (name.isEmpty() || (!create && !CopyFileOver(AFilename, name))) {
      if (!name.isEmpty()) DeleteTempFile(name);
      throw EFOpenError(QStringLiteral("进入档案 %1 被拒").arg(AFilename));
    }
    FName = name;
  }
  TTempCopy(const TTempCopy&) = delete;
  TTempCopy& operator=(const TTempCopy&) = delete;
  ~TTempCopy() {
    if (!FName.isEmpty()) DeleteTempFile(FName);
  }

  const QString& Name() const { return FName; }
  QString Release() { return std::exchange(FName, QString()); }

 private:
  QString FName;
};

namespace {

QString SystemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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

// Copies the whole file `from` into the open file `to`. The copy is opened anew: the stream's own
// handle may be write-only.
bool CopyContent(const QString& from, int to) {
  const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  std::vector<char> chunk(64 * 1024);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(source, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(to, chunk.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(source);
  return ok;
}

mode_t DefaultFileMode() {
  // umask can only be read by setting it; the window thread is the only one that makes files.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void SyncDirectory(const QString& dir) {
  const QByteArray path = QFile::encodeName(dir.isEmpty() ? QStringLiteral(".") : dir);
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TTempDirStream::TTempDirStream(const QString& AFilename, uint16_t Mode)
    : TTempDirStream(TTempCopy(AFilename, Mode), AFilename, Mode) {}

TTempDirStream::TTempDirStream(TTempCopy&& copy, const QString& AFilename, uint16_t Mode)
    : TFileStream(copy.Name(), Mode),
      FOrgName(AFilename),
      FTempName(copy.Release()),
      FOpenMode(Mode) {}

TTempDirStream::~TTempDirStream() {
  try {
    Close();
  } catch (...) {
  }
}

void TTempDirStream::Close() {
  if (FClosed) return;
  FClosed = true;
  std::exception_ptr failure;
  if (ModeAsksForWriting(FOpenMode)) {
    try {
      WriteBack();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  CloseHandle();
  DeleteTempFile(FTempName);
  if (failure) std::rethrow_exception(failure);
}

void TTempDirStream::WriteBack() {
  const QByteArray target = QFile::encodeName(FOrgName);
  struct stat original {};
  const bool exists = ::stat(target.constData(), &original) == 0;
  if (exists && (original.st_mode & S_IWUSR) == 0)
    throw EFOpenError(QStringLiteral("不能写入档案. 档案 %1 是只读的。").arg(FOrgName));

  // The new content is made complete and durable beside the named file, then takes its place in
  // one rename: a failure at any step leaves the named file as it was. The leading dot keeps the
  // half-made file out of directory listings.
  const QString dir = ExtractFilePath(FOrgName);
  QByteArray beside = QFile::encodeName(dir) + ".~XXXXXX";
  const int fd = ::mkostemp(beside.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QFile::decodeName(beside), SystemErrorText(error)));
  }

  bool ok = CopyContent(FTempName, fd);
  const mode_t mode = exists ? (original.st_mode & 07777) : DefaultFileMode();
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(beside.constData());
    throw EWriteError(QStringLiteral("Stream write error"));
  }
  if (::rename(beside.constData(), target.constData()) != 0) {
    const int error = errno;
    ::unlink(beside.constData());
    throw EFCreateError(
        QStringLiteral("Cannot create file \"%1\". %2").arg(FOrgName, SystemErrorText(error)));
  }
  SyncDirectory(dir);
}
