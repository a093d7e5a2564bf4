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

// AFolder: the folder the file was opened in.
void CheckOwnerAndMode(const QString& APath, const struct stat& AInfo, const struct stat& AFolder,
                       const TFileRules& ARules) {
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
  if ((AFolder.st_mode & S_IWOTH) != 0)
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

std::unique_ptr<QFile> OpenCheckedFile(const QString& APath, const TFileRules& ARules) {
  // The folder first, and the file in it: the folder checked is the one the file was found in,
  // even if a level of the path is swapped meanwhile.
  const QFileInfo path(APath);
  TFd folder{::open(QFile::encodeName(path.absolutePath()).constData(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.Fd < 0) Refuse(APath, SystemReason());
  TFd file{::openat(folder.Fd, QFile::encodeName(path.fileName()).constData(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.Fd < 0) {
    if (errno == ELOOP) Refuse(APath, QStringLiteral("is a symbolic link"));
    Refuse(APath, SystemReason());
  }
  struct stat info {
  }, folderInfo{};
  if (::fstat(file.Fd, &info) != 0 || ::fstat(folder.Fd, &folderInfo) != 0)
    Refuse(APath, SystemReason());
  if (!S_ISREG(info.st_mode)) Refuse(APath, QStringLiteral("is not a regular file"));
  CheckOwnerAndMode(APath, info, folderInfo, ARules);
  // A second name may lie in a folder that others can write to, where it can be planted (a link
  // to a file of root's, say) however well the folder named here is kept.
  if (info.st_nlink != 1) Refuse(APath, QStringLiteral("has more than one name (hard links)"));
  if (info.st_size > ARules.MaxSize)
    Refuse(APath, QStringLiteral("is larger than %1 bytes").arg(ARules.MaxSize));
  auto checked = std::make_unique<QFile>();
  if (!checked->open(file.Fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
    Refuse(APath, checked->errorString());
  file.Fd = -1;  // the QFile closes it now
  return checked;
}

QByteArray ReadCheckedFile(const QString& APath, const TFileRules& ARules) {
  const std::unique_ptr<QFile> file = OpenCheckedFile(APath, ARules);
  const int fd = file->handle();
  const auto tooLarge = [&] {
    Refuse(APath, QStringLiteral("is larger than %1 bytes").arg(ARules.MaxSize));
  };
  // The size may change after the check: read until the end, never past the cap.
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(std::min<int64_t>(file->size(), ARules.MaxSize) + 1));
  qsizetype done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > ARules.MaxSize) tooLarge();
      bytes.resize(std::min<qsizetype>(bytes.size() * 2, ARules.MaxSize + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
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
