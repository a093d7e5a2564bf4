/*
 * Opens a secret's file and hands out its descriptor or content only after the checks have passed.
 * They run on the open descriptor, not on the path, so renaming another file into place after the
 * open changes nothing. Failures leave through RefuseSecretFile as exceptions, and TSecretFd
 * closes the descriptor on the way out.
 */
#include "serve/SecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace tovrin {

namespace {

// Must be called right after the failed system call, before another call can change errno.
QString SystemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

TSecretFd::~TSecretFd() {
  if (FFd >= 0) ::close(FFd);
}

void RefuseSecretFile(const QString& AWhat, const QString& APath, const QString& AReason) {
  throw ESecretFileError(QStringLiteral("%1 %2 %3").arg(AWhat, APath, AReason));
}

void CheckSecretFile(const QString& AWhat, const QString& APath, int AFd, off_t AMaxSize) {
  struct stat info {};
  if (::fstat(AFd, &info) != 0) RefuseSecretFile(AWhat, APath, SystemReason());
  if (!S_ISREG(info.st_mode))
    RefuseSecretFile(AWhat, APath, QStringLiteral("is not a regular file"));
  if (info.st_uid != ::geteuid())
    RefuseSecretFile(AWhat, APath, QStringLiteral("is owned by another user"));
  // Mode 0640 leaves 0040 under this mask and is refused; the message shows it as four octal
  // digits.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    RefuseSecretFile(
        AWhat, APath,
        QStringLiteral("is readable or writable by group or others (mode %1; use 0600)")
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
  if (info.st_nlink != 1)
    RefuseSecretFile(AWhat, APath, QStringLiteral("has more than one name (hard links)"));
  if (info.st_size > AMaxSize) RefuseSecretFile(AWhat, APath, QStringLiteral("is too large"));
}

int OpenSecretFile(const QString& AWhat, const QString& APath, int AFlags, off_t AMaxSize) {
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link; O_NONBLOCK
  // lets a FIFO open at once, to be refused by the file type check.
  const int fd = ::open(QFile::encodeName(APath).constData(),
                        AFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) RefuseSecretFile(AWhat, APath, QStringLiteral("is a symbolic link"));
    RefuseSecretFile(AWhat, APath, SystemReason());
  }
  // Owns the descriptor while the check may throw; Release then passes it to the caller, who must
  // close it.
  TSecretFd file(fd);
  CheckSecretFile(AWhat, APath, fd, AMaxSize);
  return file.Release();
}

QByteArray ReadSecretFile(const QString& AWhat, const QString& APath, off_t AMaxSize) {
  TSecretFd file(OpenSecretFile(AWhat, APath, O_RDONLY, AMaxSize));
  QByteArray text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.Fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RefuseSecretFile(AWhat, APath, SystemReason());
    if (got == 0) break;
    text.append(buffer, got);
    // The file may grow after the check.
    if (text.size() > AMaxSize) RefuseSecretFile(AWhat, APath, QStringLiteral("is too large"));
  }
  return text;
}

}  // namespace tovrin
