#include "support/ProgramDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/PathUtils.h"

namespace {

QString& TempCache() {
  static QString cache;
  return cache;
}

TSystemDirectories& SystemDirectoriesSlot() {
  static TSystemDirectories directories = [] {
    const QString config = QStringLiteral(TOVRIN_SYSTEM_CONFIG_DIR);
    if (config.isEmpty()) return TSystemDirectories{};
    return TSystemDirectories{IncludeTrailingPathDelimiter(QStringLiteral(TOVRIN_INSTALL_BINDIR)),
                              IncludeTrailingPathDelimiter(config)};
  }();
  return directories;
}

QString TempRoot() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const QString value = EnvironmentVariable(name);
    if (!value.isEmpty()) return IncludeTrailingPathDelimiter(value);
  }
  return QStringLiteral("/tmp/");
}

// Creates `dir` owner-only when missing (its parents as usual) and checks that it is a real
// directory of this user.
bool MakePrivateDirectory(const QString& dir) {
  const QByteArray path = ExcludeTrailingPathDelimiter(dir).toLocal8Bit();
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) {
    const QString parent = QFileInfo(ExcludeTrailingPathDelimiter(dir)).path();
    if (!ForceDirectories(parent)) return false;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(path.constData(), &info) != 0) return false;
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

QString ProgramBaseName() { return QFileInfo(ProgramFile()).completeBaseName(); }

QString GetProgramDirectory() { return IncludeTrailingPathDelimiter(QFileInfo(ProgramFile()).path()); }

QString TempDirectoryFor(const QString& programName) {
  return IncludeTrailingPathDelimiter(TempRoot() + programName.section(QLatin1Char('.'), 0, 0));
}

QString GetTempDirectory() {
  QString& cache = TempCache();
  if (cache.isEmpty()) cache = TempDirectoryFor(QFileInfo(ProgramFile()).fileName());
  if (!MakePrivateDirectory(cache))
    throw EFCreateError(QStringLiteral("不能建立临时磁盘路径 %1").arg(cache));
  return cache;
}

QString GetAppDataDirectory() {
  QString root = EnvironmentVariable("APPDATA");
  if (root.isEmpty()) root = UserConfigDirectory();
  const QString dir = IncludeTrailingPathDelimiter(
      IncludeTrailingPathDelimiter(root) + ProgramBaseName());
  ForceDirectories(dir);
  return dir;
}

QString CachedTempDirectory() { return TempCache(); }

void ResetTempDirectoryCache() { TempCache().clear(); }

TSystemDirectories SystemDirectories() { return SystemDirectoriesSlot(); }

void SetSystemDirectories(const TSystemDirectories& directories) {
  SystemDirectoriesSlot() = directories;
}
