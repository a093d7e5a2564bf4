/*
 * Finds the user's state folder, builds file names in it and locks files there. Each StateFileName
 * call goes through StateDirectory, so the folder is checked or created again every time and the
 * call can throw. TStateLock takes a ready file name and creates only the file, never its folder.
 */
#include "support/StateDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cerrno>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/PathUtils.h"
#include "support/ProgramDirectories.h"

namespace tovrin {

namespace {

QString StateRoot() {
  const QString service = EnvironmentVariable("STATE_DIRECTORY");
  // systemd may list several folders separated by colons; the first is the unit's own.
  if (!service.isEmpty()) return service.section(QLatin1Char(':'), 0, 0);
  const QString xdg = EnvironmentVariable("XDG_STATE_HOME");
  // As the XDG base directory rules have it: a relative value is invalid and ignored.
  if (QDir::isAbsolutePath(xdg))
    return IncludeTrailingPathDelimiter(xdg) + QStringLiteral("tovrin");
  return IncludeTrailingPathDelimiter(EnvironmentVariable("HOME")) +
         QStringLiteral(".local/state/tovrin");
}

}  // namespace

QString StateDirectory() {
  const QString dir = IncludeTrailingPathDelimiter(StateRoot());
  // A relative STATE_DIRECTORY ends here with the exception, whereas a relative XDG_STATE_HOME was
  // already passed over in StateRoot.
  if (!QDir::isAbsolutePath(dir) || !ForcePrivateDirectory(dir))
    throw EFCreateError(QStringLiteral("不能建立状态目录 %1").arg(dir));
  return dir;
}

QString ShareDirHash(const QString& AShareDir) {
  // The cleaning works on the text alone and resolves no links: "/srv//x/../q" becomes "/srv/q/".
  const QString path = IncludeTrailingPathDelimiter(QDir::cleanPath(AShareDir));
  return QString::fromLatin1(
      QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString StateFileName(const QString& AKind, const QString& AShareDir, const QString& AExtension) {
  return StateDirectory() + AKind + QLatin1Char('-') + ShareDirHash(AShareDir) + QLatin1Char('.') +
         AExtension;
}

TStateLock::TStateLock(const QString& AFileName, bool AWait) {
  // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, which would hold
  // the lock beyond this object's life.
  const int fd = ::open(QFile::encodeName(AFileName).constData(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat info {};
  int locked = -1;
  // When the file is not a regular one of this user, locked stays -1 and the descriptor is closed
  // below. A waiting lock interrupted by a signal is tried again.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) do
      locked = ::flock(fd, AWait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR && AWait);
  if (locked != 0) {
    ::close(fd);
    return;
  }
  FDescriptor = fd;
}

TStateLock::~TStateLock() {
  // Closing releases the lock. The file stays, since deleting it could let two holders lock
  // different files of one name.
  if (FDescriptor >= 0) ::close(FDescriptor);
}

}  // namespace tovrin
