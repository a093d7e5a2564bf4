#include "tools/ShareDirectory.h"

#include <sys/stat.h>

#include "cluster/ServerSettings.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/ProgramDirectories.h"
#include "tools/ClientLog.h"

namespace tovrin {

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");
const QString kShareDirValue = QStringLiteral("ShareDir");

// The console refuses a temporary directory that is not private; if the client comes first it
// makes it the same way.
void CreateConsoleTempDirectory() {
  const QString dir = ExcludeTrailingPathDelimiter(TempDirectoryFor(QStringLiteral("Tovrin")));
  if (DirectoryExists(dir)) return;
  ForceDirectories(ExtractFilePath(dir));
  ::mkdir(dir.toLocal8Bit().constData(), 0700);
}

QString DefaultShareDir() {
  CreateConsoleTempDirectory();
  const QString dir = ConsoleDefaultShareDir();
  ForceDirectories(dir);
  return dir;
}

}  // namespace

QString ConsoleDefaultShareDir() {
  return TempDirectoryFor(QStringLiteral("Tovrin")) + QStringLiteral("Tarvo_V2") + PathDelim;
}

QString ClientShareDir(const QString& AOption) {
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
  return ForceDirectories(dir) ? dir : QString();
}

}  // namespace tovrin
