#include "tools/ShareDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "cluster/ServerSettings.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/ProgramDirectories.h"
#include "tools/ClientLog.h"

namespace tovrin {

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");
const QString kShareDirValue = QStringLiteral("ShareDir");

const QString kConsoleProgram = QStringLiteral("Tovrin");

// The console refuses a temporary directory that is not private, and makes the levels in it
// without following links; if the client comes first it makes them the same way. One it cannot
// make is named when the agent cannot make its client folder in it.
QString DefaultShareDir() {
  const QString dir = ConsoleDefaultShareDir();
  ForcePrivateTempSubdirectories(kConsoleProgram, dir);
  return dir;
}

}  // namespace

QString ConsoleDefaultShareDir() {
  return TempDirectoryFor(kConsoleProgram) + QStringLiteral("Tarvo_V2") + PathDelim;
}

QString ClientShareDir(const QString& AOption) {
  // An option is taken as given, neither checked by ShareDirRefusal nor created here.
  if (!AOption.isEmpty()) return IncludeTrailingPathDelimiter(AOption);
  TRegistryKey key;
  const QString stored = key.OpenKey(kSettingsKey, false) && key.ValueExists(kShareDirValue)
                             ? key.ReadString(kShareDirValue)
                             : QString();
  if (stored.isEmpty()) return DefaultShareDir();
  const QString refusal = ShareDirRefusal(stored);
  if (!refusal.isEmpty()) {
    ClientLog(refusal);
    return DefaultShareDir();
  }
  const QString dir = IncludeTrailingPathDelimiter(stored);
  return ForceDirectories(dir) ? dir : DefaultShareDir();
}

QString ClientFolder(const QString& AShareDir) {
  const QString dir = IncludeTrailingPathDelimiter(AShareDir + QStringLiteral("Clients_V4"));
  const QByteArray share = QFile::encodeName(ExcludeTrailingPathDelimiter(AShareDir));
  const QByteArray path = QFile::encodeName(ExcludeTrailingPathDelimiter(dir));
  // In the console's private temporary directory every level is the user's own, made without
  // following a link (a planted one is replaced); nobody else shares it.
  if (dir.startsWith(TempDirectoryFor(kConsoleProgram)))
    return ForcePrivateTempSubdirectories(kConsoleProgram, dir) ? dir : QString();
  struct stat shareInfo {};
  if (!ForceDirectories(AShareDir) || ::stat(share.constData(), &shareInfo) != 0 ||
      !S_ISDIR(shareInfo.st_mode))
    return QString();
  const bool made = ::mkdir(path.constData(), 0700) == 0;
  if (!made && errno != EEXIST) return QString();
  // A link in the folder's place could lead the presence files anywhere. A client of another
  // user that made the folder a moment ago gives it its group bits right after making it
  // owner-only: until then it cannot be opened, so wait a little for that.
  int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (int tries = 0; fd < 0 && errno == EACCES && !made && tries < 40; ++tries) {
    ::usleep(25000);
    fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return QString();
  bool ok = true;
  if (made) {
    // Clients of other users share the folder through the share directory's group, whatever
    // this process's umask: its group, its group bits and its setgid bit; others (the console's
    // user, maybe) read it as they read the share directory, but never write.
    ok = ::fchown(fd, uid_t(-1), shareInfo.st_gid) == 0 &&
         ::fchmod(fd, 0700 | (shareInfo.st_mode & (S_ISGID | S_IRWXG | S_IROTH | S_IXOTH))) == 0;
  }
  ::close(fd);
  return ok ? dir : QString();
}

}  // namespace tovrin
