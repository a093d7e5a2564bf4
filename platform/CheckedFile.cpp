#include "platform/CheckedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tovrin {

namespace {

[[noreturn]] void Refuse(const QString& APath, const QString& AReason) {
  throw ECheckedFileError(QStringLiteral("%1: %2").arg(APath, AReason));
}

QString SystemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

QString ModeText(mode_t AMode) {
  return QStringLiteral("%1").arg(AMode & 07777, 4, 8, QLatin1Char('0'));
}

struct TFd {
  int Fd;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Whether APath lies directly in the folder that systemd names for this service's credentials.
bool IsCredential(const QString& APath) {
  const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
  if (!dir || !*dir) return false;
  const QString folder = QFileInfo(QFileInfo(APath).absolutePath()).canonicalFilePath();
  return !folder.isEmpty() && folder == QFileInfo(QFile::decodeName(dir)).canonicalFilePath();
}

void CheckOwnerAndMode(const QString& APath, const struct stat& AInfo, const TFileRules& ARules) {
  if (AInfo.st_uid != ::geteuid() && AInfo.st_uid != 0)
    Refuse(APath, QStringLiteral("is owned by another user"));
  if (IsCredential(APath)) {
    if ((AInfo.st_mode & 0222) != 0)
      Refuse(APath, QStringLiteral("is a credential that can be written to (mode %1)")
                        .arg(ModeText(AInfo.st_mode)));
    return;
  }
  if (ARules.Secrecy == TFileSecrecy::Secret && (AInfo.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    Refuse(APath, QStringLiteral("is readable or writable by group or others (mode %1; use 0600)")
                      .arg(ModeText(AInfo.st_mode)));
  if ((AInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    Refuse(APath,
           QStringLiteral("is writable by group or others (mode %1)").arg(ModeText(AInfo.st_mode)));
  struct stat folder {};
  const QByteArray folderName = QFile::encodeName(QFileInfo(APath).absolutePath());
  if (::stat(folderName.constData(), &folder) != 0) Refuse(APath, SystemReason());
  if ((folder.st_mode & S_IWOTH) != 0)
    Refuse(APath, QStringLiteral("is in a folder that others can write to"));
}

void WriteAll(int AFd, const QByteArray& ABytes, const QString& APath) {
  const char* data = ABytes.constData();
  size_t left = static_cast<size_t>(ABytes.size());
  while (left > 0) {
    const ssize_t written = ::write(AFd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Refuse(APath, SystemReason());
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

QByteArray ReadCheckedFile(const QString& APath, const TFileRules& ARules) {
  const QByteArray name = QFile::encodeName(APath);
  TFd file{::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.Fd < 0) {
    if (errno == ELOOP) Refuse(APath, QStringLiteral("is a symbolic link"));
    Refuse(APath, SystemReason());
  }
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0) Refuse(APath, SystemReason());
  if (!S_ISREG(info.st_mode)) Refuse(APath, QStringLiteral("is not a regular file"));
  CheckOwnerAndMode(APath, info, ARules);
  const auto tooLarge = [&] {
    Refuse(APath, QStringLiteral("is larger than %1 bytes").arg(ARules.MaxSize));
  };
  if (info.st_size > ARules.MaxSize) tooLarge();
  // The size may change between fstat and read: read until the end, never past the cap.
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(std::min<int64_t>(info.st_size, ARules.MaxSize) + 1));
  qsizetype done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > ARules.MaxSize) tooLarge();
      bytes.resize(std::min<qsizetype>(bytes.size() * 2, ARules.MaxSize + 1));
    }
    const ssize_t got =
        ::read(file.Fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Refuse(APath, SystemReason());
    if (got == 0) break;
    done += got;
  }
  if (done > ARules.MaxSize) tooLarge();
  bytes.truncate(done);
  return bytes;
}

void WriteFileAtomically(const QString& APath, const QByteArray& ABytes, unsigned AMode) {
  QByteArray temp = QFile::encodeName(APath) + ".XXXXXX";
  // mkstemp creates with O_EXCL and mode 0600: nothing planted at the name is followed.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) Refuse(APath, SystemReason());
  try {
    TFd file{fd};
    if (::fchmod(fd, AMode) != 0) Refuse(APath, SystemReason());
    WriteAll(fd, ABytes, APath);
    if (::fsync(fd) != 0) Refuse(APath, SystemReason());
    if (::rename(temp.constData(), QFile::encodeName(APath).constData()) != 0)
      Refuse(APath, SystemReason());
  } catch (...) {
    ::unlink(temp.constData());
    throw;
  }
}

}  // namespace tovrin
