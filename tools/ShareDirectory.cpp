#include "tools/ShareDirectory.h"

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
  const bool inConsoleTemp = dir.startsWith(TempDirectoryFor(kConsoleProgram));
  const bool made =
      inConsoleTemp ? ForcePrivateTempSubdirectories(kConsoleProgram, dir) : ForceDirectories(dir);
  return made ? dir : QString();
}

}  // namespace tovrin
